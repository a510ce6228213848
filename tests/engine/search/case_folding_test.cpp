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

// The lines a search for `pattern` finds.
std::vector<uint64_t> searched(ox_source* source, const char* pattern, bool caseSensitive,
                               bool regex) {
    Search search;
    ox_search_run(search.handle, source, pattern, caseSensitive, regex);
    std::vector<uint64_t> lines;
    for (uint64_t i = 0; i < ox_search_match_count(search.handle); ++i) {
        lines.push_back(static_cast<uint64_t>(ox_search_match_at(search.handle, i)));
    }
    return lines;
}

// Filters `v` by `pattern` alone, which is searched for in blocks of lines, and with levels,
// which tests line by line; both show `rows`.
void expectFiltered(ox_view* v, const char* pattern, const std::vector<uint64_t>& rows) {
    for (unsigned mask : {0x7fu, 0x7eu}) {
        ox_view_set_filters(v, mask, pattern);
        ASSERT_TRUE(waitFiltered(v));
        EXPECT_EQ(rowsOf(v), rows) << "mask " << mask;
    }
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
        EXPECT_EQ(searched(source.handle, c.pattern, false, true), c.folded);
        EXPECT_EQ(searched(source.handle, c.pattern, false, false), c.literal);
        expectFiltered(v, c.pattern, c.folded);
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
        EXPECT_EQ(searched(source.handle, c.pattern, true, true), c.caseSensitive);
        EXPECT_EQ(searched(source.handle, c.pattern, false, true), c.folded);
        expectFiltered(v, c.pattern, c.folded);
    }
    ox_view_destroy(v);
}

}  // namespace
}  // namespace ombrix::test
