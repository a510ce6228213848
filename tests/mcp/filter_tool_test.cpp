// filter_log: lines by level and pattern with the file's line numbers, its limits, its argument
// errors, and nothing of a filter left behind for the next call.
#include <string>

#include <gtest/gtest.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

// Runs filter_log through the shared tool fixture on a small log that SetUp writes for each test.
// The helpers take the file from the member `path`, so a test that needs other content assigns
// `path`, and both filter() and expectUnfiltered() follow it.
class FilterLog : public test::ToolTest {
  protected:
    void SetUp() override {
        path = tmp.write("app.log",
                         "INFO start\n"
                         "ERROR timeout talking to db\n"
                         "no level here\n"
                         "FATAL out of memory\n"
                         "error Timeout again\n"
                         "WARN slow\n"
                         "ERROR disk full\n");
    }
    // Takes the arguments by value because it sets `path` in them, replacing one the caller gave;
    // a test of a missing path has to call failure() itself.
    std::string filter(json arguments) {
        arguments["path"] = path;
        return answer("filter_log", arguments);
    }
    // Nothing of a filter stays with the cached log: the next call sees every line.
    void expectUnfiltered() {
        // The total comes from the engine, so the check fits whichever log `path` names. As 1,000
        // lines are asked for, the heading can reach the total only in a log no longer than that.
        const std::string total = std::to_string(ox_line_count(cache.log(path)->source()));
        EXPECT_TRUE(answer("read_lines", {{"path", path}, {"start_line", 1}, {"count", 1000}})
                        .starts_with(path + " lines 1–" + total + " of " + total + ":\n\n"));
    }
    std::string path;
};

TEST_F(FilterLog, ListsTheLinesAtTheLevelsAskedFor) {
    // Case is ignored in the names asked for and in the log, while the heading repeats the names
    // as given.
    EXPECT_EQ(filter({{"levels", {"ERROR", "Fatal"}}}),
              "4 lines at ERROR/Fatal:\n\n  2: ERROR timeout talking to db\n"
              "  4: FATAL out of memory\n  5: error Timeout again\n  7: ERROR disk full\n");
    EXPECT_EQ(filter({{"levels", {"error"}}, {"pattern", "timeout"}}),
              "2 lines at error matching timeout:\n\n  2: ERROR timeout talking to db\n"
              "  5: error Timeout again\n");
    EXPECT_EQ(filter({{"levels", {"unknown"}}}), "1 line at unknown:\n\n  3: no level here\n");
    // The seven levels together take in the whole log, so no line falls outside the set.
    EXPECT_EQ(filter({{"levels", {"trace", "debug", "info", "warn", "error", "fatal", "unknown"}}})
                  .substr(0, 12),
              "7 lines at t");
    expectUnfiltered();
}

TEST_F(FilterLog, NothingMatchingIsAnOrdinaryAnswer) {
    EXPECT_EQ(filter({{"levels", {"ERROR", "Fatal"}}, {"pattern", "nothing like this"}}),
              "No lines at level(s) ERROR, Fatal matching nothing like this in " + path + ".");
    EXPECT_EQ(filter({{"levels", {"debug"}}}), "No lines at level(s) debug in " + path + ".");
    expectUnfiltered();
}

TEST_F(FilterLog, ArgumentErrorsLeaveTheViewAlone) {
    std::string required = "`levels` is required, e.g. [\"error\"]";
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    } cases[] = {
        {"no levels", json::object(), required},
        {"empty levels", {{"levels", json::array()}}, required},
        {"a string", {{"levels", "error"}}, required},
        {"not all strings", {{"levels", {"error", 4}}}, required},
        {"unknown name",
         {{"levels", {"error", "warning", "bogus"}}},
         "unknown level 'warning'; valid levels are trace, debug, info, warn, error, fatal, "
         "unknown"},
        // The engine's message follows the prefix.
        {"invalid pattern",
         {{"levels", {"error"}}, {"pattern", "("}},
         "invalid RE2 regex: missing )"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arguments["path"] = path;
        // The second call runs only if the check fails, to print the whole message.
        EXPECT_TRUE(failure("filter_log", c.arguments).starts_with(c.message))
            << failure("filter_log", c.arguments);
        expectUnfiltered();
    }
    EXPECT_EQ(failure("filter_log", {{"levels", {"error"}}}), "`path` is required");
}

