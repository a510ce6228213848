#include "mcp/mcp_protocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

namespace ombrix::mcp {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Replaces number tokens outside strings whose value overflows a double with `null`.
std::string nullOverflowingNumbers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && isNumberByte(text[end])) ++end;
            std::string token = text.substr(i, end - i);
            bool overflows = std::isinf(std::strtod(token.c_str(), nullptr));
            out += overflows ? "null" : token;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<JSONRPC::ErrorCode> JSONRPC::errorCodeFrom(long long value) {
    switch (value) {
        case -32700:
        case -32600:
        case -32601:
        case -32602:
        case -32603:
            return static_cast<ErrorCode>(value);
        default:
            return std::nullopt;
    }
}

std::optional<MCPRequest> MCPRequest::from(const json& message) {
    if (!message.is_object()) return std::nullopt;
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return std::nullopt;
    MCPRequest request;
    request.method = method->get<std::string>();
    if (auto id = message.find("id"); id != message.end()) request.id = *id;
    if (auto params = message.find("params"); params != message.end() && params->is_object()) {
        request.params = *params;
    }
    return request;
}

json parseMessageLine(const std::string& line) {
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) value = json::parse(nullOverflowingNumbers(line), nullptr, false);
    return value;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

StdioTransport::StdioTransport(int inputFd, int outputFd, int errorFd)
    : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd) {}

std::optional<std::string> StdioTransport::nextLine() {
    for (;;) {
        std::size_t feed = buffer_.find('\n', scanned_);
        if (feed != std::string::npos) {
            std::string line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size();
        char chunk[kReadChunk];
        ssize_t n = ::read(inputFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<json> StdioTransport::readMessage() {
    while (auto line = nextLine()) {
        if (line->empty()) continue;
        json value = parseMessageLine(*line);
        if (value.is_object()) return value;
        log("dropped a line that was not a JSON object");
    }
    return std::nullopt;
}

std::string StdioTransport::serialize(const json& message) {
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // A '/' byte can only stand inside a string here, and UTF-8 never uses it inside a multi-byte
    // sequence, so escaping every one keeps the text valid JSON.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool StdioTransport::send(const json& message) {
    std::string line;
    try {
        line = serialize(message);
    } catch (const json::exception&) {
        log("failed to serialise a response");
        return true;
    }
    line += '\n';
    return writeAll(outputFd_, line);
}

bool StdioTransport::respond(const std::optional<json>& id, const json& result) {
    if (!id) return true;
    return send({{"jsonrpc", "2.0"}, {"id", *id}, {"result", result}});
}

bool StdioTransport::respond(const std::optional<json>& id, const MCPError& error) {
    if (!id) return true;
    json body = {{"code", static_cast<int>(error.code)}, {"message", error.what()}};
    return send({{"jsonrpc", "2.0"}, {"id", *id}, {"error", body}});
}

void StdioTransport::log(const std::string& text) {
    (void)writeAll(errorFd_, "[ombrix-mcp] " + text + "\n");
}

}  // namespace ombrix::mcp
