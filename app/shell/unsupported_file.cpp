#include "app/shell/unsupported_file.h"

#include "app/support/file_path.h"

#include <QByteArray>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSniffBytes = 6;

struct Signature {
    QByteArrayView magic;
    const char* formatName;
    const char* program;  // with its options, before the file name
};

// Tried in this order; the first that the leading bytes equal decides.
const std::array<Signature, 5>& signatures() {
    static const std::array<Signature, 5> table{{
        {QByteArrayView("\x1F\x8B", 2), "gzip", "gunzip -k"},
        {QByteArrayView("\x28\xB5\x2F\xFD", 4), "zstd", "zstd -d"},
        {QByteArrayView("\xFD\x37\x7A\x58\x5A\x00", 6), "xz", "unxz -k"},
        {QByteArrayView("\x42\x5A\x68", 3), "bzip2", "bunzip2 -k"},
        {QByteArrayView("\x50\x4B\x03\x04", 4), "zip", "unzip"},
    }};
    return table;
}

// Up to kSniffBytes leading bytes of a regular file; none for anything else. O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer.
std::optional<QByteArray> leadingBytes(const QString& path) {
    const int fd =
        ::open(FilePath::toBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray buffer(kSniffBytes, Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < kSniffBytes) {
            const ssize_t got = ::read(fd, buffer.data() + filled, kSniffBytes - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += got;
        }
        buffer.truncate(filled);
        bytes = buffer;
    }
    ::close(fd);
    return bytes;
}

// Characters that a shell treats specially inside double quotes, or that make a name unfit to
// paste between them.
bool needsSingleQuotes(const QString& name) {
    for (QChar c : name) {
        if (c == u'"' || c == u'$' || c == u'`' || c == u'\\' || c == u'!' || c.unicode() < 0x20 ||
            c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<UnsupportedFile> UnsupportedFile::reason(const QString& path) {
    const std::optional<QByteArray> bytes = leadingBytes(path);
    if (!bytes || bytes->size() < 2) return std::nullopt;
    const QString fileName = FilePath::display(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    for (const Signature& signature : signatures()) {
        if (bytes->size() < signature.magic.size()) continue;
        if (QByteArrayView(*bytes).first(signature.magic.size()) != signature.magic) continue;
        return UnsupportedFile{QString::fromLatin1(signature.formatName),
                               commandFor(QString::fromLatin1(signature.program), fileName)};
    }
    return std::nullopt;
}

QString UnsupportedFile::info() const {
    return QStringLiteral(
               "Ombrix reads log files directly from disk, which is what makes it fast on very "
               "large ones \u2014 but that means it cannot read ") +
           formatName +
           QStringLiteral(" archives.\n\nDecompress it first, then open the result:\n\n    ") +
           command;
}

QString UnsupportedFile::commandFor(const QString& program, const QString& fileName) {
    // A leading "-" would make the name an option of the program.
    const QString name =
        fileName.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + fileName : fileName;
    if (!needsSingleQuotes(name)) return program + QStringLiteral(" \"") + name + QLatin1Char('"');
    // Nothing is special between single quotes; a single quote itself ends the quoting, is
    // written escaped, and the quoting starts again.
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return program + QStringLiteral(" '") + quoted + QLatin1Char('\'');
}