// Checks equality, not a prefix: the message must end in the whole pattern, so `disk|(full` is
// named in full and not just from the bracket on.
TEST_F(FilterLog, ABadPatternIsNamedAsGivenWithRe2sReason) {
    struct Case {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"(", "invalid RE2 regex: missing ): ("},
        {"disk|(full", "invalid RE2 regex: missing ): disk|(full"},
        {"x**", "invalid RE2 regex: bad repetition operator: x**"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            failure("filter_log", {{"path", path}, {"levels", {"error"}}, {"pattern", c.pattern}}),
            c.message);
    }
}

TEST_F(FilterLog, APatternHoldingANulByteFiltersWhole) {
    using namespace std::string_literals;
    path = tmp.write("nul.log", "ERROR a\0b\nERROR a\n"s);
    EXPECT_EQ(filter({{"levels", {"error"}}, {"pattern", "a\0"s}}),
              "1 line at error matching a\\0:\n\n  1: ERROR a\n"s);
}

TEST_F(FilterLog, ShowsAtMostMaxResultsLinesWithinTheCap) {
    path = tmp.write("many.log", lines(1500, [](int i) {
                         return (i % 2 ? "ERROR failure " : "INFO fine ") + std::to_string(i);
                     }));
    std::string text = filter({{"levels", {"error"}}});
    EXPECT_TRUE(
        text.starts_with("750 lines at error, showing the first 100:\n\n"
                         "  1: ERROR failure 1\n  3: ERROR failure 3\n"));
    EXPECT_EQ(test::occurrences(text, ": ERROR"), 100u);
    EXPECT_TRUE(text.ends_with("  199: ERROR failure 199\n\n[650 further lines not shown]\n"));

    path = tmp.write("long.log", lines(200, [](int i) {
                         return "ERROR " + std::to_string(i) + std::string(600, 'x');
                     }));
    text = filter({{"levels", {"error"}}, {"max_results", 1000}});
    // Each line is over 600 characters and is shown cut, so counting the cut marks counts the
    // lines shown.
    std::size_t shown = test::occurrences(text, "… [line truncated]\n");
    EXPECT_LT(shown, 200u);
    // 200 lines fit max_results, yet the size limit left some out: the note counts them.
    EXPECT_TRUE(text.ends_with("… [line truncated]\n\n[response size limit reached]\n\n[" +
                               std::to_string(200 - shown) + " further lines not shown]\n"))
        << text.substr(text.size() - 200);
    expectUnfiltered();
}

TEST_F(FilterLog, Utf16LinesAreShownAsText) {
    std::string utf16 = "\xFE\xFF";  // big endian
    // Puts a zero byte, the high half of a big-endian unit, before each character. The braces
    // matter: in parentheses the same two values would mean zero copies of `c`.
    for (char c : std::string("INFO a\nERROR b\r\nERROR c\n")) utf16 += std::string{'\0', c};
    path = tmp.write("utf16.log", utf16);
    EXPECT_EQ(filter({{"levels", {"error"}}}), "2 lines at error:\n\n  2: ERROR b\n  3: ERROR c\n");
}

TEST_F(FilterLog, OtherToolsSeeTheWholeFileAfterwards) {
    filter({{"levels", {"fatal"}}});
    EXPECT_EQ(answer("read_lines", {{"path", path}, {"start_line", 1}, {"count", 2}}),
              path + " lines 1–2 of 7:\n\n  1: INFO start\n  2: ERROR timeout talking to db\n");
    EXPECT_TRUE(filter({{"levels", {"info"}}}).starts_with("1 line at info:\n\n  1: INFO start\n"));
}

}  // namespace
}  // namespace ombrix::mcp
