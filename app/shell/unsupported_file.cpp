#include "app/shell/unsupported_file.h"

#include "app/support/file_path.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSniffBytes = 6;

struct Signature {
    QByteArrayView magic;
    const char* formatName;
    const char* program;  // with its options, before the file name
    // For a program that reads its file argument as a wildcard pattern, a command that reads the
    // name as written (before the name, and after it), used for a name holding "*", "?" or "[".
    const char* literalProgram = nullptr;
    const char* literalTail = nullptr;
};

// Tried in this order; the first that the leading bytes equal decides. unzip takes its archive
// argument as a pattern ("a[1].zip" names a1.zip, "*.zip" every archive in the folder) and has no
// way to take a name as written (a backslash in front makes it find nothing); Python's zipfile
// module, on nearly every Linux system, reads the name as it stands.
const std::array<Signature, 5>& signatures() {
    static const std::array<Signature, 5> table{{
        {QByteArrayView("\x1F\x8B", 2), "gzip", "gunzip -k"},
        {QByteArrayView("\x28\xB5\x2F\xFD", 4), "zstd", "zstd -d"},
        {QByteArrayView("\xFD\x37\x7A\x58\x5A\x00", 6), "xz", "unxz -k"},
        {QByteArrayView("\x42\x5A\x68", 3), "bzip2", "bunzip2 -k"},
        {QByteArrayView("\x50\x4B\x03\x04", 4), "zip", "unzip", "python3 -m zipfile -e", " ."},
    }};
    return table;
}

bool holdsWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) ||
           name.contains(QLatin1Char('['));
}

// The command that unpacks the file `fileName` in its folder, and no other file.
QString commandOf(const Signature& signature, const QString& fileName) {
    if (signature.literalProgram != nullptr && holdsWildcard(fileName)) {
        return UnsupportedFile::commandFor(QString::fromLatin1(signature.literalProgram),
                                           fileName) +
               QString::fromLatin1(signature.literalTail);
    }
    return UnsupportedFile::commandFor(QString::fromLatin1(signature.program), fileName);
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

// Characters that a shell treats specially inside double quotes.
bool needsSingleQuotes(const QString& name) {
    for (QChar c : name) {
        if (c == u'"' || c == u'$' || c == u'`' || c == u'\\' || c == u'!') return true;
    }
    return false;
}

// One character of a name, or one byte that is not UTF-8 (FilePath holds such a byte as a lone
// surrogate, which is what `held` says).
struct NameUnit {
    char32_t value = 0;
    bool held = false;
};

std::vector<NameUnit> unitsOf(const QString& name) {
    std::vector<NameUnit> units;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            units.push_back({QChar::surrogateToUcs4(c, name[i + 1]), false});
            ++i;
        } else if (c.isSurrogate()) {
            units.push_back({char32_t(c.unicode() & 0xFF), true});
        } else {
            units.push_back({c.unicode(), false});
        }
    }
    return units;
}

// Whether the name holds a byte that is not UTF-8, or a character that would not show as itself
// in the alert or would show elsewhere than it stands: a control, a line or paragraph separator,
// a mark that turns the direction of text (a command read backwards is not the command that
// runs). These are the characters a title shows escaped, so the name reads alike in both.
bool needsAnsiCQuotes(const std::vector<NameUnit>& units) {
    return std::any_of(units.begin(), units.end(), [](const NameUnit& unit) {
        return unit.held || FilePath::isShownEscaped(unit.value);
    });
}

QString hexByte(unsigned byte) {
    return QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// The body of a $'...' word that bash, zsh and ksh read back as the name's bytes.
QString ansiCQuoted(const std::vector<NameUnit>& units) {
    QString quoted;
    for (const NameUnit& unit : units) {
        if (unit.held) {
            quoted += hexByte(unit.value);
        } else if (unit.value == U'\n') {
            quoted += QStringLiteral("\\n");
        } else if (unit.value == U'\t') {
            quoted += QStringLiteral("\\t");
        } else if (unit.value == U'\r') {
            quoted += QStringLiteral("\\r");
        } else if (FilePath::isShownEscaped(unit.value)) {
            for (const char byte : QString::fromUcs4(&unit.value, 1).toUtf8()) {
                quoted += hexByte(static_cast<unsigned char>(byte));
            }
        } else if (unit.value == U'\\' || unit.value == U'\'') {
            quoted += u'\\';
            quoted += QChar(unit.value);
        } else {
            quoted += QString::fromUcs4(&unit.value, 1);
        }
    }
    return quoted;
}

}  // namespace

std::optional<UnsupportedFile> UnsupportedFile::reason(const QString& path) {
    const std::optional<QByteArray> bytes = leadingBytes(path);
    if (!bytes || bytes->size() < 2) return std::nullopt;
    // The real name, not the one a title shows: the command must name this very file.
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const Signature& signature : signatures()) {
        if (bytes->size() < signature.magic.size()) continue;
        if (QByteArrayView(*bytes).first(signature.magic.size()) != signature.magic) continue;
        return UnsupportedFile{QString::fromLatin1(signature.formatName),
                               commandOf(signature, fileName)};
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
    // Controls and bytes that are not UTF-8 are written as escapes: the command stays on one
    // line, shows what it names, and a shell reads it back as the very bytes of the name.
    if (const std::vector<NameUnit> units = unitsOf(name); needsAnsiCQuotes(units)) {
        return program + QStringLiteral(" $'") + ansiCQuoted(units) + QLatin1Char('\'');
    }
    if (!needsSingleQuotes(name)) return program + QStringLiteral(" \"") + name + QLatin1Char('"');
    // Nothing is special between single quotes; a single quote itself ends the quoting, is
    // written escaped, and the quoting starts again.
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return program + QStringLiteral(" '") + quoted + QLatin1Char('\'');
}
