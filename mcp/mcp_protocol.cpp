/*
 * Exchanges JSON-RPC messages as lines of JSON over file descriptors. On the way in, readMessage
 * takes a line from nextLine, measures its nesting before anything parses it, and returns the
 * first line that parses to an object; on the way out, respond builds the envelope, send
 * serializes it and writeAll pushes out the bytes. Input read past a newline waits in buffer_ for
 * the next call. A false result from respond or send means that the output can no longer be
 * written.
 */
#include "mcp/mcp_protocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

namespace ombrix::mcp {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Loose on purpose: a malformed run such as 1-2 is taken as one token and copied as it stands, so
// judging it is left to the parser.
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1 when there is none.
int escapedUnitAt(const std::string& text, std::size_t at) {
    // The -1 lies outside both surrogate ranges, so callers can test the result without checking
    // for failure first. The length test comes before any indexing, which lets copyEscape probe
    // past the end of the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hexValue(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies the escape that starts at `i` inside a string and returns where the text goes on. A
// surrogate escape without its other half becomes U+FFFD.
std::size_t copyEscape(const std::string& text, std::size_t i, std::string& out) {
    const int unit = escapedUnitAt(text, i);
    if (!isHighSurrogate(unit) && !isLowSurrogate(unit)) {
        out.append(text, i, 2);
        return i + 2;
    }
    if (isHighSurrogate(unit) && isLowSurrogate(escapedUnitAt(text, i + 6))) {
        out.append(text, i, 12);
        return i + 12;
    }
    // Only the six bytes of the lone half are consumed, so whatever follows it, even another
    // escape, is examined in its own right.
    out += "\\ufffd";
    return i + 6;
}

// The line with what the parser refuses but a request may hold mended: numbers outside strings
// whose value overflows a double become `null`, lone surrogate escapes U+FFFD.
std::string repairedLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                i = copyEscape(text, i, out);
                continue;
            }
            out += c;
            if (c == '"') inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && isNumberByte(text[end])) ++end;
            std::string token = text.substr(i, end - i);
            // 1e999 and -1e999 both become infinite here and turn into null. A value too small for
            // a double does not, so its token is kept.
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

// Reads the top-level "id" of a request as far as the nesting limit allows, and stops there.
class TopLevelIdReader : public nlohmann::json_sax<json> {
  public:
    // Stays null when there is no top-level id, when its value is an array or object, or when
    // parsing stops before reaching it.
    json id;

