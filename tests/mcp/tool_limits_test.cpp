// What every tool does at the edges of its input: numbers far outside their range, and inputs so
// long that echoing them would pass the size cap.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

// Every test gets its own temporary folder, cache and tool layer from the base fixture, so files
// written by one test are not seen by another.
class ToolLimits : public test::ToolTest {
  protected:
    // The text of a call: its answer, or the message it failed with.
    std::string outcome(const std::string& tool, const json& arguments) {
        // Success and failure both become plain text, which lets one comparison or size check
        // cover either result. Only MCPError is turned into text; another exception escapes and
        // fails the test.
        try {
            return tools.call(tool, arguments).text;
        } catch (const MCPError& error) {
            return error.what();
        }
    }
};

// Each argument is checked by calling the tool twice, once with the huge number and once with the
// bound it should be clamped to, and requiring identical text. No expected answer has to be
// spelled out.
TEST_F(ToolLimits, HugeNumbersAreClampedLikeAnyOutOfRangeCount) {
    // With 1,200 matching lines a limit of 1,000 really leaves some out. The same count appears in
    // the start_line messages expected further down.
    const std::string log =
        tmp.write("hits.log", lines(1200, [](int i) { return "ERROR hit " + std::to_string(i); }));
    const std::string left =
        tmp.write("left.log", lines(80, [](int i) { return "a" + std::to_string(i); }));
    const std::string right =
        tmp.write("right.log", lines(80, [](int i) { return "b" + std::to_string(i); }));
    for (int i = 0; i < 150; ++i) tmp.write("many/f" + std::to_string(i) + ".log", "x\n");
    // `others` holds the arguments that stay fixed, and the one under test is added per call.
    // `highest` and `lowest` are the values that a number above or below the range must behave
    // like.
    struct Case {
        const char* tool;
        const char* argument;
        json others;
        int highest;
        int lowest;
    } cases[] = {
        {"search_log", "max_results", {{"path", log}, {"pattern", "hit"}}, 1000, 1},
        {"search_log", "context_lines", {{"path", log}, {"pattern", "hit 7"}}, 10, 0},
        {"filter_log", "max_results", {{"path", log}, {"levels", {"error"}}}, 1000, 1},
        {"read_lines", "count", {{"path", log}, {"start_line", 1}}, 1000, 1},
        {"tail_log", "count", {{"path", log}}, 1000, 1},
        {"list_logs", "max_results", {{"directory", tmp.path() + "/many"}}, 1000, 1},
        {"compare_logs", "max_results", {{"left_path", left}, {"right_path", right}}, 1000, 1},
    };
    // The numbers are kept as JSON text so that the parser picks their type, as it would for a
    // request. 9223372036854775808 is 2^63, too large for a signed 64-bit integer but not for an
    // unsigned one; 18446744073709551616 is 2^64, fits neither and is parsed as floating point,
    // like the two with exponents.
    struct Value {
        const char* json;
        bool high;
    } values[] = {{"1e300", true},
                  {"9223372036854775808", true},
                  {"18446744073709551616", true},
                  {"-1e30", false}};
    for (const Case& c : cases) {
        for (const Value& v : values) {
            SCOPED_TRACE(std::string(c.tool) + " " + c.argument + " " + v.json);
            // Both are copies of the shared arguments, so the two calls differ in this one
            // argument and the case stays unchanged for the next value.
            json given = c.others, bound = c.others;
            given[c.argument] = json::parse(v.json);
            bound[c.argument] = v.high ? c.highest : c.lowest;
            EXPECT_EQ(outcome(c.tool, given), outcome(c.tool, bound));
        }
    }
    // A start line is not clamped to the last line: one too large is an error that repeats the
    // number, and one below 1 gets the same message as a required argument. The message writes
    // 1e300 as 1e+300, but 2^64 with all its digits.
    struct Start {
        const char* json;
        std::string message;
    } starts[] = {
        {"1e300", "start_line 1e+300 is past the end of the file (1,200 lines)"},
        {"9223372036854775808",
         "start_line 9223372036854775808 is past the end of the file (1,200 lines)"},
        {"18446744073709551616",
         "start_line 18446744073709551616 is past the end of the file (1,200 lines)"},
        {"-1e30", "`start_line` is required and is 1-based"},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.json);
        EXPECT_EQ(outcome("read_lines", {{"path", log}, {"start_line", json::parse(s.json)}}),
                  s.message);
    }
}

