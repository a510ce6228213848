// A search handle's result scoped to the rows a filtered view shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/search_test_support.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

// Each level is one bit, so masks combine with |: kError | kFatal is 0x30. kAllLevels sets bits 0
// to 6, so it hides no level.
constexpr unsigned kError = 1u << 4;
constexpr unsigned kFatal = 1u << 5;
constexpr unsigned kAllLevels = 0x7f;

// Owns a view of a source, filtered and settled.
struct View {
    // Waits for the filter to settle, since a scope taken earlier could be checked against
    // unfinished rows. A constructor cannot use ASSERT, so a failed wait is recorded and the test
    // goes on.
    View(ox_source* src, unsigned mask, const char* text) : handle(ox_view_create(src)) {
        ox_view_set_filters(handle, mask, text);
        EXPECT_TRUE(waitFiltered(handle));
    }
    ~View() { ox_view_destroy(handle); }
    // A copy would destroy the same handle a second time.
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ox_view* handle;
};

// Every line of the queried result, by ordinal.
std::vector<uint64_t> queried(ox_search* s) {
    std::vector<uint64_t> lines;
    for (uint64_t i = 0; i < ox_search_match_count(s); ++i) {
        // A -1 for an ordinal below the count would turn into UINT64_MAX here and fail the
        // comparison with the expected lines.
        lines.push_back(static_cast<uint64_t>(ox_search_match_at(s, i)));
    }
    return lines;
}

// The same lines, found by stepping forward from the first and backward from the last.
std::vector<uint64_t> steppedForward(ox_search* s) {
    std::vector<uint64_t> lines;
    // Ends at the -1 after the last match. It relies on each step going strictly past the given
    // line; an answer equal to it would loop forever.
    for (int64_t line = ox_search_first_match(s); line >= 0;
         line = ox_search_next_match(s, static_cast<uint64_t>(line))) {
        lines.push_back(static_cast<uint64_t>(line));
    }
    return lines;
}

std::vector<uint64_t> steppedBackward(ox_search* s) {
    std::vector<uint64_t> lines;
    for (int64_t line = ox_search_last_match(s); line >= 0;
         line = ox_search_prev_match(s, static_cast<uint64_t>(line))) {
        // Inserting at the front turns the descending walk into ascending order, so the result
        // compares directly with the forward one.
        lines.insert(lines.begin(), static_cast<uint64_t>(line));
    }
    return lines;
}

