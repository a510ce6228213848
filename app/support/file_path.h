#pragma once
// FilePath: file names held in a QString without losing a byte. A Linux file name is bytes, and
// not always valid UTF-8 (archives from older systems, names made under another locale);
// QFile::decodeName turns each byte that is not UTF-8 into U+FFFD for good, and the file can no
// longer be opened. Here such a byte is held as the lone low surrogate U+DC80 + byte, which no
// valid UTF-8 decodes to (the "surrogate escape" of other languages' runtimes), so that the bytes
// come back exactly.
//
// The application turns names into text and back only through this class: every path that reaches
// the file system or the engine goes through toBytes(), and every path that is shown through
// display(). Any thread.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

class QUrl;

class FilePath {
  public:
    FilePath() = delete;

    // A name from the file system, the command line or a later launch.
    static QString fromBytes(const QByteArray& bytes);
    // The bytes of a name that fromBytes() made, or of any other text (as UTF-8).
    static QByteArray toBytes(const QString& path);
    // The path as shown to people, on one line and in its own order: each byte that is not UTF-8
    // reads as its own escape (0xFE as \xfe), each character isShownEscaped() reads as its escape
    // (a line feed as \n, a tab as \t, ESC as \x1b, U+0085 as \u0085, U+202E as \u202e, ...) and
    // a backslash as \\, as the server echoes names: no two names read alike. Every other name
    // from outside (a pod's, a container's, a namespace's) is shown through here too, so that
    // names read alike wherever they appear.
    static QString display(const QString& path);
    // Whether display() writes `c` as an escape: the C0 and C1 controls and DEL, the line and
    // paragraph separators, and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
    // U+202E, U+2066 to U+2069). The engine's one list (ox_is_shown_escaped), which the server's
    // echoes and a command built for a name write as escapes too.
    static bool isShownEscaped(char32_t c);

    // The path of a local file's URL, its percent-encoded bytes kept (a file manager's drop
    // encodes each byte of the name); empty for a URL that is not a local file.
    static QString fromUrl(const QUrl& url);
    // The file URL of `path`, each of its bytes percent-encoded.
    static QUrl toUrl(const QString& path);

    // The stored form of a path in the settings: the text itself for a name that is valid UTF-8
    // (as every path stored so far), else its bytes.
    static QVariant toStored(const QString& path);
    // A stored path; none for a value that is neither text nor bytes.
    static std::optional<QString> fromStored(const QVariant& stored);

    // Qt's file dialog knows each file by its name decoded as UTF-8, with U+FFFD for what is not.
    // Each component of an absolute `chosen` path that names no entry as it stands is replaced by
    // the one entry of its folder that decodes to it; `chosen` itself when a component names no
    // entry, or several.
    static QString fromDecodedName(const QString& chosen);

    // `path` made absolute against the current folder and cleaned of "." and ".." (as
    // QFileInfo::absoluteFilePath() does, which loses the bytes).
    static QString absolute(const QString& path);

    // Whether something is at `path` (symbolic links followed), a folder, or a readable file.
    static bool exists(const QString& path);
    static bool isFolder(const QString& path);
    static bool isReadable(const QString& path);
    // The size of what is at `path` (symbolic links followed); none when nothing is.
    static std::optional<std::uint64_t> size(const QString& path);
};
