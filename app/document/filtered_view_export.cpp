#include "app/document/filtered_view_export.h"

#include "app/support/file_identity.h"
#include "app/support/file_path.h"
#include "engine/bridge/engine_bridge.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace {

QString failure(const char* operation, const QString& path, int error) {
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QString::fromLatin1(operation), FilePath::display(path),
             QString::fromLocal8Bit(std::strerror(error)));
}

// Writes all of `bytes`; the errno of a failed write, else 0.
int writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += std::size_t(n);
    }
    return 0;
}

// Appends row `row` and its line feed to `out`; a row the view cannot give is left out.
void appendRow(ox_view* view, SourceEncoding encoding, std::uint64_t row, std::vector<char>& buffer,
               std::string& out) {
    const std::int64_t length = ox_view_get_line(view, row, buffer.data(), buffer.size());
    if (length < 0) return;
    if (encoding == SourceEncoding::utf8) {
        out.append(buffer.data(),
                   std::min<std::size_t>(std::size_t(length), FilteredViewExport::kMaxLineBytes));
    } else {
        const QByteArray utf8 = LineDecoding::string(buffer, length, encoding).toUtf8();
        out.append(utf8.constData(), std::size_t(utf8.size()));
    }
    out.push_back('\n');
}

// Writes the rows into the open file `fd`; 0 or the errno of the failed write.
int writeRows(int fd, ox_view* view, SourceEncoding encoding, std::uint64_t lines) {
    std::vector<char> buffer(FilteredViewExport::kLineBufferSize);
    std::string out;
    out.reserve(FilteredViewExport::kFlushBytes + FilteredViewExport::kLineBufferSize);
    for (std::uint64_t row = 0; row < lines; ++row) {
        appendRow(view, encoding, row, buffer, out);
        if (out.size() >= FilteredViewExport::kFlushBytes) {
            if (int error = writeAll(fd, out)) return error;
            out.clear();
        }
    }
    return writeAll(fd, out);
}

// A replaced file keeps its permission bits; a new file gets those the process's umask gives.
// (The umask itself cannot be read without changing it, which would race with other threads.)
bool keepModeOf(const QByteArray& destination, int fd) {
    struct stat existing {};
    if (::stat(destination.constData(), &existing) != 0) return true;
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}

}  // namespace

bool FilteredViewExport::isExportOntoOpenLog(const QString& destination,
                                             const QStringList& openPaths) {
    const std::optional<FileIdentity> target = FileIdentity::of(destination);
    for (const QString& open : openPaths) {
        if (destination == open) return true;
        const std::optional<FileIdentity> identity = FileIdentity::of(open);
        if (target && identity) {
            if (*target == *identity) return true;
            continue;
        }
        if (FileIdentity::resolveSymlinks(destination) == FileIdentity::resolveSymlinks(open)) {
            return true;
        }
    }
    return false;
}

QString FilteredViewExport::temporaryPath(const QString& destination) {
    const QFileInfo info(destination);
    return info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".part-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces));
}

std::optional<QString> FilteredViewExport::write(ox_view* view, SourceEncoding encoding,
                                                 std::uint64_t lines, const QString& destination) {
    const QString temporary = temporaryPath(destination);
    const QByteArray temporaryName = FilePath::toBytes(temporary);
    const QByteArray destinationName = FilePath::toBytes(destination);
    const int fd = ::open(temporaryName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return failure("write", destination, errno);

    int error = writeRows(fd, view, encoding, lines);
    std::optional<QString> message;
    if (error != 0) {
        message = failure("write", destination, error);
    } else if (!keepModeOf(destinationName, fd) || ::fsync(fd) != 0) {
        message = failure("write", destination, errno);
    }
    if (::close(fd) != 0 && !message) message = failure("write", destination, errno);
    // rename() puts the whole new file in place in one step, or leaves the destination as it was.
    if (!message && ::rename(temporaryName.constData(), destinationName.constData()) != 0) {
        message = failure("replace", destination, errno);
    }
    if (message) ::unlink(temporaryName.constData());
    return message;
}
