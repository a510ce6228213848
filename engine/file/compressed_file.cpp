#include "engine/file/compressed_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    char32_t value = 0;
    bool stray = false;
};

// What a UTF-8 lead byte announces: the sequence's length, the code point's bits it carries, and
// the lowest code point a sequence of that length may hold (anything below is an overlong form).
struct Lead {
    std::size_t length = 0;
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
std::size_t sequenceAt(std::string_view bytes, std::size_t at, char32_t& codePoint) {
    const std::optional<Lead> lead = leadOf(static_cast<unsigned char>(bytes[at]));
    if (!lead || lead->length > bytes.size() - at) return 0;
    codePoint = lead->bits;
    for (std::size_t i = 1; i < lead->length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if ((byte & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < lead->lowest || surrogate || codePoint > 0x10FFFF) return 0;
    return lead->length;
}

std::vector<NameUnit> unitsOf(std::string_view name) {
    std::vector<NameUnit> units;
    for (std::size_t at = 0; at < name.size();) {
        char32_t codePoint = 0;
        const std::size_t length = sequenceAt(name, at, codePoint);
        if (length == 0) {
            units.push_back({static_cast<unsigned char>(name[at]), true});
            ++at;
        } else {
            units.push_back({codePoint, false});
            at += length;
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

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The body of a $'...' word that bash, zsh and ksh read back as the name's bytes.
std::string ansiCQuoted(const std::vector<NameUnit>& units) {
    std::string quoted;
    for (const NameUnit& unit : units) {
        if (unit.stray) {
            appendHexByte(quoted, static_cast<unsigned char>(unit.value));
        } else if (unit.value == U'\n') {
            quoted += "\\n";
        } else if (unit.value == U'\t') {
            quoted += "\\t";
        } else if (unit.value == U'\r') {
            quoted += "\\r";
        } else if (isShownEscaped(unit.value)) {
            std::string bytes;
            appendUtf8(bytes, unit.value);
            for (const char byte : bytes) appendHexByte(quoted, static_cast<unsigned char>(byte));
        } else if (unit.value == U'\\' || unit.value == U'\'') {
            quoted += '\\';
            quoted += static_cast<char>(unit.value);
        } else {
            appendUtf8(quoted, unit.value);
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
