// summarize_log: a cheap overview of one log whatever its size: line count and size, the levels
// of the first 200,000 lines, the most frequent shapes of their error and fatal lines, and the
// first and last line.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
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

// Counts of the scanned error and fatal lines by shape, in the order the shapes first appeared.
class ShapeTable {
  public:
    void add(std::string shape) {
        auto [it, added] = index_.try_emplace(shape, counts_.size());
        if (added) counts_.emplace_back(std::move(shape), 0);
        ++counts_[it->second].second;
    }

    // The most frequent shapes, highest count first; equal counts keep their first appearance.
    std::vector<std::pair<std::string, std::uint64_t>> top(std::size_t limit) const {
        auto ranked = counts_;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (ranked.size() > limit) ranked.resize(limit);
        return ranked;
    }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::uint64_t>> counts_;
};

struct Scan {
    std::array<std::uint64_t, kAllLogLevels.size()> levels{};
    ShapeTable shapes;
};

Scan scanLines(const OpenLog& log, std::uint64_t lines) {
    Scan scan;
    for (std::uint64_t i = 0; i < lines; ++i) {
        const std::string text = log.lineText(i);
        const int level = ox_detect_level(text.c_str());
        if (level < 0 || level >= static_cast<int>(scan.levels.size())) continue;
        ++scan.levels[static_cast<std::size_t>(level)];
        if (level == static_cast<int>(LogLevel::error) ||
            level == static_cast<int>(LogLevel::fatal)) {
            scan.shapes.add(LogTools::shape(text));
        }
    }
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
    for (const auto& [shape, count] : scan.shapes.top(kTopShapes)) {
        text += "  " + std::to_string(count) + "x  " + cutLine(shape) + "\n";
    }
    return text;
}

}  // namespace

std::string LogTools::shape(std::string_view line) {
    std::string shape;
    std::vector<Character> word;
    for (std::string_view text : characters(line)) {
        Character c = classify(text);
        if (c.letter || c.number) {
            word.push_back(c);
            continue;
        }
        if (!word.empty()) shape += shapeOfWord(word);
        word.clear();
        shape += text;
    }
    if (!word.empty()) shape += shapeOfWord(word);
    return std::string(trimBlanks(shape));
}

ToolResult LogTools::summarize(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    const std::uint64_t total = ox_line_count(log->source());
    const std::uint64_t size = ox_file_size(log->source());
    const Scan scan = scanLines(*log, std::min(total, kScanLimit));

    std::string text = "File: " + log->path() + "\n";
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
