#pragma once
// UnsupportedFile: recognises a compressed file by its first bytes, so that the application refuses
// it with an explanation instead of showing compressed bytes as a log. Only the leading bytes
// decide; the name plays no part. The recognition and the command are the engine's, which the
// server refuses such files by too. Any thread.

#include <QString>

#include <optional>

struct UnsupportedFile {
    QString formatName;  // "gzip", "zstd", "xz", "bzip2", "zip"
    QString command;     // the shell command that unpacks this file and no other, by its real name

    // The compressed format of the regular file at `path`, or none: for a file that is not
    // compressed, cannot be opened, or is not a regular file (a FIFO or device is never read, so
    // this never blocks).
    static std::optional<UnsupportedFile> reason(const QString& path);

    // The refusal's explanation, ending with the command.
    QString info() const;

    // The command for decompressing `fileName` (a bare name, no folder, as FilePath holds it) with
    // `program`: the name is quoted so that the pasted command does exactly that, whatever bytes
    // the name holds. A name with a control character or a byte that is not UTF-8 goes into
    // $'...' with those written as escapes (\n, \t, \r, \xHH), which bash, zsh and ksh read.
    static QString commandFor(const QString& program, const QString& fileName);
};
