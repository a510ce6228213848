/*
 * Asks the system which file a path names, through stat() for its identity and realpath() for its
 * resolved name, and hands over the path's own bytes, so that names that are not UTF-8 work too.
 */
#include "app/support/file_identity.h"

#include "app/support/file_path.h"

#include <QDir>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {

std::optional<QString> realPath(const QString& path) {
    char resolved[PATH_MAX];
    if (::realpath(FilePath::toBytes(path).constData(), resolved) == nullptr) return std::nullopt;
    return FilePath::fromBytes(resolved);
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct stat info {};
    if (::stat(FilePath::toBytes(path).constData(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

QString FileIdentity::resolveSymlinks(const QString& path) {
    if (path.isEmpty()) return path;
    // realpath() sees the path as given: cleaning ".." first would be wrong after a linked folder.
    const QString absolute =
        path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    if (auto resolved = realPath(absolute)) return *resolved;
    // Reached when realpath() fails, as for a file not written yet: with /link pointing to /data,
    // /link/new.log becomes /data/new.log. For /new.log the slash is at 0 and nothing stands
    // before it, so the root is named outright.
    const int slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    if (auto resolvedFolder = realPath(folder)) {
        return QDir::cleanPath(*resolvedFolder + QLatin1Char('/') + absolute.mid(slash + 1));
    }
    return QDir::cleanPath(absolute);
}
