// summarize_log: a cheap overview of one log whatever its size: line count and size, the levels
// of the first 200,000 lines, the most frequent shapes of their error and fatal lines, and the
// first and last line.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/shape_counter.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

constexpr std::uint64_t kScanLimit = 200000;
constexpr std::size_t kTopShapes = 10;

bool isHexDigit(UChar32 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
           (c >= 0xFF41 && c <= 0xFF46);
}

// One user-perceived character, classified by its first code point as Unicode sees it.
struct Character {
    std::string_view text;
    bool letter = false;
    bool number = false;
    bool hexDigit = false;  // only a character of one code point can be one
};

Character classify(std::string_view text) {
    Character out{text};
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return out;
    out.number = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    out.letter = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
    out.hexDigit = i == length && isHexDigit(c);
    return out;
}

// A run of letters and numbers, turned into its shape: long hexadecimal words are identifiers,
// numbers are numbers, and the digits inside other words are masked run by run.
std::string shapeOfWord(const std::vector<Character>& word) {
    if (word.size() > 5 &&
        std::all_of(word.begin(), word.end(), [](const Character& c) { return c.hexDigit; })) {
        return "<id>";
    }
    if (std::all_of(word.begin(), word.end(), [](const Character& c) { return c.number; })) {
        return "<n>";
    }
    std::string out;
    bool inNumber = false;
    for (const Character& c : word) {
        if (c.number && !inNumber) out += "<n>";
        if (!c.number) out += c.text;
        inNumber = c.number;
    }
    return out;
}

bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Drops tabs and space separators from both ends; line ends stay.
std::string_view trimBlanks(std::string_view text) {
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (!isBlank(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), start, previous, c);
        if (!isBlank(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

struct Scan {
    std::array<std::uint64_t, kAllLogLevels.size()> levels{};
    std::vector<ShapeCounter::Row> topShapes;
};

// The engine looks for a level word in a line's first 100 bytes only; handing it just those
// spares it measuring lines of kilobytes.
int levelOf(std::string_view text) {
    constexpr std::size_t kLevelWidth = 100;
    char head[kLevelWidth + 1];
    const std::size_t n = std::min(text.size(), kLevelWidth);
    std::copy_n(text.data(), n, head);
    head[n] = '\0';
    return ox_detect_level(head);
}

// How many bytes of a line a summary reads: enough for its level and its shape, which is made
// from the part of the line that the line cut keeps (at most 2,000 bytes of text, and the code
// point that crosses that bound to know where it ends). UTF-16 takes up to two bytes for each
// byte of text it becomes, and a code point cut at the end of what was read becomes U+FFFD: a
// few bytes more keep that past the part that counts.
std::size_t shapeReadBytes(LineEncoding encoding) {
    constexpr std::size_t kTextBytes = kLineCutBytes + 4;
    return (encoding == LineEncoding::utf8 ? 1 : 2) * kTextBytes + 16;
}

Scan scanLines(const OpenLog& log, std::uint64_t lines) {
    Scan scan;
    ShapeCounter shapes(ShapeCounter::defaultWorkers());
    const std::size_t readBytes = shapeReadBytes(log.encoding());
    for (std::uint64_t i = 0; i < lines; ++i) {
        const std::string text = log.lineText(i, readBytes);
        const int level = levelOf(text);
        if (level < 0 || level >= static_cast<int>(scan.levels.size())) continue;
        ++scan.levels[static_cast<std::size_t>(level)];
        if (level == static_cast<int>(LogLevel::error) ||
            level == static_cast<int>(LogLevel::fatal)) {
            shapes.add(text, i);
        }
    }
    scan.topShapes =
        shapes.top(kTopShapes, [&](std::uint64_t line) { return log.lineText(line, readBytes); });
    return scan;
}

std::string levelRows(const Scan& scan) {
    std::string text;
    for (LogLevel level : kAllLogLevels) {
        std::uint64_t count = scan.levels[static_cast<std::size_t>(level)];
        if (count == 0) continue;
        std::string name(levelName(level));
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        text += "  " + name + LogTools::fmt(count) + "\n";
    }
    return text;
}

std::string errorShapes(const Scan& scan) {
    const std::uint64_t errors = scan.levels[static_cast<std::size_t>(LogLevel::error)] +
                                 scan.levels[static_cast<std::size_t>(LogLevel::fatal)];
    if (errors < 1) return "\nNo error or fatal lines in the scanned region.\n";
    std::string text = "\nMost frequent error/fatal messages:\n";
    for (const ShapeCounter::Row& row : scan.topShapes) {
        text += "  " + std::to_string(row.count) + "x  " + row.shape + "\n";
    }
    return text;
}

}  // namespace

namespace {

constexpr unsigned kWord = 1, kDigit = 2, kHex = 4;

// What each byte is to a shape: part of a word (letter or digit), a digit, a hexadecimal digit.
constexpr std::array<unsigned char, 256> asciiClasses() {
    std::array<unsigned char, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = kWord | kDigit | kHex;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 32] = kWord | (c <= 'f' ? kHex : 0);
    return table;
}
constexpr std::array<unsigned char, 256> kClass = asciiClasses();

// The shape of a line of ASCII text, byte by byte: every byte is a character of its own there
// (a CR LF pair, the one ASCII cluster of two, is neither letter nor number), the letters and
// numbers are A-Z, a-z and 0-9, and the only space separator is the space. One pass writes into
// a buffer sized for the longest outcome (a digit becomes "<n>": three bytes for one).
class AsciiShaper {
  public:
    std::string shape(std::string_view line) {
        scratch_.resize(3 * line.size());
        const auto* in = reinterpret_cast<const unsigned char*>(line.data());
        const auto* end = in + line.size();
        char* out = scratch_.data();
        while (in < end) {
            while (in < end && !(kClass[*in] & kWord)) *out++ = static_cast<char>(*in++);
            const auto* word = in;
            unsigned all = kWord | kDigit | kHex, any = 0;
            for (; in < end && (kClass[*in] & kWord); ++in) {
                all &= kClass[*in];
                any |= kClass[*in];
            }
            if (in > word) out = appendWord(word, in, all, any, out);
        }
        const char* first = scratch_.data();
        while (first < out && (*first == ' ' || *first == '\t')) ++first;
        while (out > first && (out[-1] == ' ' || out[-1] == '\t')) --out;
        return std::string(first, static_cast<std::size_t>(out - first));
    }

  private:
    // The rules of shapeOfWord below, for a word of ASCII letters and digits whose classes all
    // share `all` and together make `any`.
    static char* appendWord(const unsigned char* word, const unsigned char* end, unsigned all,
                            unsigned any, char* out) {
        if (end - word > 5 && (all & kHex)) return std::copy_n("<id>", 4, out);
        if (all & kDigit) return std::copy_n("<n>", 3, out);
        if (!(any & kDigit)) return std::copy(word, end, out);
        while (word < end) {
            if (!(kClass[*word] & kDigit)) {
                *out++ = static_cast<char>(*word++);
                continue;
            }
            out = std::copy_n("<n>", 3, out);
            while (word < end && (kClass[*word] & kDigit)) ++word;
        }
        return out;
    }

    std::string scratch_;
};

// The shape of the whole of `text`, valid UTF-8.
std::string shapeOfText(std::string_view text) {
    // Walking user-perceived characters with their Unicode properties is needed only where a line
    // holds more than ASCII; error lines mostly do not, and summaries shape many of them.
    if (isAscii(text)) {
        thread_local AsciiShaper shaper;
        return shaper.shape(text);
    }
    std::string shape;
    std::vector<Character> word;
    for (std::string_view piece : characters(text)) {
        Character c = classify(piece);
        if (c.letter || c.number) {
            word.push_back(c);
            continue;
        }
        if (!word.empty()) shape += shapeOfWord(word);
        word.clear();
        shape += piece;
    }
    if (!word.empty()) shape += shapeOfWord(word);
    return std::string(trimBlanks(shape));
}

}  // namespace

std::string LogTools::shape(std::string_view line) {
    // Only the part of a line that a shown line keeps is shaped, so that neither the time nor the
    // memory a shape takes grows with the line, and lines alike in that part share a shape.
    const LineHead head = lineHead(line);
    std::string shape = shapeOfText(head.text);
    if (head.cut) shape += kLineCutMarker;
    return shape;
}

std::string LogTools::shownShape(std::string_view line) {
    const LineHead head = lineHead(line);
    const std::string shape = shapeOfText(head.text);
    // Masking may lengthen the part of the line a shape is made from ("1" becomes "<n>").
    const LineHead shown = lineHead(shape);
    if (!head.cut && !shown.cut) return shape;
    std::string out(shown.text);
    out += kLineCutMarker;
    return out;
}

ToolResult LogTools::summarize(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    const std::uint64_t total = ox_line_count(log->source());
    const std::uint64_t size = ox_file_size(log->source());
    const Scan scan = scanLines(*log, std::min(total, kScanLimit));

    std::string text = "File: " + echoed(log->path()) + "\n";
    text += "Lines: " + fmt(total) + "  Size: " + bytesDescription(size) + "\n";
    if (total > kScanLimit) {
        text += "NOTE: level counts and error grouping are from the first " + fmt(kScanLimit) +
                " lines only, not the whole file.\n";
    }
    text += "\nLevels:\n" + levelRows(scan) + errorShapes(scan);
    if (total != 0) {
        text += "\nFirst line:\n  1: " + cutLine(log->lineText(0)) + "\n";
        text += "Last line:\n  " + fmt(total) + ": " + cutLine(log->lineText(total - 1)) + "\n";
    }
    return {text, false};
}

}  // namespace ombrix::mcp