TEST_F(ToolLimits, EveryAnswerStaysWithinTheCap) {
    // Wider than the 500-character line cut, so shown lines are shortened. Even then 300 of them
    // come to about 150,000 characters, which keeps the answer cap in play.
    const std::string wide = std::string(1200, 'w');
    const std::string log = tmp.write(
        "wide.log", lines(300, [&](int i) { return "ERROR " + std::to_string(i) + wide; }));
    // The added "v" makes each line differ from the line with the same number in the first log,
    // giving the comparison wide lines to report from both sides.
    const std::string other = tmp.write(
        "other.log", lines(300, [&](int i) { return "ERROR " + std::to_string(i) + "v" + wide; }));
    // A name has at most 244 bytes, within the 255 that common Linux file systems allow. A
    // thousand of them are over 240,000 characters.
    for (int i = 0; i < 1200; ++i)
        tmp.write("names/" + std::to_string(i) + std::string(240, 'n'), "x");
    const std::string huge(100000, 'p');
    std::vector<std::string> manyLevels(100000, "error");
    // `tool` is a string because the last case passes the huge text as the tool name; `name` gives
    // the trace a short label instead.
    struct Case {
        const char* name;
        std::string tool;
        json arguments;
    } cases[] = {
        {"summary of wide lines", "summarize_log", {{"path", log}}},
        {"search blocks with context",
         "search_log",
         {{"path", log}, {"pattern", "ERROR"}, {"context_lines", 10}, {"max_results", 1000}}},
        {"a 100,000-character pattern found nowhere",
         "search_log",
         {{"path", log}, {"pattern", huge}}},
        {"a 100,000-character pattern that is no expression",
         "search_log",
         {{"path", log}, {"pattern", "(" + huge}, {"regex", true}}},
        {"filtered wide lines",
         "filter_log",
         {{"path", log}, {"levels", {"error"}}, {"max_results", 1000}}},
        {"a hundred thousand level names", "filter_log", {{"path", log}, {"levels", manyLevels}}},
        {"a 100,000-character level name", "filter_log", {{"path", log}, {"levels", {huge}}}},
        // Past the cap, and no longer: the engine compiles the whole expression.
        {"a 45,000-character filter pattern",
         "filter_log",
         {{"path", log}, {"levels", {"info"}}, {"pattern", huge.substr(0, 45000)}}},
        {"read wide lines", "read_lines", {{"path", log}, {"start_line", 1}, {"count", 1000}}},
        {"tail of wide lines", "tail_log", {{"path", log}, {"count", 1000}}},
        {"1,200 long names",
         "list_logs",
         {{"directory", tmp.path() + "/names"}, {"max_results", 1000}}},
        {"a 100,000-character name pattern",
         "list_logs",
         {{"directory", tmp.path()}, {"pattern", huge}}},
        {"compared wide lines",
         "compare_logs",
         {{"left_path", log}, {"right_path", other}, {"max_results", 1000}}},
        {"a 100,000-character path", "tail_log", {{"path", huge}}},
        {"a 100,000-character tool name", huge, json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = outcome(c.tool, c.arguments);
        // A failure prints only the first 200 bytes, since the text may be very long.
        EXPECT_LE(characterCount(text), kAnswerCapCharacters) << text.substr(0, 200);
        // An empty or nearly empty text would meet the cap trivially, so some real content is
        // required too.
        EXPECT_GT(text.size(), 40u);
    }
}

// A letter followed by thousands of combining marks is one character of many kilobytes: lines of
// them stay short in characters while each costs what a whole page of text does.
TEST_F(ToolLimits, CharactersOfThousandsOfMarksStillGiveSmallAnswers) {
    // The marks take 60,000 bytes, so a log line below is 60,007 bytes but only 7 characters. Cut
    // to about 2,000 bytes each, 100 lines still pass the 160,000-byte cap while holding under a
    // thousand characters of log text, so it is the byte bound that has to stop the answer.
    std::string marks;
    for (int i = 0; i < 30000; ++i) marks += "\xCC\x81";  // U+0301
    const std::string log =
        tmp.write("marks.log", lines(100, [&](int) { return "ERROR E" + marks; }));
    const std::string other =
        tmp.write("other.log", lines(100, [&](int) { return "ERROR F" + marks; }));
    // Paths of about 800 bytes and 80 characters: names of 120 marks each, two folders deep.
    const std::string name = "E" + marks.substr(0, 240);
    // Each name is 241 bytes: the letter and 120 marks of two bytes, cut at an even offset so that
    // no mark is split.
    const std::string folder = tmp.path() + "/" + name + "/" + name;
    // At about 800 bytes each, 300 paths come to some 240,000 bytes but only about 24,000
    // characters, so again bytes run out first.
    for (int i = 0; i < 300; ++i)
        tmp.write(name + "/" + name + "/" + name + std::to_string(i), "x");
    // For summarize_log the note is its closing section instead of a stop message: the summary
    // must reach the last line of the log within the caps.
    struct Case {
        const char* tool;
        json arguments;
        std::string note;  // how the answer says it stopped
    } cases[] = {
        {"summarize_log", {{"path", log}}, "\nLast line:\n  100: ERROR E"},
        {"search_log",
         {{"path", log}, {"pattern", "error"}, {"context_lines", 10}, {"max_results", 1000}},
         "\n[response size limit reached after "},
        {"filter_log",
         {{"path", log}, {"levels", {"error"}}, {"max_results", 1000}},
         "\n[response size limit reached]\n"},
        {"read_lines",
         {{"path", log}, {"start_line", 1}, {"count", 1000}},
         "\n[response size limit reached at line "},
        {"tail_log", {{"path", log}, {"count", 1000}}, "\n[response size limit reached]\n"},
        {"list_logs",
         {{"directory", folder}, {"max_results", 1000}},
         "\n[response size limit reached]\n"},
        {"compare_logs",
         {{"left_path", log}, {"right_path", other}, {"max_results", 1000}},
         "\n[response size limit reached]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string text = outcome(c.tool, c.arguments);
        EXPECT_LE(text.size(), kAnswerCapBytes);
        EXPECT_LE(characterCount(text), kAnswerCapCharacters);
        // Meeting the caps is not enough: the answer must also tell the reader that it was
        // stopped, or for the summary show its end.
        EXPECT_NE(text.find(c.note), std::string::npos) << text.substr(0, 200);
        std::size_t longest = 0;
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            // `find` gives npos when the last line has no line feed, and the minimum turns that
            // into the end of the text. For "ab\nc" the lines measured are 0 to 2 and 3 to 4; then
            // `start` becomes 5 and the loop ends.
            end = std::min(text.find('\n', start), text.size());
            longest = std::max(longest, end - start);
        }
        // A shown line: its number, its text of at most 2,000 bytes and the cut marker.
        EXPECT_LE(longest, kLineCutBytes + 40);
    }
}

}  // namespace
}  // namespace ombrix::mcp
