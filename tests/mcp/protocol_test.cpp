// The real ombrix-mcp executable spoken to in JSON-RPC lines: framing, the MCP methods, error
// codes, and tool failures as results.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_test_support.h"

namespace ombrix::mcp::test {
namespace {

using nlohmann::json;

// With no response this records the failure and returns a null json. Indexing that by a key gives
// null again, so a caller's comparison fails rather than crashes. ASSERT_EQ cannot be used because
// the function returns a value.
json only(const std::vector<json>& responses) {
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? json() : responses.front();
}

// Each call starts a server of its own, so nothing carries over from one request to the next.
json call(const std::string& request) {
    return only(exchange({}, {request}));
}

// Tests compare this with the whole of standard error, so a second note or any other output fails
// them.
const std::string kDropped = "[ombrix-mcp] dropped a line that was not a JSON object\n";

// A supported version is echoed back. Anything else, whether unknown, missing or of the wrong
// type, is answered with 2025-06-18 and not with an error.
TEST(Protocol, InitializeAnswersTheAskedVersionWhenSupported) {
    struct Case {
        const char* name;
        std::string params;
        const char* answered;
    } cases[] = {
        {"default", R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {"older supported", R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {"oldest supported", R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {"older than all", R"({"protocolVersion":"2024-01-01"})", "2025-06-18"},
        {"newer than all", R"({"protocolVersion":"2026-01-01"})", "2025-06-18"},
        {"missing", R"({})", "2025-06-18"},
        {"not a string", R"({"protocolVersion":20250326})", "2025-06-18"},
        {"params an array", R"(["2025-03-26"])", "2025-06-18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The params text is pasted in unparsed, which lets a case send an array or a number where
        // an object or a string is expected.
        json response =
            call(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}");
        EXPECT_EQ(response["result"]["protocolVersion"], c.answered);
    }
}

TEST(Protocol, InitializeResultDescribesTheServer) {
    json result = call(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")["result"];
    EXPECT_EQ(result["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    // Compared exactly, so this has to change together with the server's version.
    EXPECT_EQ(result["serverInfo"], json::parse(R"({"name":"ombrix","version":"1.0.5"})"));
    EXPECT_EQ(result["instructions"],
              "Reads very large log files without loading them into context. Call summarize_log "
              "first to see size, level counts and the most common errors, then narrow with "
              "search_log or filter_log. Every response is capped and will tell you when results "
              "were truncated.");
    // The fourth member is protocolVersion, which the test above covers. Any further member would
    // fail here.
    EXPECT_EQ(result.size(), 4u);
}

// The raw bytes are compared because parsing would hide what is tested: the sorted keys, the
// absence of spaces and the "\/" escapes. The sample also shows that an unknown method is a
// JSON-RPC error, while an unknown tool is a result with isError set.
TEST(Protocol, ResponsesAreCompactSortedLinesWithEscapedSlashes) {
    ProcessResult result =
        runServer({},
                  "{\"id\":1,\"method\":\"ping\"}\n"
                  "{\"id\":2,\"method\":\"no/such\"}\n"
                  "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"a/b\"}}\n");
    EXPECT_EQ(result.out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"error\":{\"code\":-32601,\"message\":\"unknown method: no\\/such\"},\"id\":2,"
              "\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"unknown tool: "
              "a\\/b\",\"type\":\"text\"}],\"isError\":true}}\n");
    EXPECT_EQ(result.err, "");
}

// What decides on an answer is whether the id member is present, not its value: a null id is
// answered and echoed, while a request without one stays silent even when it fails. The two
// initialized methods get no answer even with an id.
TEST(Protocol, MethodTable) {
    struct Case {
        const char* name;
        std::string request;
        std::string response;  // empty: no response at all
    } cases[] = {
        {"ping", R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"ping without id", R"({"method":"ping"})", ""},
        {"initialized notification", R"({"method":"notifications/initialized"})", ""},
        {"initialized with an id", R"({"id":4,"method":"notifications/initialized"})", ""},
        {"short initialized", R"({"id":4,"method":"initialized"})", ""},
        {"resources/list", R"({"id":1,"method":"resources/list"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {"prompts/list", R"({"id":1,"method":"prompts/list"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {"unknown method", R"({"id":1,"method":"Initialize"})",
         R"({"error":{"code":-32601,"message":"unknown method: Initialize"},"id":1,"jsonrpc":"2.0"})"},
        {"unknown notification", R"({"method":"nope"})", ""},
        {"tools/call without name", R"({"id":1,"method":"tools/call","params":{}})",
         R"({"error":{"code":-32602,"message":"`name` is required"},"id":1,"jsonrpc":"2.0"})"},
        {"tools/call with a numeric name", R"({"id":1,"method":"tools/call","params":{"name":5}})",
         R"({"error":{"code":-32602,"message":"`name` is required"},"id":1,"jsonrpc":"2.0"})"},
        {"tools/call without name, no id", R"({"method":"tools/call","params":{}})", ""},
        {"unknown tool is a result",
         R"({"id":1,"method":"tools/call","params":{"name":"Search_Log"}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: Search_Log","type":"text"}],"isError":true}})"},
        {"trailing blank in a tool name",
         R"({"id":1,"method":"tools/call","params":{"name":"tail_log "}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: tail_log ","type":"text"}],"isError":true}})"},
        {"id null", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {"id a string", R"({"id":"7","method":"ping"})",
         R"({"id":"7","jsonrpc":"2.0","result":{}})"},
        {"id an object", R"({"id":{"b":1},"method":"ping"})",
         R"({"id":{"b":1},"jsonrpc":"2.0","result":{}})"},
        {"jsonrpc member not read", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"a client's response is ignored", R"({"id":1,"result":{}})", ""},
        {"method not a string", R"({"id":1,"method":7})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // runServer is used instead of call() because no output at all is a valid outcome here,
        // and standard error is checked too.
        ProcessResult result = runServer({}, c.request + "\n");
        EXPECT_EQ(result.out, c.response.empty() ? "" : c.response + "\n");
        // Ignored messages leave no note, unlike the lines that are not JSON objects, which are
        // logged.
        EXPECT_EQ(result.err, "");
    }
}

TEST(Protocol, ToolsListIsTheSameBeforeAndAfterInitialize) {
    // Only the notification goes unanswered, so four requests give three responses, with the two
    // lists at 0 and 2.
    std::vector<json> responses = exchange(
        {}, {R"({"id":1,"method":"tools/list"})", R"({"id":2,"method":"initialize","params":{}})",
             R"({"method":"notifications/initialized"})", R"({"id":3,"method":"tools/list"})"});
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0]["result"]["tools"].size(), 7u);
    // The results are compared without their envelopes, since the ids 1 and 3 differ.
    EXPECT_EQ(responses[0]["result"], responses[2]["result"]);
}

// Such a line gets a note on standard error and no response, even when it is valid JSON. A batch
// is dropped whole, so neither of its pings is answered. A line of spaces or a lone carriage
// return counts as content here, unlike an empty line.
TEST(Protocol, LinesThatAreNotObjectsAreDroppedAndLogged) {
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"not JSON", "hello"},
        {"a batch", R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])"},
        {"a bare number", "42"},
        {"a bare string", R"("ping")"},
        {"only spaces", "   "},
        {"only a carriage return", "\r"},
        {"invalid UTF-8 inside a string", "{\"id\":1,\"method\":\"p\xffng\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ping after the bad line shows that the server keeps serving.
        ProcessResult result = runServer({}, c.line + "\n" + R"({"id":9,"method":"ping"})" + "\n");
        EXPECT_EQ(result.err, kDropped);
        EXPECT_EQ(result.out, "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
        EXPECT_EQ(result.exitCode, 0);
    }
}

// Empty lines are passed over without a note, and \r\n works as a line end. The second ping has no
// line feed, so it is left unanswered when the input ends, and the exit code is still 0.
TEST(Protocol, BlankLinesAreSkippedAndAPartialLastLineIsNeverHandled) {
    ProcessResult result =
        runServer({}, "\n\n{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(result.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
}

// Once a tool name is given, failures come back as a result with isError set, where a missing name
// is a JSON-RPC error. The text is the bare message, with no code.
TEST(Protocol, ToolCallsFailAsResults) {
    struct Case {
        const char* name;
        std::string params;
        std::string text;
    } cases[] = {
        {"arguments given as a string", R"({"name":"summarize_log","arguments":"x"})",
         "`path` is required"},
        {"unknown tool", R"({"name":"nope","arguments":{}})", "unknown tool: nope"},
        // 1e400 does not fit a double; the request is still answered.
        {"a number too large to read", R"({"name":"nope","arguments":{"count":1e400}})",
         "unknown tool: nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json response = call(R"({"id":1,"method":"tools/call","params":)" + c.params + "}");
        EXPECT_EQ(response["result"]["isError"], true);
        // The explicit array holds one object with two members, so a second content item would
        // fail too.
        EXPECT_EQ(response["result"]["content"],
                  json::array({{{"type", "text"}, {"text", c.text}}}));
    }
}

// search_log also requires a pattern and compare_logs two other paths, which this call leaves out.
// tail_log requires just a path, so for it the test counts on there being no log at /x.
TEST(Protocol, EveryToolAnswersABadCallWithAnErrorResult) {
    for (const char* tool : {"summarize_log", "search_log", "filter_log", "read_lines", "list_logs",
                             "compare_logs", "tail_log"}) {
        SCOPED_TRACE(tool);
        json response = call(R"({"id":1,"method":"tools/call","params":{"name":")" +
                             std::string(tool) + R"(","arguments":{"path":"/x"}}})");
        EXPECT_EQ(response["result"]["isError"], true);
        EXPECT_FALSE(response["result"]["content"][0]["text"].get<std::string>().empty());
    }
}

TEST(Protocol, ALineNestedTooDeepGetsTheParseErrorAndTheNextLineIsServed) {
    // Gives `levels` arrays inside one another, so nested(2) is [[]].
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // The error object alone. Each case wraps it with its own id.
    const std::string tooDeep =
        R"({"code":-32700,"message":"Parse error: the request nests arrays and objects deeper )"
        R"(than 256 levels"})";
    // The error carries the request's id when that came before the deep part. When the id follows
    // it, as in the third case, the response has a null id.
    struct Case {
        const char* name;
        std::string line;
        std::string response;
    } cases[] = {
        {"100,000 levels",
         R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + nested(100000) + "}}",
         R"({"error":)" + tooDeep + R"(,"id":1,"jsonrpc":"2.0"})"},
        {"1,000,000 levels", R"({"id":2,"method":"ping","params":{"a":)" + nested(1000000) + "}}",
         R"({"error":)" + tooDeep + R"(,"id":2,"jsonrpc":"2.0"})"},
        {"the id after the deep part", R"({"params":)" + nested(100000) + R"(,"id":3})",
         R"({"error":)" + tooDeep + R"(,"id":null,"jsonrpc":"2.0"})"},
        // The top level, "params" and 254 arrays make 256 levels.
        {"256 levels are read", R"({"id":4,"method":"ping","params":{"a":)" + nested(254) + "}}",
         R"({"id":4,"jsonrpc":"2.0","result":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A ping follows on the next line, so a server that crashed or lost its place in the input
        // would show in the output or the exit code.
        ProcessResult result = runServer({}, c.line + "\n" + R"({"id":9,"method":"ping"})" + "\n");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, c.response + "\n" + R"({"id":9,"jsonrpc":"2.0","result":{}})" + "\n");
    }
}

