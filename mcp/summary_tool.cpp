// summarize_log: a cheap overview of one log whatever its size: line count and size, the levels
// of the first 200,000 lines, the most frequent shapes of their error and fatal lines, and the
// first and last line.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/shape_counter.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

constexpr std::uint64_t kScanLimit = 200000;
constexpr std::size_t kTopShapes = 10;

struct Scan {
    std::array<std::uint64_t, kAllLogLevels.size()> levels{};
    std::vector<ShapeCounter::Row> topShapes;
};

// The engine looks for a level word in a line's first 100 bytes only.
constexpr std::size_t kLevelWidth = 100;

// The level of a line whose text starts with `text`. Handing the engine just the bytes it looks
// at spares it measuring lines of kilobytes.
int levelOf(std::string_view text) {
    char head[kLevelWidth + 1];
    const std::size_t n = std::min(text.size(), kLevelWidth);
    std::copy_n(text.data(), n, head);
    head[n] = '\0';
    return ox_detect_level(head);
}

// How many bytes of a line decode to the first 100 bytes of its text: UTF-16 takes up to two
// bytes for each byte of text it becomes, and a code point cut at the end of what is decoded
// becomes U+FFFD, so a few bytes more keep that past the part that counts.
std::size_t levelBytes(LineEncoding encoding) {
    constexpr std::size_t kTextBytes = kLevelWidth + 4;
    return (encoding == LineEncoding::utf8 ? 1 : 2) * kTextBytes + 16;
}

// The level of a line of `size` bytes read whole (at most OpenLog::kLineBytes): that of the text
// its first levelBytes() decode to, a UTF-16 code unit cut there left out.
int levelOfLine(const char* bytes, std::size_t size, LineEncoding encoding, std::string& head) {
    std::size_t headSize = std::min(size, levelBytes(encoding));
    if (headSize < size && encoding != LineEncoding::utf8) headSize &= ~std::size_t{1};
    head.clear();
    appendDecodedLine(head, std::string_view(bytes, headSize), encoding);
    return levelOf(head);
}

// Each line is read once, straight into the room the shape counter offers; only an error line's
// bytes are kept there.
Scan scanLines(const OpenLog& log, std::uint64_t lines) {
    static_assert(OpenLog::kLineBytes + 1 <= ShapeCounter::kLineRoom);
    Scan scan;
    ShapeCounter shapes(
        ShapeCounter::defaultWorkers(), log.encoding(),
        [&](std::uint64_t line, std::string& out) { log.appendLineText(line, out); });
    std::string head;
    for (std::uint64_t i = 0; i < lines; ++i) {
        char* bytes = shapes.lineRoom();
        const std::size_t size = log.readLineBytes(i, bytes);
        const int level = levelOfLine(bytes, size, log.encoding(), head);
        if (level < 0 || level >= static_cast<int>(scan.levels.size())) continue;
        ++scan.levels[static_cast<std::size_t>(level)];
        // Only error lines are shaped, and their shape is that of the whole line.
        if (level == static_cast<int>(LogLevel::error) ||
            level == static_cast<int>(LogLevel::fatal)) {
            shapes.add(i, size);
        }
    }
    scan.topShapes = shapes.top(kTopShapes);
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
