/*
 * Checks which lines a filter scan keeps, how many it reports as scanned and how it reacts to null
 * arguments and cancellation, along with the bridge calls for level detection and pattern
 * checking. The central test scans a large generated file and compares the rows with those found
 * by asking the filter about each line's text in turn. The generated file can recompute the text
 * of any of its lines, so that comparison does not depend on the source's own line splitting.
 */
#include "engine/view/filter_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/local_file_source.h"
#include "engine/search/match_result.h"
#include "engine/search/parallel_line_scan.h"
#include "engine/view/filters.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

// Reads the rows through at() in their stored order, so comparing the result also checks the order
// and shows duplicates.
std::vector<uint64_t> linesOf(const MatchResult& set) {
    std::vector<uint64_t> lines;
    for (uint64_t i = 0; i < set.count(); ++i) lines.push_back(set.at(i));
    return lines;
}

// Null and empty text both give 6, the value for text in which no level is found.
TEST(LevelAndPatternCalls, DetectLevelsOfText) {
    EXPECT_EQ(ox_detect_level(nullptr), 6);
    EXPECT_EQ(ox_detect_level(""), 6);
    EXPECT_EQ(ox_detect_level("2024-05-01 12:00:00 [ERROR] x"), 4);
    EXPECT_EQ(ox_detect_level("warning"), 3);
    // The text ends at its NUL.
    EXPECT_EQ(ox_detect_level("INF\0O"), 6);
}