TEST(Protocol, ALoneSurrogateEscapeIsReadAsAReplacementCharacter) {
    json response = call(R"({"id":1,"method":"tools/call","params":{"name":"x\ud800"}})");
    EXPECT_EQ(response["result"]["content"][0]["text"], "unknown tool: x\uFFFD");
}

TEST(Protocol, RequestsArriveInPiecesOrSeveralPerRead) {
    ServerSession session({});
    // Two requests in one write: each must get its own response, in order, although one read may
    // deliver both.
    session.write("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(session.readLine(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
    EXPECT_EQ(session.readLine(), "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");
    // The cuts fall inside the key "method" and inside the value "ping", and only the last piece
    // brings the line feed. The server has to keep the pieces together until then.
    session.write("{\"id\":3,\"me");
    session.write("thod\":\"pi");
    session.write("ng\"}\n");
    EXPECT_EQ(session.readLine(), "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}");
    // finish() closes the input, and reaching its end is a normal exit with code 0.
    EXPECT_EQ(session.finish(), 0);
}

// The line is far larger than a pipe holds, so write() completes only because the server keeps
// reading while the line is still unfinished. The server has nothing to answer before the line
// feed, so the two sides do not block each other.
TEST(Protocol, ALineOfSeveralMegabytesIsReadWhole) {
    ServerSession session({});
    // 6 * 1024 * 1024 is 6,291,456 bytes of padding in a member that the ping's answer does not
    // depend on.
    std::string big(6 * 1024 * 1024, 'x');
    session.write(R"({"id":1,"method":"ping","params":{"pad":")" + big + "\"}}\n");
    EXPECT_EQ(session.readLine(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace ombrix::mcp::test
