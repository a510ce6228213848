/*
 * Checks the two calls that look for a JSON record inside a log line: ox_line_has_json answers
 * whether there is one, ox_format_json writes it out indented by two spaces a level. The table
 * goes through formatted(), which learns the length with one call and fetches the text with a
 * second, so the yes-or-no answer, the length and the text are held against each other. The
 * remaining tests pin the nesting limit, the cutting of a copy that does not fit and the results
 * for null arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/bridge/engine_bridge.h"

namespace ombrix {
namespace {

constexpr int64_t kNoRecord = -1;

// The pretty text of a line's record through the flat call, or "(none)". A first call with a
// one-byte buffer learns the length.
std::string formatted(const std::string& line) {
    // One byte is the least the call accepts; with a size of 0 it returns -1, which would read
    // here as a line without a record.
    char probe[1];
    const int64_t length = ox_format_json(line.c_str(), probe, sizeof probe);
    if (length == kNoRecord) return "(none)";
    // The returned length leaves out the terminating NUL, so the buffer needs one byte more, which
    // the resize below drops again.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    EXPECT_EQ(ox_format_json(line.c_str(), buffer.data(), buffer.size()), length);
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::string nested(int levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonBridge, FormatsTheRecordOfALine) {
    // An empty object or array still opens a level, so its pretty form keeps a line of bare
    // indentation: {} becomes a brace, a line of two spaces and a brace.
    struct Case {
        const char* name;
        std::string line;
        std::string pretty;
    } cases[] = {
        {"object after a prefix", "2026-01-02T10:00:00Z INFO api {\"a\":1,\"b\":[true,null]} ok",
         "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}"},
        {"level tag before the object", "[WARN] {\"user\":\"bob\"}", "{\n  \"user\": \"bob\"\n}"},
        {"array inside text", "ids=[1, 2 ,3] tail", "[\n  1,\n  2,\n  3\n]"},
        {"bracketed number", "[42] started", "[\n  42\n]"},
        {"empty object", "state {} now", "{\n  \n}"},
        {"escapes and brackets in strings",
         R"(msg {"k\"ey":"a [b], {c}: d\\","n":[1,{"x":-2.5e3}]})",
         "{\n  \"k\\\"ey\": \"a [b], {c}: d\\\\\",\n  \"n\": [\n    1,\n    {\n      \"x\": "
         "-2.5e3\n    }\n  ]\n}"},
        {"layout whitespace replaced", "{ \"a\" :\t[ ] ,\r\"b\":\"x y\" }",
         "{\n  \"a\": [\n    \n  ],\n  \"b\": \"x y\"\n}"},
        {"non-ASCII bytes kept", "{\"name\":\"caf\xC3\xA9\"}", "{\n  \"name\": \"caf\xC3\xA9\"\n}"},
        {"66 levels are no record, nor the 65 inside them", "x " + nested(66) + " y", "(none)"},
        {"plain text", "no record here", "(none)"},
        {"trailing comma in an object", "{\"a\":1,}", "(none)"},
        {"trailing comma in an array", "[1,2,]", "(none)"},
        {"unquoted key", "{a:1}", "(none)"},
        {"single quotes", "{'a':'b'}", "(none)"},
        {"upper-case literal", "[TRUE]", "(none)"},
        {"unterminated string", "{\"a\":\"b}", "(none)"},
        {"unclosed", "{\"a\":[1,2}", "(none)"},
        {"66 levels around a word", nested(66, "x"), "(none)"},
        {"empty line", "", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatted(c.line), c.pretty);
        EXPECT_EQ(ox_line_has_json(c.line.c_str()), c.pretty == "(none)" ? 0 : 1);
    }
}

TEST(JsonBridge, AcceptsNestingUpToTheLimit) {
    // 65 arrays: one line per bracket and one for the innermost (empty) level.
    const std::string deepest = formatted("deep " + nested(65) + " end");
    // 65 opening lines, the blank one and 65 closing lines make 131 lines, hence 130 newlines
    // between them.
    EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '\n'), 130);
    EXPECT_EQ(deepest.substr(0, 4), "[\n  ");
    EXPECT_EQ(deepest.substr(deepest.size() - 5), "  ]\n]");
    // 64 arrays may hold a value; 65 may not, and the 64 inside them are a part of that value.
    EXPECT_NE(formatted(nested(64, "1")).find("\n" + std::string(128, ' ') + "1\n"),
              std::string::npos);
    EXPECT_EQ(formatted(nested(65, "1")), "(none)");
}

TEST(JsonBridge, CutsTheCopyAndReturnsTheFullLength) {
    const char* line = "[1,2]";  // "[\n  1,\n  2\n]": 12 bytes
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // Six bytes hold five of text and the NUL: the bracket, the newline, two spaces and the 1. The
    // result is still 12, so a caller can tell that the copy was cut.
    EXPECT_EQ(ox_format_json(line, buffer, 6), 12);
    EXPECT_STREQ(buffer, "[\n  1");
    EXPECT_EQ(buffer[6], 'x');
    EXPECT_EQ(ox_format_json(line, buffer, 1), 12);
    EXPECT_STREQ(buffer, "");

    // Twelve bytes and the NUL: the smallest buffer that takes the whole text.
    char exact[13];
    EXPECT_EQ(ox_format_json(line, exact, sizeof exact), 12);
    EXPECT_STREQ(exact, "[\n  1,\n  2\n]");
}

TEST(JsonBridge, NullAndEmptyArgumentsGiveNeutralResults) {
    char buffer[8] = "intact";
    EXPECT_EQ(ox_line_has_json(nullptr), 0);
    EXPECT_EQ(ox_format_json(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_format_json("[1]", nullptr, 8), -1);
    EXPECT_EQ(ox_format_json("[1]", buffer, 0), -1);
    EXPECT_STREQ(buffer, "intact");
}

}  // namespace
}  // namespace ombrix
