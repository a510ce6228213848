// What the transport writes and how it reads a line, without a process around it.
#include "mcp/mcp_protocol.h"

#include <gtest/gtest.h>

namespace ombrix::mcp {
namespace {

TEST(Transport, SerializesCompactSortedValidJson) {
    // The lone 0xFF is not valid UTF-8, and a default `dump()` would throw on it; the two bytes of
    // é are valid and must come through unchanged.
    json message = {{"result", {{"text", std::string("bad \xFF byte, a/b, caf\xC3\xA9")}}},
                    {"id", 1},
                    {"jsonrpc", "2.0"}};
    // 0xFF becomes U+FFFD (EF BF BD), the slash is written as `\/`, and there is no line ending in
    // the result.
    EXPECT_EQ(StdioTransport::serialize(message),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"text\":\"bad \xEF\xBF\xBD byte, "
              "a\\/b, caf\xC3\xA9\"}}");
}

// Only number tokens may turn into null. The same digits inside a string stay, even after an
// escaped quote, which must not be taken for the end of the string.
TEST(Transport, NumbersBeyondADoubleReadAsNull) {
    struct Case {
        const char* line;
        const char* parsed;  // compact JSON
    } cases[] = {
        {R"({"a":1e400,"b":"1e400","c":-2E+999})", R"({"a":null,"b":"1e400","c":null})"},
        {R"({"s":"quote \" then 1e999","n":1.5e3})", R"({"n":1500.0,"s":"quote \" then 1e999"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        json value = parseMessageLine(c.line);
        ASSERT_FALSE(value.is_discarded());
        EXPECT_EQ(value.dump(), c.parsed);
    }
    // Here the number stands where a key belongs, so the line stays invalid.
    EXPECT_TRUE(parseMessageLine("{1e400}").is_discarded());
}

TEST(Transport, LoneSurrogateEscapesReadAsReplacementCharacters) {
    struct Case {
        const char* line;
        const char* text;  // the value of "s", as UTF-8
    } cases[] = {
        {R"({"s":"\ud800"})", "\uFFFD"},
        {R"({"s":"\udc00"})", "\uFFFD"},
        {R"({"s":"a\ud800"})", "a\uFFFD"},
        {R"({"s":"\ud800x\ud800\u0041"})", "\uFFFDx\uFFFDA"},
        {R"({"s":"\udc00\ud800"})", "\uFFFD\uFFFD"},
        {R"({"s":"\ud83d\ude00\ud800"})", "\U0001F600\uFFFD"},
        {R"({"s":"\\ud800\ud800"})", "\\ud800\uFFFD"},  // an escaped backslash, then a lone one
        {R"({"s":"\ud800","n":1e400})", "\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        json value = parseMessageLine(c.line);
        // Stops the test here, because indexing a discarded value by key throws.
        ASSERT_FALSE(value.is_discarded());
        EXPECT_EQ(value["s"], c.text);
    }
}

// `{"a":[1]}` has depth 2, which is not deeper than 2; `[[1]]` in its place makes 3. Siblings
// don't add up, brackets in strings don't count, and surplus closers at the start add no depth.
TEST(Transport, NestingDepthIsMeasuredWithoutParsing) {
    struct Case {
        std::string text;
        bool deeperThanTwo;
    } cases[] = {
        {R"({"a":[1]})", false},
        {R"({"a":[[1]]})", true},
        {R"({"a":"[[[[{{{{"})", false},
        {R"({"a":"\"[[[["})", false},
        {R"([{}, {}, [], {"b":1}])", false},
        {R"([{}, {"b":[]}])", true},
        {R"(]]]]{"a":[]})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(nestsDeeperThan(c.text, 2), c.deeperThanTwo) << c.text;
    // The id comes before the unclosed brackets, so it can be read although the line is not valid
    // JSON.
    EXPECT_EQ(idOfTooDeepLine(R"({"jsonrpc":"2.0","id":"x7","params":[[[)" + std::string(300, '[')),
              "x7");
    // Only 4 of the 300 brackets are closed, so this id is still nested and not the message's own.
    EXPECT_EQ(idOfTooDeepLine(R"({"params":)" + std::string(300, '[') + R"(]]]],"id":1})"),
              nullptr);
    // An array is not accepted as an id.
    EXPECT_EQ(idOfTooDeepLine(R"({"id":[1],"p":)" + std::string(300, '{')), nullptr);
}

TEST(Transport, ErrorCodesFromIntegers) {
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32601), JSONRPC::ErrorCode::methodNotFound);
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32700), JSONRPC::ErrorCode::parseError);
    // An integer without a matching enumerator gives an empty optional, not a cast value.
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32000), std::nullopt);
}

}  // namespace
}  // namespace ombrix::mcp
