// compare_logs: identical files, the changed rows and their numbers, the limits on what is shown,
// the memory refusal and the argument errors.
#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/bridge/engine_bridge.h"
#include "engine/resident_memory.h"
#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes two small logs into a temporary folder, calls the compare_logs tool on them and checks
// the answer, mostly as one exact string. compare() makes the files and the call, and header()
// gives the opening that such an answer must have, so a test spells out only what follows it. The
// later tests turn to memory: they hold the engine's estimate against the tool's description, then
// check that the budget is kept both before and during reading. The last test covers bad arguments
// and paths outside the allowed folders.
class CompareLogs : public test::ToolTest {
  protected:
    // The file names are the same on each call, which is what lets header() fit the answer
    // whatever the contents are.
    std::string compare(const std::string& left, const std::string& right, json extra = {}) {
        json arguments = {{"left_path", tmp.write("left.log", left)},
                          {"right_path", tmp.write("right.log", right)}};
        // The default `extra` is a JSON null, not an empty object, and update() throws on a null,
        // so it is merged only when a test passed options such as max_results.
        if (extra.is_object()) arguments.update(extra);
        return answer("compare_logs", arguments);
    }
    std::string header() const {
        return "Comparing:\n  left  " + tmp.path() + "/left.log\n  right " + tmp.path() +
               "/right.log\n\n";
    }
};

TEST_F(CompareLogs, IdenticalFiles) {
    // 1,234 lines are enough to need a thousands separator; the cases below cover the plural for
    // zero and the singular for one.
    std::string same = lines(1234, [](int i) { return "line " + std::to_string(i); });
    EXPECT_EQ(compare(same, same), header() + "The files are identical (1,234 lines).\n");
    EXPECT_EQ(compare("", ""), header() + "The files are identical (0 lines).\n");
    EXPECT_EQ(compare("one\n", "one\n"), header() + "The files are identical (1 line).\n");
}

TEST_F(CompareLogs, ShowsChangedRowsWithTheirLineNumbers) {
    EXPECT_EQ(compare("a\nb\nc\n", "a\nb\nc\nd\ne\nf\n"),
              header() + "3 added, 0 removed, 0 modified across 1 change region(s).\n\n" +
                  "  + 4: d\n  + 5: e\n  + 6: f\n");
    // A removed empty line counts as shown without printing anything.
    EXPECT_EQ(compare("start\n\nend\n", "start\nend\n"),
              header() + "0 added, 1 removed, 0 modified across 1 change region(s).\n\n");
    // Line ends and the byte-order mark are not part of the text.
    EXPECT_EQ(compare("\xEF\xBB\xBF"
                      "alpha\r\nsame\r\n",
                      "\xEF\xBB\xBF"
                      "beta\r\nsame\r\n"),
              header() + "0 added, 0 removed, 1 modified across 1 change region(s).\n\n" +
                  "  - 1: alpha\n  + 1: beta\n");
    // A lone CR ends a line, as it does for every other tool: the change is on line 4.
    EXPECT_EQ(compare("one\rtwo\nthree\nERROR four\n", "one\rtwo\nthree\nERROR FOUR\n"),
              header() + "0 added, 0 removed, 1 modified across 1 change region(s).\n\n" +
                  "  - 4: ERROR four\n  + 4: ERROR FOUR\n");
}