    bool null() override { return take(nullptr); }
    bool boolean(bool value) override { return take(value); }
    bool number_integer(number_integer_t value) override { return take(value); }
    bool number_unsigned(number_unsigned_t value) override { return take(value); }
    bool number_float(number_float_t value, const string_t&) override { return take(value); }
    bool string(string_t& value) override { return take(value); }
    bool binary(binary_t&) override { return take(nullptr); }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    // A root that is an array has no top-level id, so false ends the parse at once.
    bool start_array(std::size_t) override { return depth_ > 0 && enter(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        // Depth 1 is the inside of the root object, so an "id" within params, at depth 2 or more,
        // does not count.
        atId_ = depth_ == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool take(json value) {
        if (atId_) id = std::move(value);
        atId_ = false;
        return true;
    }
    bool enter() {
        atId_ = false;
        // False aborts the parse, so the order of members matters: an id written before the too
        // deep part is kept, one written after it is never seen.
        return ++depth_ <= kMaxRequestNesting;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool atId_ = false;
};

}  // namespace

// Casts only the listed codes, so any other number yields no value instead of an ErrorCode that
// names nothing.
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
    // A message without an id leaves request.id as it was constructed, which is distinct from an
    // explicit null being stored.
    if (auto id = message.find("id"); id != message.end()) request.id = *id;
    // Params of another type, such as an array, are ignored and the request is still accepted.
    if (auto params = message.find("params"); params != message.end() && params->is_object()) {
        request.params = *params;
    }
    return request;
}

json parseMessageLine(const std::string& line) {
    json value = json::parse(line, nullptr, false);
    // The repair runs only after a strict parse has failed, so a valid line is never altered. The
    // result may still be a discarded value; callers must check its type.
    if (value.is_discarded()) value = json::parse(repairedLine(line), nullptr, false);
    return value;
}

// Counts open brackets in one pass without building a value. With a limit of 2, "[[[" returns true
// at the third bracket, while brackets inside strings are skipped.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Kinds are not matched against each other, and the depth > 0 test below keeps a stray
            // closer from wrapping the unsigned count.
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

json idOfTooDeepLine(std::string_view line) {
    TopLevelIdReader reader;
    (void)json::sax_parse(line, &reader);
    // The parse result is ignored because the reader itself stops the parse at the limit; what it
    // caught by then is the answer.
    return reader.id;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero counts as failure too, so the loop cannot spin without progress. On
        // failure, part of the bytes may already be written.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

StdioTransport::StdioTransport(int inputFd, int outputFd, int errorFd)
    : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd) {}

std::optional<std::string> StdioTransport::nextLine() {
    for (;;) {
        // scanned_ marks how far buffer_ is known to hold no newline, so a long line arriving in
        // many chunks is not searched again from its start each time.
        std::size_t feed = buffer_.find('\n', scanned_);
        if (feed != std::string::npos) {
            std::string line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            // The bytes left after the removed line have not been searched yet: from "ab\ncd" the
            // call returns "ab" and the next one must look at "cd" from 0.
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size();
        char chunk[kReadChunk];
        ssize_t n = ::read(inputFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of input and a read error end the same way; bytes not closed by a newline are not
        // handed out.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<json> StdioTransport::readMessage() {
    while (auto line = nextLine()) {
        if (line->empty()) continue;
        if (nestsDeeperThan(*line, kMaxRequestNesting)) {
            const MCPError tooDeep(
                JSONRPC::ErrorCode::parseError,
                "Parse error: the request nests arrays and objects deeper than " +
                    std::to_string(kMaxRequestNesting) + " levels");
            // A null id is still answered, since only an absent one silences respond. A failed
            // write ends reading as if the input had ended.
            if (!respond(idOfTooDeepLine(*line), tooDeep)) return std::nullopt;
            continue;
        }
        json value = parseMessageLine(*line);
        // Arrays, scalars and lines that fail to parse even after repair are logged and skipped
        // without a reply.
        if (value.is_object()) return value;
        log("dropped a line that was not a JSON object");
    }
    return std::nullopt;
}

std::string StdioTransport::serialize(const json& message) {
    // Without indentation, and with newlines in strings escaped, the message stays on one line,
    // which the framing depends on. The replace handler puts U+FFFD for invalid UTF-8 where the
    // default would throw.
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
        // True although nothing was sent: the output still works, and false would make readMessage
        // stop serving.
        return true;
    }
    line += '\n';
    return writeAll(outputFd_, line);
}

bool StdioTransport::respond(const std::optional<json>& id, const json& result) {
    // A request without an id is a notification in JSON-RPC and gets no reply, which counts as
    // success.
    if (!id) return true;
    return send({{"jsonrpc", "2.0"}, {"id", *id}, {"result", result}});
}

bool StdioTransport::respond(const std::optional<json>& id, const MCPError& error) {
    if (!id) return true;
    json body = {{"code", static_cast<int>(error.code)}, {"message", error.what()}};
    return send({{"jsonrpc", "2.0"}, {"id", *id}, {"error", body}});
}

// Goes to errorFd_ to stay out of the message stream; a failed write is ignored so that logging
// cannot stop the exchange.
void StdioTransport::log(const std::string& text) {
    (void)writeAll(errorFd_, "[ombrix-mcp] " + text + "\n");
}

}  // namespace ombrix::mcp
