// Compressed files, recognised by their first bytes, and the shell command that unpacks one. A log
// is read straight from disk, so a compressed one would show as lines of binary noise: the
// application and the server both refuse it through these functions, and tell the user how to
// unpack it. Only the leading bytes decide; the name plays no part. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

// The numbers are those of the flat interface.
enum class CompressedFormat : int { none = 0, gzip = 1, zstd = 2, xz = 3, bzip2 = 4, zip = 5 };

// Most leading bytes a signature needs.
inline constexpr std::size_t kCompressedSignatureBytes = 6;

// The format whose signature `leading` (a file's first bytes, at least kCompressedSignatureBytes
// of them when the file has that many) starts with: gzip, zstd, xz, bzip2 and zip are tried in
// this order, each only when `leading` is at least as long as its signature. None for fewer than
// two bytes.
CompressedFormat compressedFormatOfBytes(std::string_view leading);

// The format of the regular file at `path`, read from its first bytes; none for a file that is
// not compressed, cannot be opened, or is not a regular file (a FIFO or a device is never read, so
// this never blocks).
CompressedFormat compressedFormatOfFile(const char* path);

// "gzip", "zstd", "xz", "bzip2" or "zip"; empty for none.
std::string_view compressedFormatName(CompressedFormat format);

// The shell command that unpacks the file named `fileName` (its bare name as the file system has
// it, no folder, UTF-8 or not) in its own folder, and no other file, whatever the name holds;
// empty for none. A tool that reads its argument as a wildcard pattern (unzip) is replaced by one
// that reads it as written when the name holds "*", "?" or "[".
std::string unpackCommand(CompressedFormat format, std::string_view fileName);

// `program`, a space and `fileName` quoted so that bash, zsh and ksh read it back as exactly its
// bytes, and never as an option: a leading "-" gets "./" before it. The name goes between double
// quotes, or between single quotes when it holds a character that is special inside double quotes.
// A name with a control character, a line or paragraph separator, a bidirectional control or a
// byte that is not UTF-8 goes into $'...' with those written as escapes (\n, \t, \r, \xHH), so the
// command stays on one line, shows what it names, and is always valid UTF-8.
std::string shellCommand(std::string_view program, std::string_view fileName);

}  // namespace ombrix
