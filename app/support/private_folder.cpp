#include "app/support/private_folder.h"

#include "app/support/file_path.h"

#include <QByteArray>
#include <QDir>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// lstat, not stat: a link in place of the folder could lead anywhere.
bool isPrivateFolder(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

QString PrivateFolder::path() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime)) return FilePath::fromBytes(runtime);

    const QByteArray own = FilePath::toBytes(QDir::tempPath()) + "/ombrix-" +
                           QByteArray::number(static_cast<qulonglong>(::geteuid()));
    // mkdir never follows a link in the last component, and an existing entry is checked below.
    if (::mkdir(own.constData(), S_IRWXU) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(own) ? FilePath::fromBytes(own) : QString();
}
