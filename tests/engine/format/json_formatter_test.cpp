/*
 * Pins down how JSON records are found inside log lines, how deep they may nest, and how they are
 * laid out and coloured. The search tests run containsJson, extractJson and findJsonSpan on the
 * same line, so the three must agree on what counts as a record. The later tests call the scanning
 * steps directly with a start position; these return the position just past what they matched, or
 * -1.
 */
#include "engine/format/json_formatter.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

// The result is 2 * levels characters plus inner: nested(2, "1") is "[[1]]", and nested(65) is 130
// long. The depth tests rely on these lengths.
std::string nested(int levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// A candidate that fails on syntax does not end the search: in "[oops {"k":[1]}" the bracket at 0
// fails and the object at 6 is found. Numbers are read more loosely than the JSON standard allows,
// so 00, 1. and 2E pass.
TEST(JsonFormatter, FindsTheFirstRecordInALine) {
    struct Case {
        const char* name;
        std::string line;
        std::string json;
    } cases[] = {
        {"object after a prefix", "2026-01-02 INFO app {\"a\":1} done", "{\"a\":1}"},
        {"array after a prefix", "ids=[1, 2 ,3] tail", "[1, 2 ,3]"},
        {"level tag hides nothing", "[INFO] {\"user\":\"bob\"}", "{\"user\":\"bob\"}"},
        {"bracketed number counts", "[42] started", "[42]"},
        {"empty object", "x {} y", "{}"},
        {"whitespace inside", "{ \"a\" :\t[ true , null ] }", "{ \"a\" :\t[ true , null ] }"},
        {"record inside a failed candidate", "[oops {\"k\":[1]}", "{\"k\":[1]}"},
        {"brackets inside strings", "m={\"msg\":\"a [b] {c}\"}", "{\"msg\":\"a [b] {c}\"}"},
        {"escaped quote and backslash", R"(v {"k\"ey":"a\\","b":"\"}"})",
         R"({"k\"ey":"a\\","b":"\"}"})"},
        {"numbers of every shape", "[-0.5e+3, 00, 1., 2E, -7]", "[-0.5e+3, 00, 1., 2E, -7]"},
        {"non-ASCII bytes kept", "{\"name\":\"caf\xC3\xA9\"}", "{\"name\":\"caf\xC3\xA9\"}"},
        {"first of two records", "[1] {\"a\":2}", "[1]"},
        {"65 levels are accepted", "deep " + nested(65) + " end", nested(65)},
        {"64 levels holding a value", nested(64, "1"), nested(64, "1")},
        {"record after a too deep one", nested(66) + " {\"a\":1}", "{\"a\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(JsonFormatter::containsJson(c.line));
        EXPECT_EQ(JsonFormatter::extractJson(c.line), c.json);
        const auto [start, end] = JsonFormatter::findJsonSpan(c.line);
        // The span is half-open, so its length is end - start: "[42] started" gives 0 and 4.
        EXPECT_EQ(c.line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                  c.json);
    }
}

// Failure by depth differs from failure by syntax: the search skips the whole refused value
// instead of retrying inside it. With 66 openers and only 4 closers that value never ends, so even
// the valid object after it is not reported.
TEST(JsonFormatter, RefusesWhatIsNotARecord) {
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"plain text", "no json here"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"trailing comma in array", "[1,2,]"},
        {"single quotes", "{'a':1}"},
        {"unquoted key", "{a:1}"},
        {"upper-case literal", "[TRUE]"},
        {"literal prefix only", "[tru]"},
        {"unterminated string", "{\"a\":\"b}"},
        {"missing colon", "{\"a\" 1}"},
        {"missing comma", "[1 2]"},
        {"unclosed", "{\"a\":[1,2}"},
        {"bare minus", "[-]"},
        {"leading plus", "[+1]"},
        {"bare value outside brackets", "\"text\" 12 true"},
        {"brackets in a string only", "msg \"[x]\""},  // the record is a string, not an array
        {"66 empty arrays deep only", std::string(66, '[') + "x" + std::string(66, ']')},
        // Too deep is refused whole, with the containers inside it.
        {"66 levels", "deep " + nested(66) + " end"},
        {"65 levels holding a value", nested(65, "1")},
        {"too deep inside a record", "{\"a\":" + nested(66) + "}"},
        {"too deep and never closed", nested(66).substr(0, 70) + " {\"a\":1}"},
        {"empty line", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(JsonFormatter::containsJson(c.line));
        EXPECT_EQ(JsonFormatter::extractJson(c.line), "");
        EXPECT_EQ(JsonFormatter::findJsonSpan(c.line), std::make_pair(int64_t{-1}, int64_t{-1}));
    }
}

