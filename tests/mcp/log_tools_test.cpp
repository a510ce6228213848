// The tool layer: declarations, dispatch, argument typing and clamping, number formats.
#include "mcp/log_tools.h"

#include <string>

#include <gtest/gtest.h>

#include "mcp/log_source_cache.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_test_support.h"
#include "mcp/tool_arguments.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

// Vectors compare in order, so swapping two declarations fails here. DeclarationSchemas relies on
// these positions: tools[2] is filter_log and tools[5] is compare_logs.
TEST(LogTools, DeclaresSevenToolsInOrder) {
    const json& tools = LogTools::declarations();
    std::vector<std::string> names;
    for (const json& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"summarize_log", "search_log", "filter_log", "read_lines",
                                        "list_logs", "compare_logs", "tail_log"}));
    for (const json& tool : tools) {
        SCOPED_TRACE(tool["name"].get<std::string>());
        // The three members are name, inputSchema and description, all read in this loop, so any
        // extra key in a declaration fails.
        EXPECT_EQ(tool.size(), 3u);
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_TRUE(tool["inputSchema"]["required"].is_array());
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
        // contains() has to come before the indexing: operator[] on a const json must not be given
        // a key that is absent, and a tool such as compare_logs need not have a path property.
        bool describesPath = tool["inputSchema"]["properties"].contains("path") &&
                             tool["inputSchema"]["properties"]["path"].contains("description");
        // Comparing two booleans checks both directions: summarize_log must describe its path, and
        // the other tools must not.
        EXPECT_EQ(describesPath, tool["name"] == "summarize_log");
    }
}

TEST(LogTools, DeclarationSchemas) {
    const json& tools = LogTools::declarations();
    // Both sides are parsed JSON, so key order and spacing do not matter, but descriptions,
    // defaults and the order inside "required" must match exactly.
    EXPECT_EQ(tools[1]["inputSchema"], json::parse(R"({
        "type": "object",
        "properties": {
          "path": {"type": "string"},
          "pattern": {"type": "string", "description": "Literal text, or an RE2 regex if regex=true."},
          "regex": {"type": "boolean", "default": false},
          "case_sensitive": {"type": "boolean", "default": false},
          "max_results": {"type": "integer", "description": "Default 100, maximum 1000."},
          "context_lines": {"type": "integer", "description": "Unfiltered lines to include either side of each match, like grep -C. Default 0."}
        },
        "required": ["path", "pattern"]})"));
    // In a raw string the backslashes reach the JSON parser, which turns \" into the plain quotes
    // of the description.
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["levels"], json::parse(R"({
        "type": "array",
        "items": {"type": "string",
                  "enum": ["trace", "debug", "info", "warn", "error", "fatal", "unknown"]},
        "description": "e.g. [\"error\", \"fatal\"]"})"));
    // The whole property is compared, so a description here, like the one search_log gives its
    // max_results, would fail.
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["max_results"],
              json::parse(R"({"type":"integer"})"));
    EXPECT_EQ(tools[4]["inputSchema"]["properties"]["recursive"],
              json::parse(R"({"type":"boolean","default":false})"));
    EXPECT_EQ(tools[5]["inputSchema"]["required"], json::parse(R"(["left_path","right_path"])"));
    EXPECT_EQ(tools[6]["inputSchema"]["required"], json::parse(R"(["path"])"));
}

// Names must match exactly: neither case nor a trailing blank is forgiven, and the message repeats
// the name as it was given.
TEST(LogTools, UnknownNamesAreRefused) {
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    for (const char* name : {"Search_Log", "tail_log ", "", "list_files"}) {
        SCOPED_TRACE(name);
        try {
            tools.call(name, json::object());
            // This records a failure without throwing, so the catch below does not see it and the
            // remaining names are still tried.
            ADD_FAILURE() << "no error";
        } catch (const MCPError& error) {
            EXPECT_EQ(error.code, JSONRPC::ErrorCode::methodNotFound);
            EXPECT_EQ(std::string(error.what()), std::string("unknown tool: ") + name);
        }
    }
}

TEST(LogTools, RequiredPath) {
    test::TempDir tmp;
    std::string file = tmp.write("app.log", "x\n");
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    // A missing, empty, wrongly typed or null path and arguments that are no object at all share
    // one message, so a caller cannot tell them apart by the error.
    for (const char* arguments : {R"({})", R"({"path":""})", R"({"path":5})", R"({"path":null})",
                                  R"({"path":["/x"]})", R"("/x")"}) {
        SCOPED_TRACE(arguments);
        json parsed = json::parse(arguments);
        try {
            tools.requiredPath(ToolArguments(parsed));
            ADD_FAILURE() << "no error";
        } catch (const MCPError& error) {
            EXPECT_EQ(error.code, JSONRPC::ErrorCode::invalidParams);
            EXPECT_STREQ(error.what(), "`path` is required");
        }
    }
    // The "/./" must vanish from the opened log's path. Comparing with `file` works because
    // TempDir makes its own path canonical first.
    json given = {{"path", tmp.path() + "/./app.log"}};
    EXPECT_EQ(tools.requiredPath(ToolArguments(given))->path(), file);
}