// A byte-order mark is not shown as part of a line, so lines that differ only by one would read
// the same: the answer says that the mark, or the encoding, is what differs.
TEST_F(CompareLogs, SaysWhenTheFilesDifferInEncodingOrByteOrderMark) {
    // Puts a zero byte after each character, so "a" becomes 61 00, behind the little-endian mark
    // FF FE. The braces build a two-character string, which keeps the zero; appending a C string
    // would stop at it. Only ASCII input gives valid text this way.
    auto utf16le = [](const std::string& ascii) {
        std::string bytes = "\xFF\xFE";
        for (char c : ascii) bytes += std::string{c, '\0'};
        return bytes;
    };
    // The same with the bytes of each pair swapped: "a" becomes 00 61, behind the mark FE FF.
    auto utf16be = [](const std::string& ascii) {
        std::string bytes = "\xFE\xFF";
        for (char c : ascii) bytes += std::string{'\0', c};
        return bytes;
    };
    const std::string mark = "\xEF\xBB\xBF";
    const std::string text = "alpha\nbeta\n";
    const std::string utf8Marked = "UTF-8 with a byte-order mark";
    const std::string utf8 = "UTF-8 without a byte-order mark";
    const std::string le = "UTF-16LE with a byte-order mark";
    struct Case {
        const char* name;
        std::string left, right;
        std::string answer;  // after the header
    } cases[] = {
        {"UTF-16LE against its UTF-8 copy", utf16le(text), text,
         "The files hold the same lines (2 lines) and differ only in encoding: the left file is " +
             le + ", the right file is " + utf8 + ".\n"},
        {"UTF-8 with and without a mark", mark + text, text,
         "The files hold the same lines (2 lines) and differ only in the byte-order mark: the left "
         "file is " +
             utf8Marked + ", the right file is " + utf8 + ".\n"},
        {"UTF-8 without and with a mark", text, mark + text,
         "The files hold the same lines (2 lines) and differ only in the byte-order mark: the left "
         "file is " +
             utf8 + ", the right file is " + utf8Marked + ".\n"},
        {"both marked, in two encodings", utf16le(text), mark + text,
         "The files hold the same lines (2 lines) and differ only in encoding: the left file is " +
             le + ", the right file is " + utf8Marked + ".\n"},
        {"UTF-16LE against UTF-16BE", utf16le(text), utf16be(text),
         "The files hold the same lines (2 lines) and differ only in encoding: the left file is " +
             le + ", the right file is UTF-16BE with a byte-order mark.\n"},
        {"the same encoding", utf16le(text), utf16le(text), "The files are identical (2 lines).\n"},
        {"a mark and another change", mark + text, "alpha\ngamma\n",
         "0 added, 0 removed, 2 modified across 1 change region(s).\nThe files also differ in the "
         "byte-order mark: the left file is " +
             utf8Marked + ", the right file is " + utf8 +
             ".\n\n  - 1: alpha\n  + 1: alpha\n    (the same text: only the byte-order mark "
             "differs)\n  - 2: beta\n  + 2: gamma\n"},
        {"another change, both marked", utf16le(text), mark + "alpha\ngamma\n",
         "0 added, 0 removed, 1 modified across 1 change region(s).\nThe files also differ in "
         "encoding: the left file is " +
             le + ", the right file is " + utf8Marked + ".\n\n  - 2: beta\n  + 2: gamma\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(c.left, c.right), header() + c.answer);
    }
}

TEST_F(CompareLogs, ShowsAtMostMaxResultsRows) {
    // lines() numbers from 1, so the even lines differ and an equal line stands between each two
    // of them. 160 lines therefore give 80 changes in 80 separate regions.
    auto left = lines(160, [](int i) { return (i % 2 ? "same " : "old ") + std::to_string(i); });
    auto right = lines(160, [](int i) { return (i % 2 ? "same " : "new ") + std::to_string(i); });
    std::string text = compare(left, right);
    EXPECT_TRUE(text.starts_with(header() + "0 added, 0 removed, 80 modified across 80 change " +
                                 "region(s).\n\n  - 2: old 2\n  + 2: new 2\n  - 4: old 4\n"))
        << text;
    EXPECT_EQ(test::occurrences(text, "  - "), 50u);
    EXPECT_TRUE(text.ends_with("  + 100: new 100\n\n[showing 50 of 80 changes]\n")) << text;

    // A limit of 0 acts as 1: one change is still shown, rather than none or all of them.
    EXPECT_EQ(test::occurrences(compare(left, right, {{"max_results", 0}}), "  + "), 1u);
}

TEST_F(CompareLogs, LongLinesAreCutAndTheAnswerIsCapped) {
    // 600 characters pass the 500 kept of a line, so the answer must hold exactly 500 of them and
    // then the marker.
    std::string longOld(600, 'o'), longNew(600, 'n');
    std::string text = compare(longOld + "\n", longNew + "\n");
    EXPECT_NE(text.find("  - 1: " + std::string(500, 'o') + "… [line truncated]\n"),
              std::string::npos);

    // With 200 changes and a limit of 1,000, the row limit cannot be what stops the output. Two
    // cut lines of about 500 characters for each change would come to some 200,000 characters, so
    // the cap on the whole answer has to end it first.
    auto left = lines(200, [&](int i) { return std::to_string(i) + longOld; });
    auto right = lines(200, [&](int i) { return std::to_string(i) + longNew; });
    text = compare(left, right, {{"max_results", 1000}});
    // The number that fits is counted from the answer instead of being fixed here, and the closing
    // line must then report that same number.
    std::size_t shown = test::occurrences(text, "  - ");
    EXPECT_LT(shown, 200u);
    EXPECT_TRUE(text.ends_with("\n[response size limit reached]\n\n[showing " +
                               std::to_string(shown) + " of 200 changes]\n"))
        << text.substr(text.size() - 200);
}

// An assistant trusts the declaration to tell which comparisons fit: it says what the engine
// estimates, and the estimates of files with no line ends and of files of line ends alone keep to
// it.
TEST_F(CompareLogs, TheDescriptionSaysWhatTheMemoryEstimateIs) {
    // Stays empty if no declaration is named compare_logs, and the search below then fails.
    std::string description;
    for (const json& tool : LogTools::declarations()) {
        if (tool["name"] == "compare_logs") description = tool["description"];
    }
    EXPECT_NE(description.find("needs about their combined size, plus about 26 bytes per line and "
                               "up to 130 MB of working space"),
              std::string::npos)
        << description;
    // The estimate is compared in units of 2^20 bytes, while the 130 MB of working space is taken
    // as decimal, 130,000,000 bytes.
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::uint64_t kWorkingSpace = 130000000;
    struct Case {
        const char* name;
        std::uint64_t bytes;  // of each file
        bool lineEnds;        // every byte a line end, else no line end at all
    } cases[] = {
        {"two sparse files of 512 MiB", 512 * kMiB, false},
        {"two files of 1,000 lines", 1000, true},
        {"two files of 2,000,000 lines", 2000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string left = tmp.write("left.log", c.lineEnds ? std::string(c.bytes, '\n') : "");
        std::string right = tmp.write("right.log", c.lineEnds ? std::string(c.bytes, '\n') : "");
        // resize_file() extends the empty files with zero bytes, which take no disk space where
        // the file system supports sparse files. Zeros hold no line end, so each file counts as a
        // single line.
        if (!c.lineEnds) {
            fs::resize_file(left, c.bytes);
            fs::resize_file(right, c.bytes);
        }
        // Both files together: one line for each byte when the bytes are line ends, otherwise one
        // line per file.
        const std::uint64_t lines = c.lineEnds ? 2 * c.bytes : 2;
        const std::uint64_t stated = 2 * c.bytes + 26 * lines;
        const std::uint64_t estimate = ox_diff_estimated_memory_mb(left.c_str(), right.c_str());
        // The estimate must lie between the stated size without working space and the same size
        // with all of it. For 2,000,000 line ends in each file, 4,000,000 bytes plus 26 ×
        // 4,000,000 make 108,000,000, so the range is 102 to 227. The division rounds down, and
        // the 1 added to the upper bound leaves room for an estimate that rounds up.
        EXPECT_GE(estimate, stated / kMiB);
        EXPECT_LE(estimate, (stated + kWorkingSpace) / kMiB + 1);
    }
}

TEST_F(CompareLogs, RefusesFilesThatWouldNotFitInMemory) {
    // Sparse files of half the budget each, whose text alone is more than the budget, make an
    // estimate above it without using the disk; the refusal comes before either file is read.
    const std::uint64_t budget = ox_diff_memory_budget_mb();
    // The shift turns the budget's units into bytes. Adding 1 after halving keeps the sum above
    // the budget for odd values too: a budget of 5 gives 3 + 3 = 6.
    const std::uint64_t bytes = (budget / 2 + 1) << 20;
    std::string left = tmp.write("big-left.log", ""), right = tmp.write("big-right.log", "");
    fs::resize_file(left, bytes);
    fs::resize_file(right, bytes);
    // Asked of the engine for the same two files, since the refusal has to quote this very number.
    std::string estimate = std::to_string(ox_diff_estimated_memory_mb(left.c_str(), right.c_str()));
    EXPECT_EQ(failure("compare_logs", {{"left_path", left}, {"right_path", right}}),
              "comparing these files would need about " + estimate + " MB of memory, over the " +
                  std::to_string(budget) +
                  " MB limit. Comparing reads both files into memory, unlike the other tools "
                  "which map them. Narrow the files with filter_log and compare the exported "
                  "results, or use search_log on each file separately.");
}

// The estimate judges a large file from samples of it; a file built with text where the samples
// fall and line ends everywhere else passes it as small. The budget holds while the files are
// read, and the refusal is the estimate's.
TEST_F(CompareLogs, KeepsToTheBudgetWhileItReadsTheFiles) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::string left =
        tmp.write("crafted.log", ombrix::test::builtForTheSamples(16 * kMiB, false, 'x', '\n'));
    const std::string right = tmp.write("one-line.log", "x\n");
    // Set just above the estimate made from the samples, so the check before reading lets the
    // files pass and the refusal has to come from reading them.
    const std::uint64_t budget = ox_diff_estimated_memory_mb(left.c_str(), right.c_str()) + 4;
    // Holds the test budget for the rest of this scope. The destructor clears it even when the
    // ASSERT below returns early, so the tests that follow do not run with this small budget.
    struct Budget {
        explicit Budget(std::uint64_t mb) { setCompareBudgetForTest(mb); }
        ~Budget() { setCompareBudgetForTest(std::nullopt); }
    } held(budget);

    // Created before the call, and its growth is read straight after it, so that the work of the
    // regular expression below is not counted as the comparison's memory.
    ombrix::test::ResidentPeak peak;
    const std::string message =
        failure("compare_logs", {{"left_path", left}, {"right_path", right}});
    const std::uint64_t growth = peak.peakGrowth();
    std::smatch match;
    // The needed size is not known beforehand, so it is captured from the message while the budget
    // is matched literally. This has to be an ASSERT, because match[1] is read below and holds
    // nothing without a match.
    ASSERT_TRUE(std::regex_match(
        message, match,
        std::regex("comparing these files would need about ([0-9]+) MB of memory, over the " +
                   std::to_string(budget) +
                   " MB limit\\. Comparing reads both files into memory, unlike the other "
                   "tools which map them\\. Narrow the files with filter_log and compare the "
                   "exported results, or use search_log on each file separately\\.")))
        << message;
    // Fifteen million lines at 26 bytes each.
    EXPECT_GT(std::stoull(match[1]), 300u);
    // Leaves 8 MiB beyond the budget, then scales the sum by the factor the test support sets for
    // resident memory.
    EXPECT_LE(growth, (budget + 8) * kMiB * ombrix::test::kResidentMemoryFactor)
        << "peak " << growth / kMiB << " MiB over a budget of " << budget << " MiB";
}

TEST_F(CompareLogs, Refusals) {
    std::string file = tmp.write("a.log", "x\n");
    std::string missing = tmp.path() + "/none.log";
    std::string fifo = tmp.path() + "/fifo";
    // Stops the test if the FIFO cannot be made, since its row would otherwise meet a missing
    // file. Opening a FIFO for reading normally waits for a writer, so a tool that opened it
    // before checking its type could hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string required = "`left_path` and `right_path` are both required";
    // When both paths are missing, as in the row "left does not exist", the message must name the
    // left one. An empty path and one that is not a string get the same message as an absent path.
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    } cases[] = {
        {"no arguments", json::object(), required},
        {"right missing", {{"left_path", file}}, required},
        {"left empty", {{"left_path", ""}, {"right_path", file}}, required},
        {"right not a string", {{"left_path", file}, {"right_path", 3}}, required},
        {"left does not exist",
         {{"left_path", missing}, {"right_path", missing + "2"}},
         "no such file: " + missing},
        {"right does not exist",
         {{"left_path", file}, {"right_path", missing}},
         "no such file: " + missing},
        {"a directory on the left",
         {{"left_path", tmp.path()}, {"right_path", file}},
         tmp.path() + " is a directory, not a log file"},
        {"a FIFO on the right",
         {{"left_path", file}, {"right_path", fifo}},
         fifo + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure("compare_logs", c.arguments), c.message);
    }

    // Only "inside" is allowed, and a.log lies next to it, so an existing, readable file is
    // refused for its place alone.
    LogSourceCache restricted(8, {tmp.path() + "/inside"});
    LogTools limited(restricted);
    // failure() has no parameter for another LogTools, so the error is caught by hand. ADD_FAILURE
    // keeps the test from passing when the call returns normally, and an exception of another type
    // escapes the handler and fails the test as well.
    try {
        limited.call("compare_logs", {{"left_path", file}, {"right_path", file}});
        ADD_FAILURE() << "no error";
    } catch (const MCPError& error) {
        EXPECT_EQ(std::string(error.what()),
                  file + " is outside the directories this server is allowed to read");
    }
}

}  // namespace
}  // namespace ombrix::mcp
