// read_lines and tail_log: numbered windows of one log's lines, by position or from the end.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

ToolResult LogTools::readLines(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    std::optional<std::int64_t> start = arguments.integer("start_line");
    if (!start || *start < 1) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       "`start_line` is required and is 1-based");
    }
    const auto count = static_cast<std::uint64_t>(arguments.count("count", 50, 1, 1000));
    const std::uint64_t total = ox_line_count(log->source());
    if (total == 0) return {echoed(log->path()) + " is empty.", false};
    const auto first = static_cast<std::uint64_t>(*start - 1);
    if (first >= total) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       "start_line " + arguments.integerText("start_line") +
                           " is past the end of the file (" + fmt(total) + " lines)");
    }
    const std::uint64_t last = std::min(total - 1, first + count - 1);

    CappedText text;
    text.append(echoed(log->path()) + " lines " + std::to_string(first + 1) + "–" +
                std::to_string(last + 1) + " of " + fmt(total) + ":\n\n");
    for (std::uint64_t i = first; i <= last; ++i) {
        if (!text.appendIfFits(numberedLine("  ", i + 1, log->lineText(i)))) {
            text.append("\n[response size limit reached at line " + std::to_string(i) + "]\n");
            break;
        }
    }
    return {text.text(), false};
}

ToolResult LogTools::tail(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    const auto count = static_cast<std::uint64_t>(arguments.count("count", 50, 1, 1000));
    const std::uint64_t total = ox_line_count(log->source());
    if (total == 0) return {echoed(log->path()) + " is empty.", false};
    const std::uint64_t first = total > count ? total - count : 0;
    const std::uint64_t asked = total - first;
    const std::string ofPath = " of " + echoed(log->path()) + " (" + fmt(total) + " total):\n\n";
    const auto cutHeader = [&](std::uint64_t shown) {
        return "Last " + fmt(shown) + " of the " + fmt(asked) + " lines asked" + ofPath;
    };

    // The last line is why anyone asks for a tail: the window is read from its end, so that one
    // too long for the cap keeps its last lines. Each line is read once; the room is measured
    // under the longest header the answer can have, which the one it gets never passes.
    CappedText room;
    room.append(cutHeader(asked));
    std::vector<std::string> shown;  // from the last line back
    for (std::uint64_t i = total; i-- > first;) {
        std::string line = numberedLine("  ", i + 1, log->lineText(i));
        if (!room.appendIfFits(line)) break;
        shown.push_back(std::move(line));
    }

    const bool cut = shown.size() < asked;
    std::string text = cut ? cutHeader(shown.size())
                           : "Last " + fmt(asked) + (asked == 1 ? " line" : " lines") + ofPath;
    for (auto line = shown.rbegin(); line != shown.rend(); ++line) text += *line;
    if (cut) text += "\n[response size limit reached]\n";
    return {std::move(text), false};
}

}  // namespace ombrix::mcp
