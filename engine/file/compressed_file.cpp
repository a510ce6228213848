#include "engine/file/compressed_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include "engine/file/shown_escapes.h"

namespace ombrix {

namespace {

struct Signature {
    std::string_view magic;
    CompressedFormat format;
    std::string_view name;
    std::string_view program;  // with its options, before the file name
    // For a program that reads its file argument as a wildcard pattern, a command that reads the
    // name as written (before the name, and after it), used for a name holding "*", "?" or "[".
    std::string_view literalProgram = {};
    std::string_view literalTail = {};
};

using namespace std::string_view_literals;

// Tried in this order; the first that the leading bytes equal decides. unzip takes its archive
// argument as a pattern ("a[1].zip" names a1.zip, "*.zip" every archive in the folder) and has no
// way to take a name as written (a backslash in front makes it find nothing); Python's zipfile
// module, on nearly every Linux system, reads the name as it stands.
constexpr std::array<Signature, 5> kSignatures{{
    {"\x1F\x8B"sv, CompressedFormat::gzip, "gzip", "gunzip -k"},
    {"\x28\xB5\x2F\xFD"sv, CompressedFormat::zstd, "zstd", "zstd -d"},
    {"\xFD\x37\x7A\x58\x5A\x00"sv, CompressedFormat::xz, "xz", "unxz -k"},
    {"\x42\x5A\x68"sv, CompressedFormat::bzip2, "bzip2", "bunzip2 -k"},
    {"\x50\x4B\x03\x04"sv, CompressedFormat::zip, "zip", "unzip", "python3 -m zipfile -e", " ."},
}};

const Signature* signatureOf(CompressedFormat format) {
    const auto found = std::find_if(kSignatures.begin(), kSignatures.end(),
                                    [format](const Signature& s) { return s.format == format; });
    return found == kSignatures.end() ? nullptr : &*found;
}

// One character of a name, or one byte that is not part of valid UTF-8 (`stray`).
struct NameUnit {
    std::string_view bytes;  // as the name holds them
    char32_t value = 0;      // the character; the byte itself for a stray one
    bool stray = false;
};

std::vector<NameUnit> unitsOf(std::string_view name) {
    std::vector<NameUnit> units;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, at, name.size(), codePoint);
        if (codePoint < 0) {
            // U8_NEXT passes over the whole of an invalid sequence (a lead byte and the
            // continuation bytes that could have followed it); each of those bytes is shown as
            // its own escape, so the step is one byte.
            units.push_back({name.substr(start, 1), bytes[start], true});
            at = start + 1;
        } else {
            units.push_back(
                {name.substr(start, at - start), static_cast<char32_t>(codePoint), false});
        }
    }
    return units;
}

bool needsAnsiCQuotes(const std::vector<NameUnit>& units) {
    return std::any_of(units.begin(), units.end(), [](const NameUnit& unit) {
        return unit.stray || isShownEscaped(unit.value);
    });
}

// Characters that a shell treats specially inside double quotes.
bool needsSingleQuotes(std::string_view name) {
    return name.find_first_of("\"$`\\!") != std::string_view::npos;
}

void appendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// The body of a $'...' word that bash, zsh and ksh read back as the name's bytes.
std::string ansiCQuoted(const std::vector<NameUnit>& units) {
    std::string quoted;
    for (const NameUnit& unit : units) {
        if (unit.stray) {
            appendHexByte(quoted, static_cast<unsigned char>(unit.bytes[0]));
        } else if (unit.value == U'\n') {
            quoted += "\\n";
        } else if (unit.value == U'\t') {
            quoted += "\\t";
        } else if (unit.value == U'\r') {
            quoted += "\\r";
        } else if (isShownEscaped(unit.value)) {
            for (const char byte : unit.bytes)
                appendHexByte(quoted, static_cast<unsigned char>(byte));
        } else if (unit.value == U'\\' || unit.value == U'\'') {
            quoted += '\\';
            quoted += static_cast<char>(unit.value);
        } else {
            quoted += unit.bytes;
        }
    }
    return quoted;
}

bool holdsWildcard(std::string_view name) {
    return name.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace

CompressedFormat compressedFormatOfBytes(std::string_view leading) {
    if (leading.size() < 2) return CompressedFormat::none;
    for (const Signature& signature : kSignatures) {
        if (leading.starts_with(signature.magic)) return signature.format;
    }
    return CompressedFormat::none;
}

CompressedFormat compressedFormatOfFile(const char* path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal
    // from becoming ours.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return CompressedFormat::none;
    std::array<char, kCompressedSignatureBytes> buffer{};
    std::size_t filled = 0;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (filled < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    return compressedFormatOfBytes(std::string_view(buffer.data(), filled));
}

std::string_view compressedFormatName(CompressedFormat format) {
    const Signature* signature = signatureOf(format);
    return signature == nullptr ? std::string_view() : signature->name;
}

std::string unpackCommand(CompressedFormat format, std::string_view fileName) {
    const Signature* signature = signatureOf(format);
    if (signature == nullptr) return {};
    if (!signature->literalProgram.empty() && holdsWildcard(fileName)) {
        return shellCommand(signature->literalProgram, fileName) +
               std::string(signature->literalTail);
    }
    return shellCommand(signature->program, fileName);
}

std::string shellCommand(std::string_view program, std::string_view fileName) {
    // A leading "-" would make the name an option of the program.
    const std::string name =
        fileName.starts_with('-') ? "./" + std::string(fileName) : std::string(fileName);
    std::string command(program);
    // Controls and bytes that are not UTF-8 are written as escapes: the command stays on one
    // line, shows what it names, and a shell reads it back as the very bytes of the name.
    if (const std::vector<NameUnit> units = unitsOf(name); needsAnsiCQuotes(units)) {
        return command + " $'" + ansiCQuoted(units) + "'";
    }
    if (!needsSingleQuotes(name)) return command + " \"" + name + "\"";
    // Nothing is special between single quotes; a single quote itself ends the quoting, is
    // written escaped, and the quoting starts again.
    command += " '";
    for (const char c : name) {
        if (c == '\'') {
            command += "'\\''";
        } else {
            command += c;
        }
    }
    return command + "'";
}

}  // namespace ombrix
