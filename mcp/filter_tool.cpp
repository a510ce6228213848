// filter_log: the lines of a log at the levels asked for, optionally also matching an RE2
// expression. The engine filters a view of the cached log made for the call; the tool reads its
// rows, and the view and its mapping of rows to lines go when the call has answered.
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// The level names as sent; missing when "levels" is not a non-empty array of strings.
std::vector<std::string> requestedLevels(const ToolArguments& arguments) {
    const nlohmann::json& levels = arguments.raw("levels");
    std::vector<std::string> names;
    bool allStrings = levels.is_array();
    for (const nlohmann::json& level : levels) {
        allStrings = allStrings && level.is_string();
        if (allStrings) names.push_back(level.get<std::string>());
    }
    if (!allStrings || names.empty()) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, "`levels` is required, e.g. [\"error\"]");
    }
    return names;
}

unsigned levelMask(const std::vector<std::string>& names) {
    unsigned mask = 0;
    for (const std::string& name : names) {
        const std::string lower = lowerCase(name);
        bool known = false;
        for (LogLevel level : kAllLogLevels) {
            if (lower != levelName(level)) continue;
            mask |= 1u << static_cast<int>(level);
            known = true;
            break;
        }
        if (known) continue;
        std::vector<std::string> valid;
        for (LogLevel level : kAllLogLevels) valid.emplace_back(levelName(level));
        throw MCPError(
            JSONRPC::ErrorCode::invalidParams,
            "unknown level '" + cutEcho(name) + "'; valid levels are " + joined(valid, ", "));
    }
    return mask;
}

// RE2 says what is wrong, then a colon and the piece of the expression it was compiling, which
// is the engine's case-insensitive form of the pattern, not the user's. The user's pattern is
// named instead.
void requireValidPattern(const std::string& pattern) {
    if (pattern.empty()) return;
    std::vector<char> error(512, '\0');
    if (ox_regex_is_valid_n(pattern.data(), pattern.size(), error.data(), error.size()) == 1) {
        return;
    }
    const std::string message = repairUtf8(error.data());
    const std::string reason = message.substr(0, message.find(": "));
    throw MCPError(JSONRPC::ErrorCode::invalidParams,
                   "invalid RE2 regex: " + reason + ": " + cutEcho(pattern));
}

void awaitFilterPass(ox_view* view) {
    while (ox_view_is_filtering(view) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A view of the log's source with the filter set and its pass finished, for the life of the
// object. The log must outlive it: a view goes before its source.
class FilteredView {
  public:
    FilteredView(const OpenLog& log, unsigned mask, const std::string& pattern)
        : view_(ox_view_create(log.source())) {
        if (view_ == nullptr) throw std::bad_alloc();
        ox_view_set_filters_n(view_, mask, pattern.data(), pattern.size());
        awaitFilterPass(view_);
    }
    ~FilteredView() { ox_view_destroy(view_); }
    FilteredView(const FilteredView&) = delete;
    FilteredView& operator=(const FilteredView&) = delete;

    ox_view* get() const { return view_; }

  private:
    ox_view* view_;
};

}  // namespace

ToolResult LogTools::filter(const ToolArguments& arguments) {
    std::shared_ptr<OpenLog> log = requiredPath(arguments);
    const std::vector<std::string> names = requestedLevels(arguments);
    const unsigned mask = levelMask(names);
    const std::string pattern = arguments.text("pattern").value_or("");
    requireValidPattern(pattern);
    const auto max = static_cast<std::uint64_t>(arguments.count("max_results", 100, 1, 1000));
    const std::string matching = pattern.empty() ? "" : " matching " + cutEcho(pattern);

    const FilteredView view(*log, mask, pattern);
    const std::uint64_t count = ox_view_line_count(view.get());
    if (count == 0) {
        return {"No lines at level(s) " + cutEcho(joined(names, ", ")) + matching + " in " +
                    echoed(log->path()) + ".",
                false};
    }
    CappedText text;
    text.append(fmt(count) + " line" + (count == 1 ? "" : "s") + " at " +
                cutEcho(joined(names, "/")) + matching +
                (max < count ? ", showing the first " + std::to_string(max) + ":\n\n" : ":\n\n"));
    std::uint64_t shown = 0;
    for (; shown < std::min(max, count); ++shown) {
        const std::int64_t line = ox_view_source_line(view.get(), shown);
        if (!text.appendIfFits(numberedLine("  ", static_cast<std::uint64_t>(line) + 1,
                                            log->rowText(view.get(), shown)))) {
            text.append("\n[response size limit reached]\n");
            break;
        }
    }
    // What was left out, whether max_results or the size limit left it out.
    if (shown < count) text.append("\n[" + fmt(count - shown) + " further lines not shown]\n");
    return {text.text(), false};
}

}  // namespace ombrix::mcp
