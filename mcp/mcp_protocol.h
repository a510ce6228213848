// JSON-RPC 2.0 framing for ombrix-mcp: one JSON object per line on each side of a pair of file
// descriptors. It knows nothing of MCP methods or tools. Confined to the server's one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ombrix::mcp {

using json = nlohmann::json;

namespace JSONRPC {
enum class ErrorCode : int {
    parseError = -32700,
    invalidRequest = -32600,
    methodNotFound = -32601,
    invalidParams = -32602,
    internalError = -32603,
};

// One of the five codes above, or nothing for any other integer.
std::optional<ErrorCode> errorCodeFrom(long long value);
}  // namespace JSONRPC

// The one error value the dispatcher, the cache and the tools throw. Its message is what the client
// finally reads, as a JSON-RPC error or as the text of a failed tool call.
class MCPError : public std::runtime_error {
  public:
    MCPError(JSONRPC::ErrorCode code, const std::string& message)
        : std::runtime_error(message), code(code) {}

    JSONRPC::ErrorCode code;
};

// One parsed request. A message without an "id" member is a notification.
struct MCPRequest {
    std::optional<json> id;
    std::string method;
    json params = json::object();

    // Nothing when the object has no "method" member holding a string.
    static std::optional<MCPRequest> from(const json& message);
};

// Reads requests from `inputFd` and writes responses to `outputFd`, diagnostics to `errorFd`.
// Borrows the descriptors; the caller keeps them open for the transport's lifetime.
class StdioTransport {
  public:
    StdioTransport(int inputFd, int outputFd, int errorFd);

    // Blocks until a whole line holding a JSON object has arrived; nothing at end of input (a last
    // line without its line feed is discarded). Lines that are not JSON objects are logged and
    // skipped, blank lines skipped silently; a line nested too deep is answered with the parse
    // error and skipped.
    std::optional<json> readMessage();

    // Writes one compact line with sorted keys. Invalid UTF-8 in strings is replaced by U+FFFD,
    // so every line sent is valid JSON. False once the output cannot be written any more.
    bool send(const json& message);
    bool respond(const std::optional<json>& id, const json& result);
    bool respond(const std::optional<json>& id, const MCPError& error);

    // "[ombrix-mcp] " + text + "\n" on the error descriptor, in one write.
    void log(const std::string& text);

    // The exact bytes `send` writes for a message, without the line feed.
    static std::string serialize(const json& message);

  private:
    std::optional<std::string> nextLine();

    int inputFd_;
    int outputFd_;
    int errorFd_;
    std::string buffer_;
    // Bytes of `buffer_` already searched for a line feed, so a line of many reads is scanned once.
    std::size_t scanned_ = 0;
};

// Deepest nesting of objects and arrays a request line may hold. MCP needs a handful of levels;
// copying or writing a value nested a hundred thousand levels deep recurses past the stack.
inline constexpr std::size_t kMaxRequestNesting = 256;

// Parses one line as JSON. A number too large for a double (1e400) and a lone surrogate escape
// ("\ud800") would make the whole line unreadable and leave its request unanswered; such numbers
// read as null and such escapes as U+FFFD instead.
json parseMessageLine(const std::string& line);

// Whether the JSON text nests objects and arrays deeper than `limit` (brackets inside strings do
// not count). Linear, without recursion, whatever the text holds.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

// The "id" member of a top-level object in a line that nests too deep to be read whole, when it
// comes before the part that is too deep and is no object or array; else null, the id JSON-RPC
// gives an answer to a request whose id could not be read.
json idOfTooDeepLine(std::string_view line);

// Writes all of `bytes` to `fd`, retrying short writes and interruptions. False on failure.
bool writeAll(int fd, const std::string& bytes);

}  // namespace ombrix::mcp
