/*
 * Runs the request loop of the server and maps each method name to its answer. run() takes one
 * message at a time from the transport and passes it to handle(), which writes the reply before
 * the next message is read. Exceptions set the kind of answer: an MCPError that reaches handle()
 * becomes a JSON-RPC error with its own code, any other std::exception an internal error, while
 * callTool() turns an MCPError thrown by a tool into an ordinary result.
 */
#include "mcp/mcp_server.h"

#include <exception>

#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

constexpr const char* kInstructions =
    "Reads very large log files without loading them into context. Call summarize_log first to "
    "see size, level counts and the most common errors, then narrow with search_log or "
    "filter_log. Every response is capped and will tell you when results were truncated.";

// A method name as an error message repeats it: escaped and cut as tool names are, so that a
// client's method can neither forge a line of the message nor make it megabytes long.
std::string shownMethod(const std::string& method) {
    return cutEcho(method);
}

// Yields one text item, as in {"content": [{"type": "text", "text": "..."}], "isError": false}.
json toolResult(const std::string& text, bool isError) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

}  // namespace

// Members are built in the order the header declares them, so cache_ must stay declared before
// tools_, which is constructed from it.
MCPServer::MCPServer(const std::vector<std::string>& allowedRoots, int inputFd, int outputFd,
                     int errorFd)
    : transport_(inputFd, outputFd, errorFd),
      cache_(kCacheCapacity, allowedRoots),
      tools_(cache_) {}

void MCPServer::run() {
    while (std::optional<json> message = transport_.readMessage()) {
        std::optional<MCPRequest> request = MCPRequest::from(*message);
        // An object without a string "method" is dropped unanswered and the loop goes on; only a
        // failed write ends it early.
        if (request && !handle(*request)) return;
    }
}

bool MCPServer::handle(const MCPRequest& request) {
    const std::string& method = request.method;
    try {
        if (method == "initialize")
            return transport_.respond(request.id, initializeResult(request));
        // Nothing is written here; true merely keeps run() going.
        if (method == "notifications/initialized" || method == "initialized") {
            initialized_ = true;
            return true;
        }
        if (method == "ping") return transport_.respond(request.id, json::object());
        if (method == "tools/list") {
            return transport_.respond(request.id, json{{"tools", LogTools::declarations()}});
        }
        if (method == "tools/call") return transport_.respond(request.id, callTool(request));
        // This list and the prompts one are empty, so a client that asks anyway gets a result
        // instead of methodNotFound.
        if (method == "resources/list") {
            return transport_.respond(request.id, json{{"resources", json::array()}});
        }
        if (method == "prompts/list") {
            return transport_.respond(request.id, json{{"prompts", json::array()}});
        }
        return transport_.respond(request.id, MCPError(JSONRPC::ErrorCode::methodNotFound,
                                                       "unknown method: " + shownMethod(method)));
    } catch (const MCPError& error) {
        return transport_.respond(request.id, error);
    } catch (const std::exception& error) {
        return transport_.respond(
            request.id, MCPError(JSONRPC::ErrorCode::internalError,
                                 "internal error while handling " + shownMethod(method) + ": " +
                                     cutEcho(error.what())));
    }
}

json MCPServer::callTool(const MCPRequest& request) {
    auto name = request.params.find("name");
    // find() gives end() on params that are not an object, so an array lands here too. Thrown
    // outside the try below, this error reaches the client as a JSON-RPC error.
    if (name == request.params.end() || !name->is_string()) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, "`name` is required");
    }
    auto given = request.params.find("arguments");
    // Missing or non-object arguments become {}, leaving the tool to report what it requires.
    json arguments = given != request.params.end() && given->is_object() ? *given : json::object();
    try {
        ToolResult result = tools_.call(name->get<std::string>(), arguments);
        return toolResult(result.text, result.isError);
    } catch (const MCPError& error) {
        // A failing tool is an answer the assistant can read, not a protocol error.
        return toolResult(error.what(), true);
    }
}

json MCPServer::initializeResult(const MCPRequest& request) const {
    std::string version(supportedProtocolVersions.front());
    auto asked = request.params.find("protocolVersion");
    if (asked != request.params.end() && asked->is_string()) {
        // An exact match is echoed: "2024-11-05" returns itself, while "2023-01-01" or a
        // non-string leaves the front entry, "2025-06-18".
        for (std::string_view supported : supportedProtocolVersions) {
            if (asked->get<std::string>() == supported) version = supported;
        }
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", serverName}, {"version", serverVersion}}},
            {"instructions", kInstructions}};
}

}  // namespace ombrix::mcp
