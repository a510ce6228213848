#include "app/support/file_path.h"

#include "engine/bridge/engine_bridge.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace {

// The lone low surrogates that hold a byte: U+DC80 + byte, for the bytes 0x80 to 0xFF (a byte
// below 0x80 is always valid UTF-8 on its own).
constexpr char16_t kHeldByteBase = 0xDC00;

// Whether the unit at `at` holds a byte: one of those surrogates, and not the second half of a
// surrogate pair (U+10080, say, is the pair D800 DC80).
bool holdsByteAt(QStringView path, qsizetype at) {
    const char16_t unit = path[at].unicode();
    return unit >= kHeldByteBase + 0x80 && unit <= kHeldByteBase + 0xFF &&
           !(at > 0 && path[at - 1].isHighSurrogate());
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// What a UTF-8 lead byte announces: the sequence's length, the code point's bits it carries, and
// the lowest code point a sequence of that length may hold (anything below is an overlong form).
struct Lead {
    int length = 0;
    char32_t bits = 0;
    char32_t lowest = 0;
};

std::optional<Lead> leadOf(unsigned char byte) {
    if (byte < 0x80) return Lead{1, byte, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return Lead{2, char32_t(byte & 0x1F), 0x80};
    if (byte >= 0xE0 && byte <= 0xEF) return Lead{3, char32_t(byte & 0x0F), 0x800};
    if (byte >= 0xF0 && byte <= 0xF4) return Lead{4, char32_t(byte & 0x07), 0x10000};
    return std::nullopt;  // a continuation byte, or one no UTF-8 uses
}

// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when the byte there
// starts none: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF or a sequence cut short.
int sequenceAt(const QByteArray& bytes, qsizetype at, char32_t& codePoint) {
    const std::optional<Lead> lead = leadOf(static_cast<unsigned char>(bytes[at]));
    if (!lead || at + lead->length > bytes.size()) return 0;
    codePoint = lead->bits;
    for (int i = 1; i < lead->length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (!isContinuation(byte)) return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < lead->lowest || surrogate || codePoint > 0x10FFFF) return 0;
    return lead->length;
}

// A backslash, `kind` and `value` in `digits` lower-case hexadecimal digits (\x1b, \u202e).
QString hexEscape(char16_t kind, unsigned value, int digits) {
    return QStringLiteral("\\") + QChar(kind) +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// How a unit that would not show as itself is written: a control character would break a name
// shown on one line into two, or show nothing at all; a bidirectional control would show the
// rest of the name reordered, so that it reads as another name; a backslash is doubled, so that
// every escape reads back to one name. The escapes are the server's: \n, \r, \t, \0, \xHH for
// the other C0 controls and DEL, \uHHHH for the rest.
std::optional<QString> escapeOf(char16_t unit) {
    switch (unit) {
        case u'\\':
            return QStringLiteral("\\\\");
        case u'\n':
            return QStringLiteral("\\n");
        case u'\r':
            return QStringLiteral("\\r");
        case u'\t':
            return QStringLiteral("\\t");
        case u'\0':
            return QStringLiteral("\\0");
        default:
            break;
    }
    if (!FilePath::isShownEscaped(unit)) return std::nullopt;
    return unit < 0x80 ? hexEscape(u'x', unit, 2) : hexEscape(u'u', unit, 4);
}

bool statOf(const QString& path, struct stat& status) {
    return ::stat(FilePath::toBytes(path).constData(), &status) == 0;
}

bool entryExists(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

// The one entry of `folder` whose name QFile::decodeName() turns into `decoded`; none when no
// entry or several do.
std::optional<QByteArray> entryDecodedAs(const QByteArray& folder, const QString& decoded) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.isEmpty() ? "/" : folder.constData()),
                                            &::closedir);
    if (!dir) return std::nullopt;
    std::optional<QByteArray> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (QFile::decodeName(entry->d_name) != decoded) continue;
        if (found) return std::nullopt;
        found = QByteArray(entry->d_name);
    }
    return found;
}

}  // namespace

