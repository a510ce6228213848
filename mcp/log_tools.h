// The tool layer of ombrix-mcp: the seven tool declarations that tools/list returns, dispatch of
// tools/call on the tool name, and the number formats every tool shares. A tool answers with plain
// text for an AI assistant or throws MCPError, which the server turns into an error result.
// Confined to the server's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/text_digest.h"

namespace ombrix::mcp {

class LogSourceCache;
class OpenLog;
class ToolArguments;

struct ToolResult {
    std::string text;
    bool isError = false;
};

// The engine's level numbers, which are also the bits of its level mask.
enum class LogLevel : int { trace = 0, debug, info, warn, error, fatal, unknown };

inline constexpr std::array<LogLevel, 7> kAllLogLevels = {
    LogLevel::trace, LogLevel::debug, LogLevel::info,   LogLevel::warn,
    LogLevel::error, LogLevel::fatal, LogLevel::unknown};

// "trace", "debug", "info", "warn", "error", "fatal" or "unknown".
std::string_view levelName(LogLevel level);

class LogTools {
  public:
    // The name of the tool that lists the log files of a directory.
    static constexpr std::string_view kListLogsName = "list_logs";

    // `cache` is borrowed and must outlive the tools.
    explicit LogTools(LogSourceCache& cache);

    // The seven declarations, summarize_log first and tail_log last.
    static const nlohmann::json& declarations();

    // Runs the tool named exactly `name`. Throws MCPError: methodNotFound for an unknown name, and
    // whatever the tool throws for bad arguments or a file it cannot read.
    ToolResult call(const std::string& name, const nlohmann::json& arguments);

    // The cached, fully indexed log named by the "path" argument. Tools that take a path call
    // this before reading any other argument. Throws MCPError: invalidParams "`path` is required"
    // when "path" is missing, empty or not a string, else whatever the cache throws.
    std::shared_ptr<OpenLog> requiredPath(const ToolArguments& arguments);

    // Decimal with a comma before every group of three digits from the right: 1,234,567.
    static std::string fmt(std::uint64_t value);
    // 512 B, 1.0 KB, 5.3 GB: binary steps up to TB, one decimal.
    static std::string bytesDescription(std::uint64_t bytes);
    // The shape by which summarize_log groups error lines: the whole line with every number
    // masked as <n>, every hexadecimal word of more than five characters as <id>, blanks trimmed
    // at both ends. `line` is valid UTF-8.
    static std::string shape(std::string_view line);
    // The shape of `line` as summarize_log shows it: its first 500 characters, cut as a shown
    // line is.
    static std::string shownShape(std::string_view line);
    // The digest of shape(line), made without holding the shape, so that it costs the same
    // memory on a line of any length.
    static Digest256 shapeDigest(std::string_view line);

  private:
    ToolResult summarize(const ToolArguments& arguments);
    ToolResult search(const ToolArguments& arguments);
    ToolResult filter(const ToolArguments& arguments);
    ToolResult readLines(const ToolArguments& arguments);
    ToolResult listLogs(const ToolArguments& arguments);
    ToolResult compareLogs(const ToolArguments& arguments);
    ToolResult tail(const ToolArguments& arguments);

    LogSourceCache& cache_;
};

// Replaces the engine's memory budget, in MiB, for compare_logs in this process; none restores
// it.
void setCompareBudgetForTest(std::optional<std::uint64_t> budgetMB);

}  // namespace ombrix::mcp
