/*
 * Drives the bridge's search calls: a run over a source stores the matching lines and the pattern
 * in the search handle, the stepping calls read those lines, the range call applies the stored
 * pattern to a given text, and an extension carries the result on over appended lines. A run
 * either returns its count on the caller's thread or reports it through a callback, and refusals
 * are checked for both. Counts are of matching lines, not of hits. Several tests reuse one handle
 * for a series of searches, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/search_test_support.h"

namespace ombrix::test {
namespace {

// Twelve lines, "hit" in lines 5 and 9 only.
std::string twelveLines() {
    std::string text;
    for (int i = 0; i < 12; ++i) text += i == 5 || i == 9 ? "a hit here\n" : "plain\n";
    return text;
}

TEST(SearchBridge, NullArgumentsGiveNeutralResults) {
    TempDir dir;
    Source source(dir.write("a.log", "hit\n"));
    Search search;
    // The sevens are marks: a call that gets a null argument must leave them as they are.
    uint64_t offsets[2] = {7, 7};
    uint64_t lengths[2] = {7, 7};

    ox_search_destroy(nullptr);
    ox_search_cancel(nullptr);
    EXPECT_EQ(ox_search_run(nullptr, source.handle, "hit", 1, 0), kRefused);
    EXPECT_EQ(ox_search_run(search.handle, nullptr, "hit", 1, 0), kRefused);
    EXPECT_EQ(ox_search_run(search.handle, source.handle, nullptr, 1, 0), kRefused);
    EXPECT_EQ(ox_search_scoped_count(nullptr), 0u);
    EXPECT_EQ(ox_search_is_scoped(nullptr), 0);
    EXPECT_EQ(ox_search_source_match_count(nullptr), 0u);
    EXPECT_EQ(ox_search_match_count(nullptr), 0u);
    EXPECT_EQ(ox_search_match_at(nullptr, 0), -1);
    EXPECT_EQ(ox_search_next_match(nullptr, 0), -1);
    EXPECT_EQ(ox_search_prev_match(nullptr, 5), -1);
    EXPECT_EQ(ox_search_first_match(nullptr), -1);
    EXPECT_EQ(ox_search_last_match(nullptr), -1);
    EXPECT_EQ(ox_search_ordinal_of(nullptr, 0), 0u);
    EXPECT_EQ(ox_search_line_matches(nullptr, 0), 0);

    // A real result comes first, so that the zeros below come from the null argument and not from
    // a search without a pattern.
    ASSERT_EQ(ox_search_run(search.handle, source.handle, "hit", 1, 0), 1);
    EXPECT_EQ(ox_search_line_ranges(nullptr, 0, "hit", offsets, lengths, 2), 0);
    EXPECT_EQ(ox_search_line_ranges(search.handle, 0, nullptr, offsets, lengths, 2), 0);
    EXPECT_EQ(ox_search_line_ranges(search.handle, 0, "hit", nullptr, lengths, 2), 0);
    EXPECT_EQ(ox_search_line_ranges(search.handle, 0, "hit", offsets, nullptr, 2), 0);
    EXPECT_EQ(offsets[0], 7u);
    EXPECT_EQ(lengths[0], 7u);

    // The asynchronous calls report -1 at once, on the caller's thread; a null callback is fine.
    Reports reports;
    ox_search_run_async(nullptr, source.handle, "hit", 1, 0, Reports::callback, &reports);
    ox_search_run_async(search.handle, nullptr, "hit", 1, 0, Reports::callback, &reports);
    ox_search_run_async(search.handle, source.handle, nullptr, 1, 0, Reports::callback, &reports);
    ox_search_extend_async(nullptr, source.handle, Reports::callback, &reports);
    ox_search_extend_async(search.handle, nullptr, Reports::callback, &reports);
    ox_search_run_async(search.handle, nullptr, "hit", 1, 0, nullptr, nullptr);
    ox_search_extend_async(search.handle, nullptr, nullptr, nullptr);
    ASSERT_EQ(reports.count(), 5u);
    for (size_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(reports.wait(n), kRefused) << n;
        EXPECT_TRUE(reports.onThisThread(n)) << n;
    }
    EXPECT_EQ(ox_search_source_match_count(search.handle), 1u);  // no refusal touched the result
}

TEST(SearchBridge, RunsOnTheCallersThread) {
    TempDir dir;
    Source source(dir.write("a.log", "ERROR one\nerror two\nwarn\nErr0r 3\n\nerror error\n"));
    struct Case {
        const char* pattern;
        int caseSensitive;
        int regex;
        int64_t count;
    } cases[] = {
        {"error", 1, 0, 2},   {"error", 0, 0, 3}, {"err.r", 0, 1, 4},
        {"^error", 1, 1, 2},  {"r$", 1, 1, 1},    {"[0-9]", 1, 1, 1},
        {"nothing", 1, 0, 0}, {"(x", 1, 0, 0},  // a parenthesis is plain text to a literal search
    };
    Search search;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(ox_search_run(search.handle, source.handle, c.pattern, c.caseSensitive, c.regex),
                  c.count);
        EXPECT_EQ(ox_search_source_match_count(search.handle), static_cast<uint64_t>(c.count));
    }
    // Refusals keep the result of the last search that ran.
    ASSERT_EQ(ox_search_run(search.handle, source.handle, "two", 1, 0), 1);
    EXPECT_EQ(ox_search_run(search.handle, source.handle, "", 1, 0), kRefused);
    EXPECT_EQ(ox_search_run(search.handle, source.handle, "", 1, 1), kRefused);
    EXPECT_EQ(ox_search_run(search.handle, source.handle, "(x", 1, 1), kRefused);
    EXPECT_EQ(ox_search_run(search.handle, source.handle, "a**", 0, 1), kRefused);
    EXPECT_EQ(ox_search_source_match_count(search.handle), 1u);
    EXPECT_EQ(ox_search_first_match(search.handle), 1);
}

TEST(SearchBridge, StepsThroughMatches) {
    TempDir dir;
    Source source(dir.write("a.log", twelveLines()));
    Search search;
    ox_search* s = search.handle;
    // Before any search, and for a search without matches, there is nothing to step to.
    for (const char* pattern : {static_cast<const char*>(nullptr), "absent"}) {
        // The null entry runs no search, so the first pass checks a handle that has never been
        // used.
        if (pattern) {
            ASSERT_EQ(ox_search_run(s, source.handle, pattern, 1, 0), 0);
        }
        EXPECT_EQ(ox_search_first_match(s), -1);
        EXPECT_EQ(ox_search_last_match(s), -1);
        EXPECT_EQ(ox_search_next_match(s, 0), -1);
        EXPECT_EQ(ox_search_prev_match(s, 11), -1);
        EXPECT_EQ(ox_search_match_at(s, 0), -1);
        EXPECT_EQ(ox_search_ordinal_of(s, 0), 0u);
    }

    ASSERT_EQ(ox_search_run(s, source.handle, "hit", 1, 0), 2);
    EXPECT_EQ(ox_search_match_count(s), 2u);
    EXPECT_EQ(ox_search_first_match(s), 5);
    EXPECT_EQ(ox_search_last_match(s), 9);
    EXPECT_EQ(ox_search_match_at(s, 0), 5);
    EXPECT_EQ(ox_search_match_at(s, 1), 9);
    EXPECT_EQ(ox_search_match_at(s, 2), -1);
    EXPECT_EQ(ox_search_match_at(s, UINT64_MAX), -1);
    const std::vector<Step> steps = {
        {0, 5, -1, 0, 0},          {4, 5, -1, 0, 0},
        {5, 9, -1, 1, 1},          {7, 9, 5, 0, 0},
        {9, -1, 5, 2, 1},          {11, -1, 9, 0, 0},
        {1000, -1, 9, 0, 0},       {UINT64_MAX - 1, -1, 9, 0, 0},
        {UINT64_MAX, -1, 9, 0, 0},  // "no line": nothing follows it
    };
    expectSteps(s, steps);
}

// Over 100,000 matches the result is held as ranges; stepping must agree with a plain list.
TEST(SearchBridge, StepsThroughARangeFormResult) {
    std::string text;
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < 300000; ++i) {
        const bool hit = i % 4 != 1 && i % 1000 != 999;
        text += hit ? "hit\n" : "x\n";
        if (hit) expected.push_back(i);
    }
    TempDir dir;
    Source source(dir.write("many.log", text));
    Search search;
    ox_search* s = search.handle;
    ASSERT_EQ(ox_search_run(s, source.handle, "hit", 1, 0), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ox_search_first_match(s), 0);
    EXPECT_EQ(ox_search_last_match(s), static_cast<int64_t>(expected.back()));
    for (uint64_t line : {0ull, 1ull, 2ull, 5ull, 998ull, 999ull, 1000ull, 123457ull, 299997ull,
                          299998ull, 299999ull, 300000ull, 400000ull}) {
        SCOPED_TRACE(line);
        // lower_bound gives the first match at or after the line, upper_bound the first after it.
        // The entry before the one is the previous match and the other is the next, whether or not
        // the line itself matches.
        const auto at = std::lower_bound(expected.begin(), expected.end(), line);
        const auto after = std::upper_bound(expected.begin(), expected.end(), line);
        const bool hit = at != expected.end() && *at == line;
        EXPECT_EQ(ox_search_next_match(s, line),
                  after == expected.end() ? -1 : static_cast<int64_t>(*after));
        EXPECT_EQ(ox_search_prev_match(s, line),
                  at == expected.begin() ? -1 : static_cast<int64_t>(*(at - 1)));
        EXPECT_EQ(ox_search_ordinal_of(s, line),
                  hit ? static_cast<uint64_t>(at - expected.begin()) + 1 : 0u);
        EXPECT_EQ(ox_search_line_matches(s, line), hit ? 1 : 0);
        // The sampled number serves here as an index into the matches too; from 299,997 on it
        // exceeds the 224,700 there are and is skipped.
        if (line < expected.size()) {
            EXPECT_EQ(ox_search_match_at(s, line), static_cast<int64_t>(expected[line]));
        }
    }
}

TEST(SearchBridge, ReportsAsynchronousSearches) {
    TempDir dir;
    Source source(dir.write("a.log", twelveLines()));
    Search search;

    Reports found;
    ox_search_run_async(search.handle, source.handle, "HIT", 0, 0, Reports::callback, &found);
    EXPECT_EQ(found.wait(), 2);
    EXPECT_FALSE(found.onThisThread(1));
    EXPECT_EQ(ox_search_match_count(search.handle), 2u);

    // Refusals are reported before the call returns, on the caller's thread.
    struct Case {
        const char* name;
        const char* pattern;
        int regex;
        // An empty literal is reported as kSearchFailed here, while ox_search_run answers the same
        // pattern with kRefused.
        int64_t result;
    } cases[] = {
        {"invalid expression", "(hit", 1, kRefused},
        {"empty expression", "", 1, kRefused},
        {"empty literal", "", 0, kSearchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        ox_search_run_async(search.handle, source.handle, c.pattern, 1, c.regex, Reports::callback,
                            &reports);
        ASSERT_EQ(reports.count(), 1u);
        EXPECT_EQ(reports.wait(), c.result);
        EXPECT_TRUE(reports.onThisThread(1));
    }

    // Without a callback the search still runs.
    ox_search_run_async(search.handle, source.handle, "plain", 1, 0, nullptr, nullptr);
    Reports after;
    // Started without waiting for the search before it, which matches ten lines. A report of 12
    // can only belong to this expression, which matches all of them.
    ox_search_run_async(search.handle, source.handle, "a hit|plain", 1, 1, Reports::callback,
                        &after);
    EXPECT_EQ(after.wait(), 12);
}

TEST(SearchBridge, ExtendsOverAppendedLines) {
    TempDir dir;
    const std::string path = dir.write("grow.log", twelveLines());
    Source source(path);
    Search search;

    Reports nothingSearched;
    ox_search_extend_async(search.handle, source.handle, Reports::callback, &nothingSearched);
    ASSERT_EQ(nothingSearched.count(), 1u);
    EXPECT_EQ(nothingSearched.wait(), kRefused);

    ASSERT_EQ(ox_search_run(search.handle, source.handle, "hit", 1, 0), 2);
    Reports unchanged;
    ox_search_extend_async(search.handle, source.handle, Reports::callback, &unchanged);
    ASSERT_EQ(unchanged.count(), 1u);  // nothing appended: at once, on this thread
    EXPECT_EQ(unchanged.wait(), 2);
    EXPECT_TRUE(unchanged.onThisThread(1));

    // The appended lines are 12 to 15, with hits in 13 and 15: two stored matches and two new ones
    // make 4.
    appendTo(path, "plain\nhit again\nplain\nhit\n");
    source.catchUp();
    Reports extended;
    ox_search_extend_async(search.handle, source.handle, Reports::callback, &extended);
    EXPECT_EQ(extended.wait(), 4);
    EXPECT_FALSE(extended.onThisThread(1));
    EXPECT_EQ(ox_search_last_match(search.handle), 15);
    EXPECT_EQ(ox_search_prev_match(search.handle, 15), 13);

    // A stored expression that is refused by a new search is not extended either.
    appendTo(path, "hit\n");
    // A new line with a hit is waiting, so the answers below are not the shortcut for an unchanged
    // source.
    source.catchUp();
    Reports invalid;
    ox_search_run_async(search.handle, source.handle, "(hit", 1, 1, Reports::callback, &invalid);
    // The refused expression has taken the place of "hit" as the one to extend, so this call is
    // refused too instead of reporting a fifth match.
    ox_search_extend_async(search.handle, source.handle, Reports::callback, &invalid);
    ASSERT_EQ(invalid.count(), 2u);
    EXPECT_EQ(invalid.wait(1), kRefused);
    EXPECT_EQ(invalid.wait(2), kRefused);
}

// `count` lines "<prefix> <i>", from i = `first` on, an error on every `every`th.
std::string numberedErrors(int first, int count, int every, const std::string& prefix) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += (i % every ? "plain " : "ERROR ") + prefix + " " + std::to_string(i) + "\n";
    }
    return text;
}

// An extension after its source moved on to another generation searches that generation afresh:
// no match of a line that is gone stays, and none is counted twice.
TEST(SearchBridge, AnExtensionOnAnotherGenerationSearchesAfresh) {
    // One handle serves both blocks, so the second starts with the result and pattern left from
    // another source.
    Search search;
    {
        SCOPED_TRACE("a stream's buffer of 1,000 lines halved to its newer half");
        VirtualSource stream;
        std::vector<std::string> lines;
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            // Seven digits with leading zeros, such as seq=0000042, let a prefix pick a block of
            // numbers: seq=00000 leaves two digits open and so matches the 100 lines from 0 to 99.
            lines.push_back("seq=" + std::string(7 - n.size(), '0') + n + " payload");
        }
        stream.fake->truncate(lines);
        ASSERT_EQ(ox_search_run(search.handle, stream.handle, "seq=00000", 1, 0), 100);
        stream.fake->truncate(std::vector<std::string>(lines.begin() + 500, lines.end()));
        Reports extended;
        ox_search_extend_async(search.handle, stream.handle, Reports::callback, &extended);
        EXPECT_EQ(extended.wait(), 0);
        EXPECT_EQ(ox_search_match_at(search.handle, 0), -1);
    }
    {
        SCOPED_TRACE("a file emptied and written again, longer");
        TempDir dir;
        const std::string path = dir.write("app.log", numberedErrors(0, 10000, 2, "old"));
        Source source(path);
        ASSERT_EQ(ox_search_run(search.handle, source.handle, "ERROR", 1, 0), 5000);
        writeFile(path, numberedErrors(0, 20000, 4, "new"));
        source.catchUp();
        // The new generation must be fully indexed before the extension, or the count could fall
        // short.
        ASSERT_TRUE(waitFor([&] {
            return ox_source_generation(source.handle) == 2 && ox_index_complete(source.handle);
        }));
        Reports extended;
        ox_search_extend_async(search.handle, source.handle, Reports::callback, &extended);
        EXPECT_EQ(extended.wait(), 5000);
        EXPECT_EQ(ox_search_match_at(search.handle, 1), 4);
    }
}

TEST(SearchBridge, FindsHitsInALine) {
    TempDir dir;
    // The file's content hardly matters: the hits are found in the text passed to the call, with
    // the pattern the run has stored.
    Source source(dir.write("a.log", "x\n"));
    struct Case {
        const char* name;
        const char* pattern;
        int caseSensitive;
        int regex;
        const char* text;
        // Offset and length in bytes: in the multi-byte case each accented letter takes two, so
        // the hits start at 3, 6 and 9. For a* in "bab" the hits are empty at 0, "a" at 1 and
        // empty at 2, with none reported at the end of the text.
        std::vector<std::pair<uint64_t, uint64_t>> spans;
    } cases[] = {
        {"literal, several", "ab", 1, 0, "ab xab abab", {{0, 2}, {4, 2}, {7, 2}, {9, 2}}},
        {"literal, folded", "Ab", 0, 0, "xaBab", {{1, 2}, {3, 2}}},
        {"literal, no overlap", "aa", 1, 0, "aaaaa", {{0, 2}, {2, 2}}},
        {"expression, several", "[0-9]+ms", 1, 1, "took 12ms, then 7ms", {{5, 4}, {16, 3}}},
        {"expression, empty hits", "a*", 1, 1, "bab", {{0, 0}, {1, 1}, {2, 0}}},
        {"expression, folded", "e.r", 0, 1, "ERR ear", {{0, 3}, {4, 3}}},
        {"multi-byte text",
         "\xC3\xA9",
         1,
         0,
         "caf\xC3\xA9 \xC3\xA9t\xC3\xA9",
         {{3, 2}, {6, 2}, {9, 2}}},
        {"no hit", "zz", 1, 0, "abc", {}},
        {"empty text", "a", 1, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search search;
        ox_search_run(search.handle, source.handle, c.pattern, c.caseSensitive, c.regex);
        uint64_t offsets[8] = {};
        uint64_t lengths[8] = {};
        const int32_t n = ox_search_line_ranges(search.handle, 3, c.text, offsets, lengths, 8);
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (int32_t i = 0; i < n; ++i) spans.emplace_back(offsets[i], lengths[i]);
        EXPECT_EQ(spans, c.spans);
    }

    // More hits than the arrays hold: the first `max` are written, nothing past them.
    Search search;
    ASSERT_EQ(ox_search_run(search.handle, source.handle, "x", 1, 0), 1);
    std::string text;
    for (int i = 0; i < 600; ++i) text += "x-";
    // One element more than the maximum passed below; its 7 must survive.
    std::vector<uint64_t> offsets(513, 7), lengths(513, 7);
    EXPECT_EQ(
        ox_search_line_ranges(search.handle, 0, text.c_str(), offsets.data(), lengths.data(), 512),
        512);
    // Hits lie two bytes apart, so the last one written, number 511 from 0, starts at 2 * 511 =
    // 1022.
    EXPECT_EQ(offsets[511], 1022u);
    EXPECT_EQ(lengths[511], 1u);
    EXPECT_EQ(offsets[512], 7u);
    EXPECT_EQ(
        ox_search_line_ranges(search.handle, 0, text.c_str(), offsets.data(), lengths.data(), 0),
        0);
    EXPECT_EQ(
        ox_search_line_ranges(search.handle, 0, text.c_str(), offsets.data(), lengths.data(), -5),
        0);

    // Before any search there is no pattern, hence no hit.
    Search fresh;
    EXPECT_EQ(ox_search_line_ranges(fresh.handle, 0, "x", offsets.data(), lengths.data(), 4), 0);
}

}  // namespace
}  // namespace ombrix::test
