// Case-insensitive matching: expressions and filters fold as RE2's (?i) does, whether or not the
// pattern holds a metacharacter; literal search folds A-Z only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/search_test_support.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

std::vector<uint64_t> matchesOf(ox_search* s) {
    std::vector<uint64_t> lines;
    for (uint64_t i = 0; i < ox_search_match_count(s); ++i) {
        lines.push_back(static_cast<uint64_t>(ox_search_match_at(s, i)));
    }
    return lines;
}

TEST(CaseFolding, ExpressionsAndFiltersFoldAsRE2Does) {
    TempDir dir;
    Source source(dir.write("fold.log",
                            "caf\u00E9 au lait\n"
                            "\u212Aelvin scale\n"  // the Kelvin sign
                            "ma\u017Fs transit\n"  // a long s
                            "CAFE KELVIN MASS\n"));
    struct Case {
        const char* pattern;
        std::vector<uint64_t> folded;   // by an expression or a filter
        std::vector<uint64_t> literal;  // by literal search, A-Z only
    } cases[] = {
        {"CAF\u00C9", {0}, {}},    {"(CAF\u00C9)", {0}, {}}, {"kelvin", {1, 3}, {3}},
        {"kelvin\\b", {1, 3}, {}}, {"mass", {2, 3}, {3}},
    };
    ox_view* v = ox_view_create(source.handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Search search;
        ox_search_run(search.handle, source.handle, c.pattern, 0, 1);
        EXPECT_EQ(matchesOf(search.handle), c.folded);
        ox_search_run(search.handle, source.handle, c.pattern, 0, 0);
        EXPECT_EQ(matchesOf(search.handle), c.literal);
        // A pattern alone is searched for in blocks of lines; with levels, line by line.
        for (unsigned mask : {0x7fu, 0x7eu}) {
            ox_view_set_filters(v, mask, c.pattern);
            ASSERT_TRUE(waitFiltered(v));
            EXPECT_EQ(rowsOf(v), c.folded) << "mask " << mask;
        }
    }
    ox_view_destroy(v);
}

// A case-sensitive search runs the expression as written, and the expression may fold parts of
// itself, with (?i) or (?i:...), or name a sign: the lines it finds are still RE2's. Filters
// (case-insensitive) see the same patterns.
TEST(CaseFolding, ExpressionsFoldWhereTheyAskToWhenSearchedCaseSensitively) {
    TempDir dir;
    Source source(dir.write("inline.log",
                            "ok \u212Aelvin alarm\n"
                            "ok kelvin alarm\n"
                            "ok \u017Ftatus ok\n"
                            "OK STATUS OK\n"));
    struct Case {
        const char* pattern;
        std::vector<uint64_t> caseSensitive;
        std::vector<uint64_t> folded;  // searched case-insensitively, or filtered
    } cases[] = {
        {"(?i)kelvin alarm", {0, 1}, {0, 1}},  {"(?i:kelvin) alarm", {0, 1}, {0, 1}},
        {"(?i)status ok", {2, 3}, {2, 3}},     {"(?i:STATUS) OK", {3}, {2, 3}},
        {"\\x{212A}elvin alarm", {0}, {0, 1}}, {"[k\\x{212A}]elvin alarm", {0, 1}, {0, 1}},
        {"\\x{17F}tatus ok", {2}, {2, 3}},     {"kelvin alarm$", {1}, {0, 1}},
    };
    ox_view* v = ox_view_create(source.handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Search search;
        ox_search_run(search.handle, source.handle, c.pattern, 1, 1);
        EXPECT_EQ(matchesOf(search.handle), c.caseSensitive);
        ox_search_run(search.handle, source.handle, c.pattern, 0, 1);
        EXPECT_EQ(matchesOf(search.handle), c.folded);
        for (unsigned mask : {0x7fu, 0x7eu}) {
            ox_view_set_filters(v, mask, c.pattern);
            ASSERT_TRUE(waitFiltered(v));
            EXPECT_EQ(rowsOf(v), c.folded) << "mask " << mask;
        }
    }
    ox_view_destroy(v);
}

}  // namespace
}  // namespace ombrix::test