// Both ways of scoping: looking each match up in a view with more rows, and each row of a view
// with fewer rows up in the matches.
TEST(SearchScope, KeepsTheMatchesAViewShows) {
    const uint64_t kLines = 3000;
    TempDir dir;
    Source source(dir.write("gen.log", generatedFile(kLines)));
    struct Case {
        const char* name;
        const char* pattern;
        unsigned mask;
        // Whether the view also filters by the text "disk", on top of the level mask.
        bool disk;
    } cases[] = {
        {"fewer matches than rows", "worker-3 ", kError | kFatal, false},
        {"more matches than rows", "request", kFatal, true},
        {"a pattern filter alone", "worker-1", kAllLevels, true},
        {"an unfiltered view copies the result", "worker-7 ", kAllLevels, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> full;
        std::vector<uint64_t> visible;
        const std::vector<uint64_t> rows = expectedRows(kLines, c.mask, c.disk);
        for (uint64_t line = 0; line < kLines; ++line) {
            // A plain substring test, matching the case-sensitive literal search run below.
            if (generatedLine(line).text.find(c.pattern) == std::string::npos) continue;
            full.push_back(line);
            if (std::binary_search(rows.begin(), rows.end(), line)) visible.push_back(line);
        }
        // With no visible match the comparisons below would hold for an empty result and prove
        // little.
        ASSERT_FALSE(visible.empty());
        Search search;
        View view(source.handle, c.mask, c.disk ? "disk" : nullptr);
        ASSERT_EQ(ox_search_run(search.handle, source.handle, c.pattern, 1, 0),
                  static_cast<int64_t>(full.size()));
        ox_search_scope_to_view(search.handle, view.handle);

        EXPECT_EQ(ox_search_is_scoped(search.handle), 1);
        EXPECT_EQ(ox_search_scoped_count(search.handle), visible.size());
        EXPECT_EQ(ox_search_match_count(search.handle), visible.size());
        EXPECT_EQ(queried(search.handle), visible);
        EXPECT_EQ(steppedForward(search.handle), visible);
        EXPECT_EQ(steppedBackward(search.handle), visible);
        // The full result is still there behind the scoped one.
        EXPECT_EQ(ox_search_source_match_count(search.handle), full.size());
        // Asked of the full result: a match the view hides still answers 1, though it has no place
        // in the scoped count.
        for (uint64_t line : full) ASSERT_EQ(ox_search_line_matches(search.handle, line), 1);
    }
}

// Lines 0 to 6: matches in 0, 1, 4, 5 and 6; the ERROR filter shows 1, 3 and 5.
TEST(SearchScope, StepsThroughTheScopedMatchesOnly) {
    TempDir dir;
    Source source(dir.write("a.log",
                            "INFO hit\nERROR hit\nINFO plain\nERROR plain\nINFO hit\nERROR "
                            "hit\nINFO hit\n"));
    Search search;
    ox_search* s = search.handle;
    View view(source.handle, kError, nullptr);
    ASSERT_EQ(ox_search_run(s, source.handle, "hit", 1, 0), 5);
    ox_search_scope_to_view(s, view.handle);

    EXPECT_EQ(ox_search_match_count(s), 2u);
    EXPECT_EQ(ox_search_first_match(s), 1);
    EXPECT_EQ(ox_search_last_match(s), 5);
    EXPECT_EQ(ox_search_match_at(s, 1), 5);
    EXPECT_EQ(ox_search_match_at(s, 2), -1);
    const std::vector<Step> steps = {
        {0, 1, -1, 0, 1}, {1, 5, -1, 1, 1}, {4, 5, 1, 0, 1},  // 4 matches but is hidden
        {5, -1, 1, 2, 1}, {6, -1, 5, 0, 1}, {100, -1, 5, 0, 0}, {UINT64_MAX, -1, 5, 0, 0},
    };
    expectSteps(s, steps);

    // A line the view shows only as context counts as shown.
    ASSERT_GE(ox_view_expand_context(view.handle, 4, 0), 0);
    ox_search_scope_to_view(s, view.handle);
    EXPECT_EQ(queried(s), (std::vector<uint64_t>{1, 4, 5}));
    EXPECT_EQ(ox_search_ordinal_of(s, 4), 2u);

    // A null view undoes the scoping.
    ox_search_scope_to_view(s, nullptr);
    EXPECT_EQ(ox_search_is_scoped(s), 0);
    // Without a scope this count is 0, not the size of the full result.
    EXPECT_EQ(ox_search_scoped_count(s), 0u);
    EXPECT_EQ(queried(s), (std::vector<uint64_t>{0, 1, 4, 5, 6}));
}

TEST(SearchScope, StartingAnySearchUndoesTheScoping) {
    TempDir dir;
    const std::string path = dir.write("a.log", "ERROR hit\nINFO hit\n");
    Source source(path);
    View view(source.handle, kError, nullptr);
    Search search;
    ox_search* s = search.handle;
    ASSERT_EQ(ox_search_run(s, source.handle, "hit", 1, 0), 2);
    struct Starter {
        const char* name;
        std::function<void(Reports&)> start;
        std::optional<int64_t> reported;  // none for the synchronous search
    } starters[] = {
        {"search", [&](Reports&) { ox_search_run(s, source.handle, "hit", 1, 0); }, std::nullopt},
        {"refused search",
         [&](Reports& r) {
             // The unclosed parenthesis makes the expression invalid. The refusal drops the scope
             // but must leave the earlier matches, as the next round needs a full result larger
             // than its scoped one.
             ox_search_run_async(s, source.handle, "(hit", 1, 1, Reports::callback, &r);
         },
         kRefused},
        {"asynchronous search",
         [&](Reports& r) {
             ox_search_run_async(s, source.handle, "hit", 1, 0, Reports::callback, &r);
         },
         2},
        {"extension",
         [&](Reports& r) {
             // Kept last because it grows the file: a full search after it would find 3 lines, not
             // 2. The source has to catch up before the extension can see the new line, and the
             // report gives the total, 2 old matches plus 1 new.
             appendTo(path, "ERROR hit\n");
             source.catchUp();
             ox_search_extend_async(s, source.handle, Reports::callback, &r);
         },
         3},
    };
    for (const Starter& starter : starters) {
        SCOPED_TRACE(starter.name);
        // Scoped again in each round, because the starter before it undid the scoping.
        ox_search_scope_to_view(s, view.handle);
        ASSERT_EQ(ox_search_is_scoped(s), 1);
        // The view shows only the ERROR line, so 1 of 2 matches is left. If nothing were hidden,
        // the equal counts at the end would not show that the scope is gone.
        ASSERT_LT(ox_search_match_count(s), ox_search_source_match_count(s));
        Reports reports;
        starter.start(reports);
        // Checked before waiting for the report: the start itself undoes the scoping, not the end
        // of the run.
        EXPECT_EQ(ox_search_is_scoped(s), 0);
        if (starter.reported) {
            EXPECT_EQ(reports.wait(), *starter.reported);
        }
        // Compared only after the report, as a running search could publish matches between the
        // two calls.
        EXPECT_EQ(ox_search_match_count(s), ox_search_source_match_count(s));
    }
}

}  // namespace
}  // namespace ombrix::test
