#pragma once
// FilteredViewExport: writes the rows a document's filtered view shows to a text file, each row
// followed by one line feed. Lines of a UTF-8 file are copied as bytes, lines of a UTF-16 file are
// converted to UTF-8; each line is cut at kMaxLineBytes bytes and a row that cannot be read is
// left out. The file is written as a hidden temporary file beside the destination and
// then renamed over it, so an existing destination is replaced whole or not at all, and no
// temporary file stays behind after a failure.
//
// Thread rule: isExportOntoOpenLog() any thread; write() on any thread, typically a background
// one, while the view stays alive (the caller holds its document) and other threads keep using
// it.

#include "app/logview/line_decoding.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct ox_view;

class FilteredViewExport {
  public:
    FilteredViewExport() = delete;

    static constexpr std::size_t kLineBufferSize = 65536;
    static constexpr std::size_t kMaxLineBytes = kLineBufferSize - 1;
    // The written text goes out in pieces of at least this size.
    static constexpr std::size_t kFlushBytes = 4 * 1024 * 1024;

    // Whether `destination` names one of `openPaths`: the same text, else the same file (device
    // and inode) when both exist, else the same path after resolving symbolic links.
    static bool isExportOntoOpenLog(const QString& destination, const QStringList& openPaths);

    // Writes rows 0 ... lines - 1 of `view` to `destination`; none on success, else the message of
    // the first error, the path shown as names are shown ("cannot write /path: No space left on
    // device").
    static std::optional<QString> write(ox_view* view, SourceEncoding encoding, std::uint64_t lines,
                                        const QString& destination);

    // The name of the temporary file written beside `destination`.
    static QString temporaryPath(const QString& destination);
};