// A wrong type and a wrong size are treated differently. Values that are not whole numbers give
// the fallback, so 10.5 gives 100, while whole numbers are clamped to 1..1000, so 5000 gives 1000
// and 0 gives 1.
TEST(ToolArguments, CountsAreTypedAndClamped) {
    struct Case {
        const char* name;
        const char* value;   // JSON text of "n"; null means absent
        std::int64_t count;  // count("n", 100, 1, 1000)
    } cases[] = {
        {"absent", nullptr, 100},
        {"in range", "7", 7},
        {"zero", "0", 1},
        {"negative", "-5", 1},
        {"above maximum", "5000", 1000},
        {"integral double", "10.0", 10},
        {"fraction", "10.5", 100},
        {"string", "\"10\"", 100},
        {"boolean", "true", 100},
        {"null", "null", 100},
        {"2^63, past the signed 64-bit range", "9223372036854775808", 1000},
        {"too large for 64 bits", "18446744073709551615", 1000},
        {"2^64", "18446744073709551616", 1000},
        {"huge double", "1e30", 1000},
        {"1e300", "1e300", 1000},
        {"lowest 64-bit value", "-9223372036854775808", 1},
        {"hugely negative", "-1e30", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json arguments = json::object();
        // The parser stores 7 as unsigned, -5 as signed and whole numbers from 2^64 up as double,
        // so the cases reach each numeric type and the edges where a plain cast to int64 would go
        // wrong.
        if (c.value) arguments["n"] = json::parse(c.value);
        EXPECT_EQ(ToolArguments(arguments).count("n", 100, 1, 1000), c.count);
    }
    // Zero lies inside this range, unlike the one above: -3 stops at 0 and 99 at 10.
    json context = {{"a", -3}, {"b", 99}};
    EXPECT_EQ(ToolArguments(context).count("a", 0, 0, 10), 0);
    EXPECT_EQ(ToolArguments(context).count("b", 0, 0, 10), 10);
}

TEST(ToolArguments, TextsAndFlagsOfTheWrongTypeAreAbsent) {
    json arguments =
        json::parse(R"({"s":"x","empty":"","n":5,"t":true,"f":false,"one":1,"list":["x"]})");
    ToolArguments args(arguments);
    EXPECT_EQ(args.text("s"), "x");
    EXPECT_EQ(args.text("empty"), "");
    // text() keeps an empty string but nonEmptyText() treats it as missing, in line with
    // requiredPath refusing an empty path.
    EXPECT_EQ(args.nonEmptyText("empty"), std::nullopt);
    EXPECT_EQ(args.text("n"), std::nullopt);
    EXPECT_EQ(args.text("list"), std::nullopt);
    EXPECT_EQ(args.text("missing"), std::nullopt);
    // Each stored boolean is paired with the opposite fallback, so returning the fallback by
    // mistake would show.
    EXPECT_TRUE(args.flag("t", false));
    EXPECT_FALSE(args.flag("f", true));
    EXPECT_TRUE(args.flag("one", true));  // 1 is no boolean
    EXPECT_FALSE(args.flag("s", false));

    // Arguments that are not an object behave as if they had no members, rather than throwing.
    json notAnObject = "x";
    EXPECT_EQ(ToolArguments(notAnObject).text("s"), std::nullopt);
}

// Commas separate groups of three digits counted from the right, so 999 has none and 1000 gets the
// first. The last case is the largest 64-bit value, with six commas.
TEST(LogTools, Fmt) {
    struct Case {
        std::uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {1234, "1,234"},
                 {100000, "100,000"},
                 {1234567, "1,234,567"},
                 {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Case& c : cases) EXPECT_EQ(LogTools::fmt(c.value), c.text) << c.value;
}

TEST(LogTools, BytesDescription) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // below 1024 KB before rounding
        {1048576, "1.0 MB"},
        {5690831667ull, "5.3 GB"},
        {1ull << 50, "1024.0 TB"},  // TB is the last unit
    };
    for (const Case& c : cases) EXPECT_EQ(LogTools::bytesDescription(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace ombrix::mcp
