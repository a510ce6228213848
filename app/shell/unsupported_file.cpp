#include "app/shell/unsupported_file.h"

#include "app/support/file_path.h"
#include "engine/bridge/engine_bridge.h"

#include <QByteArray>

#include <cstdint>

namespace {

// The text an ox_* text getter gives, read whole: a command may be long (every byte of a name
// can become a four-character escape), and a cut could fall inside a character.
template <typename Get>
QString engineText(Get get) {
    QByteArray buffer(256, '\0');
    int64_t length = get(buffer.data(), size_t(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(qsizetype(length) + 1);
        length = get(buffer.data(), size_t(buffer.size()));
    }
    return length < 0 ? QString() : QString::fromUtf8(buffer.constData(), qsizetype(length));
}

}  // namespace

std::optional<UnsupportedFile> UnsupportedFile::reason(const QString& path) {
    const int format = ox_compressed_format(FilePath::toBytes(path).constData());
    if (format == 0) return std::nullopt;
    // The real name, not the one a title shows: the command must name this very file.
    const QByteArray fileName = FilePath::toBytes(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    return UnsupportedFile{engineText([&](char* buf, size_t length) {
                               return ox_compressed_format_name(format, buf, length);
                           }),
                           engineText([&](char* buf, size_t length) {
                               return ox_unpack_command(format, fileName.constData(), buf, length);
                           })};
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
    const QByteArray programBytes = program.toUtf8();
    const QByteArray name = FilePath::toBytes(fileName);
    return engineText([&](char* buf, size_t length) {
        return ox_shell_command(programBytes.constData(), name.constData(), buf, length);
    });
}
