/*
 * Tests the context block of a filtered view, a range of source lines shown around an anchor line
 * among the rows the filter keeps, and then the text search over a view's rows. The block tests go
 * through the C functions: a filter is set, its background pass is waited for, and
 * ox_view_expand_context() returns the anchor's row, or -1 if it has none. A view holds one block
 * at a time, so expanding again replaces it. The search tests use LogView directly and compare row
 * numbers, not source lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/view/log_view.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

// All bits set: the result of a search that finds nothing, and also the top of the 64-bit range
// for the overflow test.
constexpr uint64_t kNone = ~uint64_t{0};

// 100 lines; the ERROR filter keeps lines 10 and 40.
std::vector<std::string> hundredLines() {
    std::vector<std::string> lines(100, "INFO fine");
    lines[10] = "ERROR ten";
    lines[40] = "ERROR forty";
    return lines;
}

// Concatenates without sorting or removing duplicates, so callers list the parts in ascending line
// order, as the view shows them. The ranges passed in include both ends: range(17, 23) is seven
// lines.
std::vector<uint64_t> join(std::vector<std::vector<uint64_t>> parts) {
    std::vector<uint64_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Gives its tests a view that has finished filtering to ERROR, with rows 10 and 40. TearDown()
// destroys the view while `src`, a member, is still alive.
class ContextBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        v = ox_view_create(src.get());
        ox_view_set_filters(v, 0x10, nullptr);
        // The pass runs in the background; without the wait a test could see only part of the
        // rows. A timeout here is fatal, so the test body does not run.
        ASSERT_TRUE(waitFiltered(v));
    }
    void TearDown() override { ox_view_destroy(v); }

    FakeHandle src{hundredLines()};
    ox_view* v = nullptr;
};

TEST_F(ContextBlock, ShowsTheLinesAroundALineAndMarksThem) {
    EXPECT_EQ(ox_view_expand_context(v, 20, 3), 4);
    EXPECT_EQ(rowsOf(v), join({{10}, range(17, 23), {40}}));
    for (uint64_t line : {17, 20, 23}) EXPECT_EQ(ox_view_is_context_line(v, line), 1) << line;
    for (uint64_t line : {10, 16, 24, 40}) EXPECT_EQ(ox_view_is_context_line(v, line), 0) << line;
    uint64_t first = 0, last = 0, anchor = 0;
    ASSERT_EQ(ox_view_context_block(v, &first, &last, &anchor), 1);
    EXPECT_EQ(first, 17u);
    EXPECT_EQ(last, 23u);
    EXPECT_EQ(anchor, 20u);
    // A missing out pointer makes the call return 0 although a block exists.
    EXPECT_EQ(ox_view_context_block(v, &first, &last, nullptr), 0);

    // A second block replaces the first.
    EXPECT_EQ(ox_view_expand_context(v, 30, 3), 4);
    EXPECT_EQ(rowsOf(v), join({{10}, range(27, 33), {40}}));
    EXPECT_EQ(ox_view_is_context_line(v, 20), 0);

    ox_view_clear_context(v);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{10, 40}));
    // Marker values show that the call leaves its out parameters alone when there is no block.
    first = last = anchor = 77;
    EXPECT_EQ(ox_view_context_block(v, &first, &last, &anchor), 0);
    EXPECT_EQ(first + last + anchor, 3 * 77u);
    EXPECT_EQ(ox_view_is_context_line(v, 30), 0);
}

// The block is cut to the lines that exist: 5 - 50 stops at 0, and 98 + 3 stops at 99. Lines the
// filter keeps appear once and are not marked as context, even inside the block. Cases need no
// clearing between them, since each expansion replaces the last.
TEST_F(ContextBlock, StaysWithinTheSourceAndAroundFilteredLines) {
    struct Case {
        uint64_t line;
        uint32_t radius;
        int64_t row;
        std::vector<uint64_t> rows;
        std::vector<uint64_t> contextLines;
    } cases[] = {
        {5, 50, 5, join({range(0, 55)}), join({range(0, 9), range(11, 39), range(41, 55)})},
        {0, 3, 0, join({range(0, 3), {10, 40}}), range(0, 3)},
        {98, 3, 5, join({{10, 40}, range(95, 99)}), range(95, 99)},
        {99, 0, 2, {10, 40, 99}, {99}},
        // Overlapping a filtered line: it is shown, but not as context.
        {38, 3, 4, join({{10}, range(35, 41)}), join({range(35, 39), {41}})},
        {11, 1, 1, join({range(10, 12), {40}}), {11, 12}},
        // Around a filtered line with radius 0 nothing is context.
        {40, 0, 1, {10, 40}, {}},
        // A line past the source's end: the block ends at the last line; the line has no row.
        {150, 60, -1, join({{10, 40}, range(90, 99)}), range(90, 99)},
        {150, 3, -1, {10, 40}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + " radius " + std::to_string(c.radius));
        EXPECT_EQ(ox_view_expand_context(v, c.line, c.radius), c.row);
        EXPECT_EQ(rowsOf(v), c.rows);
        std::vector<uint64_t> context;
        for (uint64_t line = 0; line < 100; ++line) {
            if (ox_view_is_context_line(v, line)) context.push_back(line);
        }
        EXPECT_EQ(context, c.contextLines);
    }
}

TEST_F(ContextBlock, FollowsAppendsAndFilterChanges) {
    ASSERT_EQ(ox_view_expand_context(v, 96, 5), 7);
    src.fake->append({"INFO 100", "ERROR 101"});
    // The block keeps its bounds; the kept line is shown, and stays after the block goes.
    EXPECT_EQ(rowsOf(v), join({{10, 40}, range(91, 99), {101}}));
    EXPECT_EQ(ox_view_is_context_line(v, 100), 0);

    // A new filter keeps the block.
    ox_view_set_filters(v, 0x10, "ten|forty");
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), join({{10, 40}, range(91, 99)}));
    ox_view_set_filters(v, 0x10, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    ox_view_clear_context(v);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{10, 40, 101}));

    // Removing the filter removes the block.
    ox_view_expand_context(v, 50, 2);
    // A mask of 0x7f without text means no filter, so there is no pass to wait for and the rows
    // are the source lines again, 100 + 2 of them.
    ox_view_set_filters(v, 0x7f, nullptr);
    uint64_t first, last, anchor;
    EXPECT_EQ(ox_view_context_block(v, &first, &last, &anchor), 0);
    EXPECT_EQ(ox_view_is_context_line(v, 50), 0);
    EXPECT_EQ(ox_view_line_count(v), 102u);
}

// Without a filter every line is already shown, so the row is the line number itself, even for
// 500, which is past the end.
TEST(ContextBlockUnfiltered, ReturnsTheLineAndRecordsNothing) {
    FakeHandle src(hundredLines());
    ox_view* v = ox_view_create(src.get());
    EXPECT_EQ(ox_view_expand_context(v, 20, 3), 20);
    EXPECT_EQ(ox_view_expand_context(v, 500, 3), 500);
    uint64_t first, last, anchor;
    EXPECT_EQ(ox_view_context_block(v, &first, &last, &anchor), 0);
    EXPECT_EQ(ox_view_is_context_line(v, 20), 0);
    ox_view_destroy(v);
}

TEST(ContextBlockHuge, BlocksNearTheEndsOfAHugeSourceReturnAtOnce) {
    // 2^40 lines that exist only as numbers; the filter pass is held before it reads any.
    FakeHandle src;
    constexpr uint64_t kLines = uint64_t{1} << 40;
    src.fake->setVirtualLines(kLines, [](uint64_t) { return std::string("INFO x"); });
    ox_view* v = ox_view_create(src.get());
    src.fake->holdAt(0);
    ox_view_set_filters(v, 0x10, nullptr);
    src.fake->waitUntilHeld(0);

    constexpr uint32_t kRadius = UINT32_MAX;
    // With no filtered rows in front, the anchor's row is its distance from the start of the
    // block, which is the radius.
    EXPECT_EQ(ox_view_expand_context(v, kLines / 2, kRadius), static_cast<int64_t>(kRadius));
    // The radius is widened to 64 bits first; doubled in 32 bits it would wrap.
    EXPECT_EQ(ox_view_line_count(v), 2 * uint64_t{kRadius} + 1);
    EXPECT_EQ(ox_view_is_context_line(v, kLines / 2 + kRadius), 1);

    // Near the top of the 64-bit range the block's end saturates instead of wrapping.
    EXPECT_EQ(ox_view_expand_context(v, kNone - 1, kRadius), -1);
    uint64_t first, last, anchor;
    ASSERT_EQ(ox_view_context_block(v, &first, &last, &anchor), 1);
    // The start lies far beyond the last line, so first is greater than last. Such a block is
    // recorded but holds no rows, hence the count of 0 below.
    EXPECT_EQ(first, kNone - 1 - kRadius);
    EXPECT_EQ(last, kLines - 1);
    EXPECT_EQ(ox_view_line_count(v), 0u);

    EXPECT_EQ(ox_view_expand_context(v, kLines - 1, kRadius), static_cast<int64_t>(kRadius));
    ASSERT_EQ(ox_view_context_block(v, &first, &last, &anchor), 1);
    EXPECT_EQ(last, kLines - 1);
    EXPECT_EQ(ox_view_expand_context(v, 2, kRadius), 2);
    // The held pass is let go before the view is destroyed. It still has 2^40 lines ahead, so the
    // test ends in reasonable time only if destroying the view cuts the pass short.
    src.fake->release(0);
    ox_view_destroy(v);
}

// The two directions treat the starting row differently. findNext() looks at it first, so "alp"
// from 3 gives 3; findPrev() begins with the row before it, so "alp" from 3 gives 0. Both wrap
// around, and a start past the end is accepted. Empty text and a pattern that does not compile
// find nothing.
TEST(ViewFind, FindsTextAndPatternsAroundTheView) {
    FakeHandle src({"alpha one", "beta two", "gamma three", "alphabet", "INFO delta"});
    LogView view(src.fake);
    struct Case {
        const char* text;
        uint64_t from;
        bool regex;
        bool forward;
        uint64_t row;
    } cases[] = {
        {"alp", 1, false, true, 3},      {"alp", 3, false, true, 3},
        {"alp", 4, false, true, 0},      {"beta", 2, false, true, 1},  // wraps around
        {"alp", 3, false, false, 0},     {"alp", 0, false, false, 3},
        {"ALP", 0, false, true, kNone},  // case-sensitive
        {"^g.m", 0, true, true, 2},      {"t(wo|hree)$", 2, true, false, 1},
        {"(", 0, true, true, kNone},     {"", 0, false, true, kNone},
        {"gamma", 99, false, true, 2},   {"delta", 99, false, false, 4},
        {"zzz", 0, false, false, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
        const uint64_t row = c.forward ? view.findNext(c.text, c.from, c.regex)
                                       : view.findPrev(c.text, c.from, c.regex);
        EXPECT_EQ(row, c.row);
    }
    // In a filtered view only the shown rows are searched, by row.
    view.setFilter(std::make_unique<RegexFilter>("a", true, true));
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    EXPECT_EQ(view.findNext("alphabet", 0, false), 3u);
    EXPECT_EQ(view.findNext("beta", 0, false), 1u);
    view.setFilter(std::make_unique<RegexFilter>("^alpha", true, true));
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    EXPECT_EQ(view.findNext("bet", 0, false), 1u);
    // The search wraps from row 0 to row 1 and comes back to row 0 last, so the starting row can
    // still be found.
    EXPECT_EQ(view.findPrev("one", 0, false), 0u);
}

TEST(ViewFind, HandlesLinesOfOneMebibyte) {
    std::string longLine(1 << 20, 'a');
    // The only "c" is the last byte, so a match has to take in the end of the line; a search that
    // stopped early would miss it.
    longLine.back() = 'c';
    FakeHandle src({"short", longLine});
    LogView view(src.fake);
    // A backtracking engine would recurse once per character here.
    EXPECT_EQ(view.findNext("(a|b)*c", 0, true), 1u);
    EXPECT_EQ(view.findPrev("a{3}c$", 0, true), 1u);
}

}  // namespace
}  // namespace ombrix::test