QString FilePath::fromBytes(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = sequenceAt(bytes, at, codePoint);
        if (length == 0) {
            path.append(QChar(char16_t(kHeldByteBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
        } else {
            path.append(QString::fromUcs4(&codePoint, 1));
            at += length;
        }
    }
    return path;
}

QByteArray FilePath::toBytes(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype textStart = 0;
    // Runs of ordinary text go through Qt's encoder; a held byte is written as itself.
    for (qsizetype at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !holdsByteAt(path, at)) continue;
        bytes += QStringView(path).mid(textStart, at - textStart).toUtf8();
        if (at < path.size()) bytes += char(path[at].unicode() - kHeldByteBase);
        textStart = at + 1;
    }
    return bytes;
}

QString FilePath::display(const QString& path) {
    QString shown;
    shown.reserve(path.size());
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (holdsByteAt(path, at)) {
            // The byte's own escape, as the server echoes it: a replacement character would show
            // a\xfe.log and a\xff.log alike.
            shown += hexEscape(u'x', path[at].unicode() - kHeldByteBase, 2);
        } else if (const std::optional<QString> escape = escapeOf(path[at].unicode())) {
            shown += *escape;
        } else {
            shown += path[at];
        }
    }
    return shown;
}

bool FilePath::isShownEscaped(char32_t c) {
    // The engine's list, so that a name reads here as the server and a command show it.
    return ox_is_shown_escaped(static_cast<uint32_t>(c)) != 0;
}

QString FilePath::fromUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // What QUrl::toLocalFile() gives, with the bytes of the name kept.
    const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return fromBytes(host.isEmpty() ? path : "//" + host + path);
}

QUrl FilePath::toUrl(const QString& path) {
    return QUrl::fromEncoded("file://" + toBytes(path).toPercentEncoding("/"));
}

QVariant FilePath::toStored(const QString& path) {
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (holdsByteAt(path, at)) return toBytes(path);
    }
    return path;
}

std::optional<QString> FilePath::fromStored(const QVariant& stored) {
    if (stored.typeId() == QMetaType::QString) return stored.toString();
    if (stored.typeId() == QMetaType::QByteArray) return fromBytes(stored.toByteArray());
    return std::nullopt;
}

QString FilePath::fromDecodedName(const QString& chosen) {
    if (!chosen.startsWith(u'/') || !chosen.contains(QChar::ReplacementCharacter)) return chosen;
    QByteArray resolved;
    for (const QString& component : chosen.mid(1).split(u'/')) {
        const QByteArray asGiven = resolved + '/' + toBytes(component);
        if (!component.contains(QChar::ReplacementCharacter) || entryExists(asGiven)) {
            resolved = asGiven;
        } else if (const std::optional<QByteArray> entry = entryDecodedAs(resolved, component)) {
            resolved += '/' + *entry;
        } else {
            return chosen;
        }
    }
    return fromBytes(resolved);
}

QString FilePath::absolute(const QString& path) {
    if (path.startsWith(u'/')) return QDir::cleanPath(path);
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) return QDir::cleanPath(path);
    return QDir::cleanPath(fromBytes(folder) + u'/' + path);
}

bool FilePath::exists(const QString& path) {
    struct stat status {};
    return !path.isEmpty() && statOf(path, status);
}

bool FilePath::isFolder(const QString& path) {
    struct stat status {};
    return !path.isEmpty() && statOf(path, status) && S_ISDIR(status.st_mode);
}

bool FilePath::isReadable(const QString& path) {
    return !path.isEmpty() && ::access(toBytes(path).constData(), R_OK) == 0;
}

std::optional<std::uint64_t> FilePath::size(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || !statOf(path, status)) return std::nullopt;
    return std::uint64_t(status.st_size);
}
