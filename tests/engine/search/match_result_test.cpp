/*
 * Checks MatchResult, a set of line numbers stored either as a plain list or as ranges with prefix
 * counts, which hold the number of lines before each range. Lines arrive through appending calls
 * or sorted inserts, and the tests look at which form results and whether the answers stay the
 * same in both. shape() makes the storage visible as text, rangesOf() builds a set that is in
 * range form however short its runs are, and expectSameAs() compares the reading operations with a
 * std::set. The last test mixes the producers at random against such a model.
 */
#include "engine/search/match_result.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace ombrix {
namespace {

constexpr uint64_t kNone = MatchResult::kNone;

// Renders the set's storage: "L[1,2,3]" in list form, "R[1-4,9-9]" in range form.
std::string shape(const MatchResult& m) {
    std::string s;
    if (m.isRangeForm()) {
        s = "R[";
        for (const LineRange& r : m.ranges()) {
            s += std::to_string(r.first) + "-" + std::to_string(r.last) + ",";
        }
    } else {
        s = "L[";
        for (uint64_t l : m.lines()) s += std::to_string(l) + ",";
    }
    // An empty set leaves "L[" or "R[" here, so nothing is popped and it renders as "L[]" or
    // "R[]".
    if (s.back() == ',') s.pop_back();
    return s + "]";
}

// A short run added to an empty set would stay a list, so compress() forces the range form after
// the first run, and later runs are then appended as ranges.
MatchResult rangesOf(std::initializer_list<LineRange> ranges) {
    MatchResult m;
    for (const LineRange& r : ranges) {
        m.addRange(r.first, r.last);
        m.compress();
    }
    m.finalize();
    return m;
}

// Every reading operation agrees with a std::set holding the same lines.
void expectSameAs(const MatchResult& m, const std::set<uint64_t>& model) {
    // ASSERT macros return from this helper only. A caller that must stop as well wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(m.count(), model.size());
    uint64_t i = 0;
    for (uint64_t line : model) {
        ASSERT_EQ(m.at(i), line) << "at " << i;
        ASSERT_EQ(m.indexOf(line), static_cast<int64_t>(i)) << "indexOf " << line;
        ASSERT_TRUE(m.contains(line)) << line;
        // line + 1 is probed only where the model has a gap, which tests the first line after each
        // run, where an end that is off by one would show.
        if (!model.count(line + 1)) {
            ASSERT_FALSE(m.contains(line + 1)) << line + 1;
            ASSERT_EQ(m.indexOf(line + 1), -1) << line + 1;
        }
        ++i;
    }
    EXPECT_EQ(m.at(model.size()), kNone);
    // The test for a first line above 0 keeps the subtraction from wrapping to the largest
    // uint64_t.
    if (!model.empty() && *model.begin() > 0) {
        EXPECT_FALSE(m.contains(*model.begin() - 1));
    }
}

TEST(MatchResult, ListSwitchesToRangesAfterTheLimit) {
    MatchResult m;
    for (uint64_t l = 0; l < MatchResult::kListLimit; ++l) m.addMatch(l);
    EXPECT_FALSE(m.isRangeForm());
    EXPECT_EQ(m.count(), 100000u);
    m.addMatch(100000);  // the 100,001st line
    EXPECT_EQ(shape(m), "R[0-100000]");
    EXPECT_EQ(m.prefixCounts(), MatchResult::LineList{0});
    EXPECT_EQ(m.count(), 100001u);
}

TEST(MatchResult, RangeFormIsAppendOnly) {
    MatchResult m = rangesOf({{10, 20}, {30, 40}});
    // Both ranges hold 11 lines, so the prefix counts are 0 and 11. They count only what lies
    // before a range, which is why lengthening the last range leaves them as they are.
    const MatchResult::LineList prefix = m.prefixCounts();
    m.addMatch(40);  // equal to the last range's end
    m.addMatch(5);   // below it
    EXPECT_EQ(shape(m), "R[10-20,30-40]");
    m.addMatch(41);  // last + 1 extends the last range, prefix counts unchanged
    EXPECT_EQ(shape(m), "R[10-20,30-41]");
    EXPECT_EQ(m.prefixCounts(), prefix);
    EXPECT_EQ(m.count(), 23u);
    m.addMatch(50);  // a gap starts a new range and keeps the prefix counts complete
    // The last range is now 30-41 with 12 lines, so the new range has 11 + 12 = 23 lines before
    // it, and index 23 is its first line.
    EXPECT_EQ(m.prefixCounts(), (MatchResult::LineList{0, 11, 23}));
    EXPECT_EQ(m.at(23), 50u);
}

TEST(MatchResult, AddRangeChoosesItsForm) {
    struct Case {
        const char* name;
        std::vector<uint64_t> before;
        uint64_t first, last;
        const char* expected;
    } cases[] = {
        {"short run into empty set stays a list", {}, 5, 8, "L[5,6,7,8]"},
        // A long run goes straight to ranges even into an empty set, so a search in which
        // every line matches never holds one entry per line.
        {"long run into empty set", {}, 0, 20000, "R[0-20000]"},
        {"run of exactly 10,001 lines", {}, 0, 10000, "R[0-10000]"},
        {"run of 10,000 lines stays a list", {}, 0, 9999, ""},
        {"long run after a gap", {3}, 10, 20010, "R[3-3,10-20010]"},
        {"long run touching the list", {9}, 10, 20010, "R[9-20010]"},
        {"short run touching the list", {9}, 10, 11, "L[9,10,11]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchResult m;
        for (uint64_t l : c.before) m.addMatch(l);
        m.addRange(c.first, c.last);
        m.finalize();
        // An empty expectation skips the comparison of a long rendered list. The form and the
        // contents are still checked below.
        if (*c.expected) {
            EXPECT_EQ(shape(m), c.expected);
        }
        std::set<uint64_t> model(c.before.begin(), c.before.end());
        for (uint64_t l = c.first; l <= c.last; ++l) model.insert(l);
        // The difference is one less than the number of lines: 0 to 10000 holds 10,001 lines and
        // gives 10000, which is enough for ranges, while 0 to 9999 gives 9999 and stays a list.
        EXPECT_EQ(m.isRangeForm(), c.last - c.first >= MatchResult::kLongRun);
        expectSameAs(m, model);
    }
}

TEST(MatchResult, ShortRunsOverflowingTheListSwitchToRanges) {
    MatchResult m;
    // Each run has 10,000 lines, too few to choose ranges by itself. Ten of them fill the list to
    // its limit of 100,000 and the eleventh forces the switch. Index 10000 is then the first line
    // of the second run, 20000.
    for (uint64_t k = 0; k < 11; ++k) m.addRange(k * 20000, k * 20000 + 9999);
    EXPECT_TRUE(m.isRangeForm());
    m.finalize();
    EXPECT_EQ(m.ranges().size(), 11u);
    EXPECT_EQ(m.count(), 110000u);
    EXPECT_EQ(m.at(10000), 20000u);
}

TEST(MatchResult, FinalizeSortsAndMerges) {
    MatchResult list;
    // The lines come unsorted and 5 comes twice. finalize() has to sort and to drop the repeat.
    for (uint64_t l : {5, 3, 5, 4}) list.addMatch(l);
    list.finalize();
    EXPECT_EQ(shape(list), "L[3,4,5]");

    MatchResult ranges = rangesOf({{1, 4}});
    ranges.addRange(20, 22);
    ranges.addRange(5, 9);  // out of order: finalize sorts before merging
    ranges.finalize();
    EXPECT_EQ(shape(ranges), "R[1-9,20-22]");
    EXPECT_EQ(ranges.prefixCounts(), (MatchResult::LineList{0, 9}));
    ranges.addRange(24, 30);  // in order: already final
    ranges.finalize();
    EXPECT_EQ(shape(ranges), "R[1-9,20-22,24-30]");
    EXPECT_EQ(ranges.prefixCounts(), (MatchResult::LineList{0, 9, 12}));
}

TEST(MatchResult, CompressKeepsDuplicatesInOneRange) {
    MatchResult m;
    // compress() is called without finalize(), so it has to cope with an unsorted list. The second
    // 4 must neither start another range nor be counted.
    for (uint64_t l : {7, 3, 4, 4, 9, 8}) m.addMatch(l);
    m.compress();
    EXPECT_EQ(shape(m), "R[3-4,7-9]");
    EXPECT_EQ(m.count(), 5u);
}

TEST(MatchResult, InsertRangeSortedIntoRanges) {
    struct Case {
        const char* name;
        std::initializer_list<LineRange> before;
        uint64_t first, last;
        const char* expected;
    } cases[] = {
        {"reversed range does nothing", {{1, 4}}, 7, 3, "R[1-4]"},
        // 5..7 touches 1-4, but line 8 is in neither, so 9-12 stays apart.
        {"joins the left neighbour only", {{1, 4}, {9, 12}}, 5, 7, "R[1-7,9-12]"},
        {"appends after the last", {{1, 4}}, 20, 25, "R[1-4,20-25]"},
        {"inserts before the first", {{10, 12}}, 1, 5, "R[1-5,10-12]"},
        {"inserts between", {{1, 2}, {20, 22}}, 10, 11, "R[1-2,10-11,20-22]"},
        {"absorbs several", {{1, 2}, {5, 6}, {9, 10}, {30, 31}}, 3, 12, "R[1-12,30-31]"},
        {"inside an existing range", {{1, 10}}, 3, 4, "R[1-10]"},
        {"widens to the left", {{5, 10}}, 2, 6, "R[2-10]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The set starts in range form, so these cases cover the merging of ranges. In "absorbs
        // several", 3-12 touches 1-2 on the left and covers 5-6 and 9-10, which leaves 1-12, while
        // 30-31 is out of reach.
        MatchResult m = rangesOf(c.before);
        m.insertRangeSorted(c.first, c.last);
        EXPECT_EQ(shape(m), c.expected);
        std::set<uint64_t> model;
        for (const LineRange& r : c.before) {
            for (uint64_t l = r.first; l <= r.last; ++l) model.insert(l);
        }
        for (uint64_t l = c.first; l <= c.last && c.first <= c.last; ++l) model.insert(l);
        expectSameAs(m, model);
    }
}

TEST(MatchResult, InsertRangeSortedMergesTouchingNeighbours) {
    MatchResult m = rangesOf({{1, 4}, {9, 12}});
    // 5-8 closes the gap exactly, touching 4 on one side and 9 on the other. Three pieces become
    // one range, and its single prefix count is 0.
    m.insertRangeSorted(5, 8);
    EXPECT_EQ(shape(m), "R[1-12]");
    EXPECT_EQ(m.prefixCounts(), MatchResult::LineList{0});
}

TEST(MatchResult, InsertRangeSortedIntoList) {
    MatchResult m;
    for (uint64_t l : {1, 5, 6, 20}) m.addMatch(l);
    m.finalize();
    m.insertRangeSorted(4, 8);
    EXPECT_EQ(shape(m), "L[1,4,5,6,7,8,20]");

    // Past the list limit the set holds the union in range form.
    MatchResult big;
    for (uint64_t l = 0; l < 50000; ++l) big.addMatch(l * 2);
    big.finalize();
    big.insertRangeSorted(150000, 210000);
    EXPECT_TRUE(big.isRangeForm());
    EXPECT_EQ(big.count(), 50000u + 60001u);
    EXPECT_EQ(big.at(50000), 150000u);
    EXPECT_EQ(big.indexOf(99998), 49999);
    EXPECT_EQ(big.indexOf(99999), -1);
}

TEST(MatchResult, AppendShiftsAndDropFromCuts) {
    MatchResult chunk1;
    for (uint64_t l : {0, 2, 3}) chunk1.addMatch(l);
    chunk1.finalize();
    MatchResult chunk2 = rangesOf({{1, 20000}, {20005, 20005}});
    MatchResult merged;
    merged.append(chunk1);
    // The second chunk's lines are shifted by 10: 1-20000 becomes 11-20010 and 20005 becomes
    // 20015. This is how a chunk that counts its lines from 0 gets their numbers in the whole
    // file.
    merged.append(chunk2, 10);
    merged.finalize();
    EXPECT_EQ(shape(merged), "R[0-0,2-3,11-20010,20015-20015]");
    std::set<uint64_t> model{0, 2, 3, 20015};
    for (uint64_t l = 11; l <= 20010; ++l) model.insert(l);
    expectSameAs(merged, model);

    struct Case {
        const char* name;
        uint64_t from;
    } cases[] = {{"past the end", 30000},  {"the last line", 20015}, {"inside a range", 500},
                 {"on a range start", 11}, {"between ranges", 5},    {"everything", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool ranged : {true, false}) {
            MatchResult m;
            std::set<uint64_t> kept;
            for (uint64_t l : model) {
                if (!ranged && l > 2000) break;
                m.addMatch(l);
                if (l < c.from) kept.insert(l);
            }
            if (ranged) m.compress();
            m.finalize();
            ASSERT_EQ(m.isRangeForm(), ranged);
            m.dropFrom(c.from);
            expectSameAs(m, kept);
            // 40000 lies above every line kept, so it must land at index kept.size(), even where
            // the cut emptied the set and that index is 0.
            m.addMatch(40000);  // still appendable
            EXPECT_EQ(m.at(kept.size()), 40000u);
        }
    }
}

TEST(MatchResult, ReplaceSpanKeepsTheLinesAroundIt) {
    struct Case {
        const char* name;
        uint64_t first;
        uint64_t end;
        std::vector<uint64_t> lines;
    } cases[] = {
        {"a line dropped", 20015, 20016, {}},
        {"a line added past the end", 30000, 30001, {30000}},
        {"inside a range", 100, 200, {150}},
        {"across ranges, lines after it kept", 2, 20012, {4, 11}},
    };
    std::set<uint64_t> model{0, 2, 3, 20015};
    for (uint64_t l = 11; l <= 20010; ++l) model.insert(l);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool ranged : {true, false}) {
            MatchResult m;
            std::set<uint64_t> want;
            for (uint64_t l : model) {
                // The list copy leaves out 2001 to 19999 but keeps the lines from 20000 on, so
                // spans near the end still have lines to replace and lines after them to keep.
                if (!ranged && l > 2000 && l < 20000) continue;
                m.addMatch(l);
                if (l < c.first || l >= c.end) want.insert(l);
            }
            want.insert(c.lines.begin(), c.lines.end());
            if (ranged) m.compress();
            m.finalize();
            m.replaceSpan(c.first, c.end, c.lines);
            expectSameAs(m, want);
        }
    }
}

TEST(MatchResult, SortedBatchesChooseTheirForm) {
    std::vector<uint64_t> batch(MatchResult::kListLimit);
    for (size_t i = 0; i < batch.size(); ++i) batch[i] = 2 * i;
    MatchResult fits;
    fits.appendSortedLines(batch.data(), batch.size());
    EXPECT_FALSE(fits.isRangeForm());  // exactly the limit stays a list
    // An empty batch must change nothing, even when the list is exactly full.
    fits.appendSortedLines(batch.data(), 0);
    EXPECT_EQ(fits.count(), MatchResult::kListLimit);

    batch.push_back(2 * MatchResult::kListLimit + 1);
    batch.push_back(2 * MatchResult::kListLimit + 2);  // touches the one before
    MatchResult over;
    over.appendSortedLines(batch.data(), batch.size());
    EXPECT_TRUE(over.isRangeForm());
    EXPECT_TRUE(over.lines().empty());
    // The 100,000 even lines do not touch one another and make one range each. 200001 and 200002
    // share one more, so there is one range above the limit but two lines.
    EXPECT_EQ(over.ranges().size(), MatchResult::kListLimit + 1);
    EXPECT_EQ(over.count(), MatchResult::kListLimit + 2);
    EXPECT_EQ(over.at(MatchResult::kListLimit + 1), 2 * MatchResult::kListLimit + 2);
}

TEST(MatchResult, EmptySetAnswersNothing) {
    MatchResult m;
    m.finalize();
    EXPECT_EQ(m.count(), 0u);
    EXPECT_EQ(m.at(0), kNone);
    EXPECT_EQ(m.indexOf(0), -1);
    EXPECT_FALSE(m.contains(0));
    m.insertRangeSorted(3, 5);
    EXPECT_EQ(shape(m), "L[3,4,5]");
}

TEST(MatchResult, PrefixCountsStayCompleteWhileAppending) {
    MatchResult m;
    // addToRanges() puts even the first line into range form, without compress().
    m.addToRanges(2);
    m.addToRanges(3);
    m.addToRanges(10);
    m.addRange(12, 13);
    m.addRange(14, 20);  // touches the last range
    EXPECT_EQ(shape(m), "R[2-3,10-10,12-20]");
    EXPECT_EQ(m.prefixCounts(), (MatchResult::LineList{0, 2, 3}));
    EXPECT_EQ(m.count(), 12u);
    EXPECT_EQ(m.at(3), 12u);
    EXPECT_EQ(m.indexOf(10), 2);
    EXPECT_EQ(m.indexOf(5), -1);
}

TEST(MatchResult, CopyAnswersLikeTheOriginal) {
    MatchResult m = rangesOf({{1, 4}, {10, 20}, {30, 30}});
    const MatchResult copy = m;
    EXPECT_EQ(shape(copy), shape(m));
    EXPECT_EQ(copy.prefixCounts(), m.prefixCounts());
    for (uint64_t l = 0; l < 35; ++l) {
        EXPECT_EQ(copy.contains(l), m.contains(l)) << l;
        EXPECT_EQ(copy.indexOf(l), m.indexOf(l)) << l;
        EXPECT_EQ(copy.at(l), m.at(l)) << l;
    }
    EXPECT_EQ(copy.indexOf(7), -1);  // between two ranges
    // The copy must hold its own storage. Clearing the original takes it back to list form and
    // leaves the copy's 4 + 11 + 1 lines alone.
    m.clear();
    EXPECT_FALSE(m.isRangeForm());
    EXPECT_EQ(copy.count(), 16u);
}

// Random producers (ascending single lines and runs, then sorted inserts) against a std::set,
// sized so that both forms and both switches are reached.
TEST(MatchResult, AgreesWithASetModelOnRandomInput) {
    // The fixed seed repeats the same rounds on every run, so a failing round can be reproduced by
    // its number.
    std::mt19937_64 rng(20260101);
    int rangeFormRounds = 0;
    int listFormRounds = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MatchResult m;
        std::set<uint64_t> model;
        uint64_t next = rng() % 5;
        const int steps = static_cast<int>(rng() % 1000);
        const bool dense = round % 2 == 0;
        for (int s = 0; s < steps; ++s) {
            const uint64_t op = rng() % 8;
            if (op < 2) {
                const uint64_t len = dense ? rng() % 800 : rng() % 20;
                m.addRange(next, next + len);
                for (uint64_t l = next; l <= next + len; ++l) model.insert(l);
                // next moves past the run by at least one line, which keeps the input ascending.
                // When the random part is 0 the next lines touch this run and must join it.
                next += len + 1 + rng() % 3;
            } else if (op == 2) {
                // A batch of ascending lines, as a scan hands them over.
                std::vector<uint64_t> batch(rng() % (dense ? 2000 : 50));
                for (uint64_t& l : batch) {
                    l = next;
                    model.insert(l);
                    next += 1 + rng() % 2;
                }
                m.appendSortedLines(batch.data(), batch.size());
            } else {
                m.addMatch(next);
                model.insert(next);
                next += 1 + rng() % 3;
            }
        }
        m.finalize();
        ASSERT_NO_FATAL_FAILURE(expectSameAs(m, model));
        (m.isRangeForm() ? rangeFormRounds : listFormRounds) += 1;
        // Inserts start anywhere up to a little past the end, so they overlap, bridge gaps or
        // append. Dense rounds insert up to 20,000 lines at once, which can push a list over to
        // ranges.
        for (int k = 0; k < 20; ++k) {
            const uint64_t first = rng() % (next + 10);
            const uint64_t last = first + rng() % (dense ? 20000 : 40);
            m.insertRangeSorted(first, last);
            for (uint64_t l = first; l <= last; ++l) model.insert(l);
        }
        ASSERT_NO_FATAL_FAILURE(expectSameAs(m, model));
        (m.isRangeForm() ? rangeFormRounds : listFormRounds) += 1;
    }
    // The form is counted twice a round, 48 times in all. These limits make the test fail if a
    // change to the input or to the switching rules leaves one form hardly tested.
    EXPECT_GT(rangeFormRounds, 5);
    EXPECT_GT(listFormRounds, 5);
}

}  // namespace
}  // namespace ombrix
