// search_log: the lines of one log that hold a literal text or match an RE2 expression, the first
// of them with optional context, and always the true total.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

// A search of one call: its match set can hold millions of lines, and goes when the call has
// answered.
using SearchHandle = std::unique_ptr<ox_search, decltype(&ox_search_destroy)>;

// Appends one block per match, in line order, each match with `context` lines either side, until
// `max` blocks are shown or the answer passes the cap. Returns the number of blocks shown.
std::uint64_t appendMatchBlocks(const OpenLog& log, ox_search* search, std::uint64_t max,
                                std::uint64_t context, CappedText& text) {
    std::uint64_t shown = 0;
    std::optional<std::uint64_t> previousLast;
    for (std::int64_t found = ox_search_first_match(search); found >= 0 && shown < max;
         found = ox_search_next_match(search, static_cast<std::uint64_t>(found))) {
        const auto match = static_cast<std::uint64_t>(found);
        const std::uint64_t lines = ox_line_count(log.source());
        const std::uint64_t first = match - std::min(context, match);
        const std::uint64_t last = std::min(lines - 1, match + context);
        // Blocks that overlap or touch follow each other directly; overlapping lines show twice.
        std::string block = previousLast && *previousLast + 1 < first ? "  ---\n" : "";
        for (std::uint64_t line = first; line <= last; ++line) {
            block += numberedLine(line == match ? "> " : "  ", line + 1, log.lineText(line));
        }
        if (!text.appendIfFits(block)) {
            text.append("\n[response size limit reached after " + std::to_string(shown) +
                        " matches — narrow the pattern or lower max_results]\n");
            break;
        }
        ++shown;
        previousLast = last;
    }
    return shown;
}

}  // namespace

ToolResult LogTools::search(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    std::optional<std::string> pattern = arguments.nonEmptyText("pattern");
    if (!pattern) throw MCPError(JSONRPC::ErrorCode::invalidParams, "`pattern` is required");
    const bool regex = arguments.flag("regex", false);
    const bool caseSensitive = arguments.flag("case_sensitive", false);
    const auto max = static_cast<std::uint64_t>(arguments.count("max_results", 100, 1, 1000));
    const auto context = static_cast<std::uint64_t>(arguments.count("context_lines", 0, 0, 10));

    SearchHandle search(ox_search_create(), &ox_search_destroy);
    if (!search) throw std::bad_alloc();
    // The pattern travels with its length: a NUL byte inside it is searched for, not an end.
    const std::int64_t found =
        ox_search_run_n(search.get(), log->source(), pattern->data(), pattern->size(),
                        caseSensitive ? 1 : 0, regex ? 1 : 0);
    const std::string shownPattern = cutEcho(*pattern);
    if (found < 0) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, "invalid RE2 regex: " + shownPattern);
    }
    const auto total = static_cast<std::uint64_t>(found);
    if (total == 0) {
        return {"No matches for " + shownPattern + " in " + echoed(log->path()) + ".", false};
    }

    CappedText text;
    text.append(fmt(total) + " matching line" + (total == 1 ? "" : "s") + " for " + shownPattern +
                " in " + echoed(log->path()) +
                (max < total ? ", showing the first " + std::to_string(max) + ":\n\n" : ":\n\n"));
    const std::uint64_t shown = appendMatchBlocks(*log, search.get(), max, context, text);
    if (shown < total) text.append("\n[" + fmt(total - shown) + " further matches not shown]\n");
    return {text.text(), false};
}

}  // namespace ombrix::mcp