TEST(JsonFormatter, DepthLimitCountsContainers) {
    // The outermost array is at depth 0, so the innermost of 65 is at depth 64, the deepest
    // accepted. The result is the end position, 65 + 65 = 130.
    EXPECT_EQ(JsonFormatter::parseValue(nested(65), 0, 0), 130);
    EXPECT_EQ(JsonFormatter::parseValue(nested(66), 0, 0), -1);
    // The same text parses from one bracket further in, but that is a part of the refused value.
    EXPECT_EQ(JsonFormatter::parseValue(nested(66), 1, 0), 131);
    EXPECT_EQ(JsonFormatter::findJsonSpan(nested(66)), std::make_pair(int64_t{-1}, int64_t{-1}));
    // A value inside 65 containers sits at depth 65; 64 containers may hold one.
    EXPECT_EQ(JsonFormatter::parseValue(nested(65, "1"), 0, 0), -1);
    EXPECT_EQ(JsonFormatter::findJsonSpan(nested(65, "1")),
              std::make_pair(int64_t{-1}, int64_t{-1}));
    // Each round adds five characters, so starting at 5 skips exactly one object. The final {}
    // then sits at depth 64 instead of 65, which is what makes the second check pass.
    std::string objects;
    for (int i = 0; i < 65; ++i) objects += "{\"k\":";
    objects += "{}";
    objects += std::string(65, '}');
    EXPECT_EQ(JsonFormatter::parseValue(objects, 0, 0), -1);  // 66 objects
    EXPECT_GT(JsonFormatter::parseValue(objects, 5, 0), 0);   // 65 objects
}

// Layout works on characters without validating, so even "]]," is formatted; its surplus closers
// get no indent. An empty container still gets a line holding only the inner indent, as in "{}"
// with two spaces between its braces' lines.
TEST(JsonFormatter, PrettyPrintsExactBytes) {
    struct Case {
        const char* name;
        std::string json;
        std::string pretty;
    } cases[] = {
        {"object with array", "{\"a\":1,\"b\":[true,null]}",
         "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}"},
        {"layout whitespace dropped", "{ \"a\" :\t1 ,\r\n \"b\" : [ ] }",
         "{\n  \"a\": 1,\n  \"b\": [\n    \n  ]\n}"},
        {"empty object", "{}", "{\n  \n}"},
        {"bracketed number", "[42]", "[\n  42\n]"},
        {"strings kept verbatim", R"({"k\"":"a, b: [c] {d} \\","e":"x y"})",
         "{\n  \"k\\\"\": \"a, b: [c] {d} \\\\\",\n  \"e\": \"x y\"\n}"},
        {"vertical tab and form feed kept", "[1,\v\f2]", "[\n  1,\n  \v\f2\n]"},
        {"non-ASCII kept", "[\"\xE2\x9C\x93\"]", "[\n  \"\xE2\x9C\x93\"\n]"},
        {"unbalanced closers write no indent", "]],", "\n]\n],\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonFormatter::prettyPrint(c.json, 2), c.pretty);
    }
    EXPECT_EQ(JsonFormatter::prettyPrint("", 2), "");
    // The second argument is the number of spaces per level, so the inner 2 at level two is
    // indented by eight.
    EXPECT_EQ(JsonFormatter::prettyPrint("[1,[2]]", 4), "[\n    1,\n    [\n        2\n    ]\n]");
}

TEST(JsonFormatter, ValidityAndBalance) {
    // Whitespace around the record is allowed, but other text is not, and the top level must be an
    // object or array.
    EXPECT_TRUE(JsonFormatter::isValidJson("  {\"a\":[1]}\n"));
    EXPECT_FALSE(JsonFormatter::isValidJson("x {\"a\":1}"));
    EXPECT_FALSE(JsonFormatter::isValidJson("{\"a\":1} x"));
    EXPECT_FALSE(JsonFormatter::isValidJson("\"str\""));

    // Only brackets of the opening kind count; the "}" inside the string does not.
    EXPECT_EQ(JsonFormatter::matchBalanced("{\"}\":[}]} x", 0), 7);
    // The unclosed { is ignored because the scan began at [, so the ] at index 3 ends it and 4 is
    // returned. A missing closer or a start that is no bracket gives -1.
    EXPECT_EQ(JsonFormatter::matchBalanced("[a{]", 0), 4);
    EXPECT_EQ(JsonFormatter::matchBalanced("[[]", 0), -1);
    EXPECT_EQ(JsonFormatter::matchBalanced("abc", 0), -1);

    EXPECT_EQ(JsonFormatter::parseNumber("-12.5e-3x", 0), 8);
    EXPECT_EQ(JsonFormatter::parseNumber("-x", 0), -1);
    // The escaped quote at index 3 does not end the string; the one at index 5 does, giving 6.
    EXPECT_EQ(JsonFormatter::parseString(R"("a\"b" c)", 0), 6);
    // Vertical tab and form feed are skipped here, although prettyPrint keeps them in its output.
    EXPECT_EQ(JsonFormatter::skipWhitespace(" \t\v\f\r\nx", 0), 6);
    EXPECT_EQ(JsonFormatter::skipWhitespace("\xA0x", 0), 0);  // bytes >= 0x80 are no space
}

TEST(JsonFormatter, HighlightSpans) {
    using Span = JsonFormatter::TextSpan;
    const std::string text = R"({"k":"v","n":[-1.5e3,true,null]})";
    // Each entry is start, length and kind. Keys and string values differ in kind although both
    // are quoted: "k" is {1, 3, 1} and "v" is {5, 3, 2}. The spans are in text order and leave no
    // gap in this input, each start plus length being the next start, up to 32, the text's length.
    const std::vector<Span> expected = {
        {0, 1, 6},  {1, 3, 1},  {4, 1, 7},  {5, 3, 2},  {8, 1, 8},
        {9, 3, 1},  {12, 1, 7}, {13, 1, 6}, {14, 6, 3}, {20, 1, 8},
        {21, 4, 4}, {25, 1, 8}, {26, 4, 5}, {30, 1, 6}, {31, 1, 6},
    };
    EXPECT_EQ(JsonFormatter::getHighlightSpans(text), expected);
}

}  // namespace
}  // namespace ombrix
