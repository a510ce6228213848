/*
 * Routes a tool call to the LogTools member that answers it and holds helpers for opening logs and
 * printing numbers. LogTools::call finds the name in a table and wraps the raw JSON in
 * ToolArguments for that member; requiredPath turns such arguments into a log from the shared
 * cache. An unknown name or a missing path ends in an MCPError, not in a ToolResult.
 */
#include "mcp/log_tools.h"

#include <cinttypes>
#include <cstdio>

#include "mcp/log_source_cache.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

using Tool = ToolResult (LogTools::*)(const ToolArguments&);

}  // namespace

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::trace:
            return "trace";
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::warn:
            return "warn";
        case LogLevel::error:
            return "error";
        case LogLevel::fatal:
            return "fatal";
        case LogLevel::unknown:
            break;
    }
    // Standing after the switch, this also serves a number cast to LogLevel that matches no
    // enumerator.
    return "unknown";
}

LogTools::LogTools(LogSourceCache& cache) : cache_(cache) {}

ToolResult LogTools::call(const std::string& name, const nlohmann::json& arguments) {
    // call reaches a tool only through a row here; a name without one ends in methodNotFound.
    static const std::pair<std::string_view, Tool> kTools[] = {
        {"summarize_log", &LogTools::summarize},
        {"search_log", &LogTools::search},
        {"filter_log", &LogTools::filter},
        {"read_lines", &LogTools::readLines},
        {"tail_log", &LogTools::tail},
        {kListLogsName, &LogTools::listLogs},
        {"compare_logs", &LogTools::compareLogs},
    };
    for (const auto& [toolName, tool] : kTools) {
        if (name == toolName) return (this->*tool)(ToolArguments(arguments));
    }
    throw MCPError(JSONRPC::ErrorCode::methodNotFound, "unknown tool: " + cutEcho(name));
}

std::shared_ptr<OpenLog> LogTools::requiredPath(const ToolArguments& arguments) {
    std::optional<std::string> path = arguments.nonEmptyText("path");
    if (!path) throw MCPError(JSONRPC::ErrorCode::invalidParams, "`path` is required");
    return cache_.log(*path);
}

std::string LogTools::fmt(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The digits still to come decide: 1234567 gets its commas at i = 1 and i = 4, where six
        // and three remain. Without i > 0, 123456 would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string LogTools::bytesDescription(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 5242880 bytes start as 5120 KB and take one step to "5.0 MB". The bound on unit stops at the
    // last entry, so larger sizes stay in TB.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace ombrix::mcp