TEST(LevelAndPatternCalls, CheckPatternsIntoShortBuffers) {
    char buf[8];
    // Filled with a non-zero byte so that a missing terminator would show.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ox_regex_is_valid("(", buf, sizeof buf), 0);
    // The message is cut to fit: 8 bytes hold 7 characters, here "missing", and the NUL.
    EXPECT_EQ(std::string(buf), std::string("missing ): (?i)(").substr(0, 7));
    EXPECT_EQ(buf[7], '\0');

    char one[1] = {'x'};
    // A buffer of one byte has room for the terminator alone.
    EXPECT_EQ(ox_regex_is_valid("a{2,1}", one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    // With no buffer, or one of size 0, there is nowhere to put a message, yet the verdict is
    // still returned.
    EXPECT_EQ(ox_regex_is_valid("(", nullptr, 0), 0);
    EXPECT_EQ(ox_regex_is_valid("(", buf, 0), 0);

    char big[64];
    std::memset(big, 'x', sizeof big);
    // An empty or null pattern counts as valid, and a valid pattern leaves an empty message
    // instead of the old buffer contents.
    EXPECT_EQ(ox_regex_is_valid("", big, sizeof big), 1);
    EXPECT_STREQ(big, "");
    EXPECT_EQ(ox_regex_is_valid(nullptr, big, sizeof big), 1);
    EXPECT_EQ(ox_regex_is_valid("err(or|)\\d+", big, sizeof big), 1);
    EXPECT_STREQ(big, "");
    EXPECT_EQ(ox_regex_is_valid("[z-a]", big, sizeof big), 0);
    EXPECT_STREQ(big, "invalid character class range: z-a");
}

TEST(FilterScan, NullArgumentsAndCancellation) {
    FakeSource source({"ERROR a", "INFO b"});
    MatchResult out;
    // A marker row: still finding it after the two calls with a null argument shows that they
    // succeed without touching the result.
    out.addMatch(7);
    // The mask has one bit for each level number: 0x10 is bit 4, the number ox_detect_level gives
    // for an error.
    LevelFilter errors(0x10);
    EXPECT_TRUE(FilterScan::run(&source, nullptr, out, nullptr, nullptr));
    EXPECT_TRUE(FilterScan::run(nullptr, &errors, out, nullptr, nullptr));
    EXPECT_EQ(linesOf(out), (std::vector<uint64_t>{7}));

    auto cancelled = std::make_shared<CancellationToken>();
    cancelled->cancel();
    EXPECT_FALSE(FilterScan::run(&source, &errors, out, cancelled, nullptr));

    int reports = 0;
    uint64_t scanned = 0;
    EXPECT_TRUE(FilterScan::run(
        &source, &errors, out, nullptr, [&](const MatchResult&) { ++reports; }, &scanned));
    // The marker row 7 is gone, so a completed scan's rows do not pile up on what the result held
    // before.
    EXPECT_EQ(linesOf(out), (std::vector<uint64_t>{0}));
    EXPECT_EQ(scanned, 2u);
    EXPECT_EQ(reports, 0);  // line by line, nothing partial is reported
}

// A file of at least 64 MiB of generated lines with CR LF and lone CR line ends among the LFs,
// and after line 300,000 a line of 3 MiB, "disk" only at its end, and an empty line; its last
// line is unterminated. textOf(line) gives each line's whole text.
class LargeFile {
  public:
    static constexpr uint64_t kLongLine = 300001;

    LargeFile() {
        bytes_.reserve(66 << 20);
        // Going to 65 MiB keeps the file above the 64 MiB for which the parallel test asks for a
        // plan.
        while (bytes_.size() < (65u << 20)) {
            const uint64_t line = lines_++;
            bytes_ += textOf(line);
            if (line + 1 == kLongLine) {
                bytes_ += "\n" + longLine() + "\n\n";
                lines_ += 2;
            } else {
                bytes_ += line % 5 == 0 ? "\r\n" : line % 17 == 0 ? "\r" : "\n";
            }
        }
        // Counted although it has no line end, so the scan must include the open last line to
        // reach lines().
        bytes_ += textOf(lines_++);
    }

    const std::string& bytes() const { return bytes_; }
    uint64_t lines() const { return lines_; }

    // Must stay in step with the constructor, as it supplies both the file's contents and the
    // expected text of each line.
    static std::string textOf(uint64_t line) {
        if (line == kLongLine) return longLine();
        if (line == kLongLine + 1) return "";
        return generatedLine(line).text;
    }

  private:
    // The last of the 3,145,728 d's joins "isk" to form the only "disk", so a scan that looked at
    // just the start of a long line would miss it.
    static std::string longLine() { return "ERROR " + std::string(3 << 20, 'd') + "isk"; }

    std::string bytes_;
    uint64_t lines_ = 0;
};

TEST(FilterScan, ParallelScanOfALargeFileEqualsTheLineByLineResult) {
    // A plan of 0 means no parallel scan, and the test would then not exercise what it is meant to
    // compare.
    if (ParallelLineScan::plan(64ull << 20) == 0) GTEST_SKIP() << "one hardware thread";
    TempDir dir;
    const LargeFile large;
    LocalFileSource file;
    ASSERT_TRUE(file.open(dir.write("large.log", large.bytes())));

    LevelFilter errors(0x30);
    RegexFilter disk("disk", true, false);
    RegexFilter noDisk("d.sk", false, false);
    CompositeFilter both(std::make_unique<LevelFilter>(0x30),
                         std::make_unique<RegexFilter>("disk", true, false));
    RegexFilter invalid("(", true, false);  // hides every line, the long and the open one too
    for (IFilter* filter :
         std::initializer_list<IFilter*>{&errors, &disk, &noDisk, &both, &invalid}) {
        SCOPED_TRACE(filter->description());
        MatchResult parallel;
        uint64_t scanned = 0;
        // The scan runs straight after open(), with no startIndexing() call before it, unlike in
        // the next test.
        ASSERT_TRUE(FilterScan::run(&file, filter, parallel, nullptr, nullptr, &scanned));
        EXPECT_EQ(scanned, large.lines());
        // No row can match here, so the check for at least one row below would fail.
        if (filter == &invalid) {
            EXPECT_EQ(parallel.count(), 0u);
            continue;
        }
        // Line for line what testing each line on its own gives.
        uint64_t row = 0;
        for (uint64_t line = 0; line < large.lines(); ++line) {
            if (filter->hidesText(LargeFile::textOf(line))) continue;
            ASSERT_EQ(parallel.at(row), line) << "row " << row;
            ++row;
        }
        // The loop checks only the rows it expects; the count also catches surplus rows after the
        // last of them.
        EXPECT_EQ(parallel.count(), row);
        // Guards against a filter that hides everything, for which the comparison would pass
        // without checking a row.
        EXPECT_GT(row, 0u);
    }
}

TEST(FilterScan, ReportsPartialResultsOfALocalFileAndStopsWhenCancelled) {
    TempDir dir;
    const std::string path = dir.write("some.log", generatedFile(50000));
    LocalFileSource file;
    ASSERT_TRUE(file.open(path));
    file.startIndexing(nullptr, nullptr);
    file.waitForIndex();
    LevelFilter errors(0x10);
    MatchResult out;
    auto token = std::make_shared<CancellationToken>();
    // Cancelled before the scan starts, so the false result does not depend on timing.
    token->cancel();
    EXPECT_FALSE(FilterScan::run(&file, &errors, out, token, nullptr));
    uint64_t scanned = 0;
    ASSERT_TRUE(FilterScan::run(&file, &errors, out, nullptr, nullptr, &scanned));
    EXPECT_EQ(scanned, 50000u);
    // The result object was already passed to the cancelled scan, so this also shows that nothing
    // from that run remains among the rows.
    EXPECT_EQ(linesOf(out), expectedRows(50000, 0x10, false));
}

}  // namespace
}  // namespace ombrix::test
