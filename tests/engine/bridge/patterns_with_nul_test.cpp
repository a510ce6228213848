// Patterns that hold NUL bytes, given with their length: searched, validated and filtered whole,
// never cut at the first NUL.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/search_test_support.h"

namespace ombrix::test {
namespace {

using namespace std::string_literals;

// Lines 0 to 3: "ERROR plain", "ERROR\0zzz", "a\0b", "nothing".
std::string linesWithNul() {
    // The s suffix builds each string from the literal's full length; without it the text would
    // end at the first NUL.
    return "ERROR plain\n"s + "ERROR\0zzz\n"s + "a\0b\n"s + "nothing\n"s;
}

TEST(PatternsWithNul, SearchFindsTheWholePattern) {
    TempDir dir;
    Source source(dir.write("nul.log", linesWithNul()));
    Search search;
    struct Case {
        const char* name;
        std::string pattern;
        int regex;
        int64_t count;
        int64_t first;
    } cases[] = {
        {"literal with a NUL inside", "ERROR\0zzz"s, 0, 1, 1},
        {"a lone NUL, literally", "\0"s, 0, 2, 1},
        {"a lone NUL as an expression", "\0"s, 1, 2, 1},
        {"an expression around a NUL", "a\0[b-c]"s, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ox_search_run_n(search.handle, source.handle, c.pattern.data(), c.pattern.size(),
                                  1, c.regex),
                  c.count);
        EXPECT_EQ(ox_search_first_match(search.handle), c.first);
    }
    EXPECT_EQ(ox_search_run_n(search.handle, source.handle, "", 0, 1, 0), kRefused);
    EXPECT_EQ(ox_search_run_n(search.handle, source.handle, nullptr, 3, 1, 0), kRefused);
}

TEST(PatternsWithNul, ValidationReadsTheWholePattern) {
    char error[128];
    EXPECT_EQ(ox_regex_is_valid_n("a\0b", 3, error, sizeof error), 1);
    // Cut at its NUL the pattern would be "a", which is valid.
    EXPECT_EQ(ox_regex_is_valid_n("a\0(", 3, error, sizeof error), 0);
    EXPECT_STRNE(error, "");
    // Null with a length of 4 and "(" with a length of 0 both pass as valid, though a search
    // refuses an empty pattern.
    EXPECT_EQ(ox_regex_is_valid_n(nullptr, 4, error, sizeof error), 1);
    EXPECT_EQ(ox_regex_is_valid_n("(", 0, error, sizeof error), 1);
}

TEST(PatternsWithNul, AViewFiltersByTheWholePattern) {
    TempDir dir;
    Source source(dir.write("nul.log", linesWithNul()));
    ox_view* view = ox_view_create(source.handle);
    const std::string pattern = "r\0z"s;
    ox_view_set_filters_n(view, 0x7f, pattern.data(), pattern.size());
    // Filtering runs in the background; the counts below mean something only once it has ended.
    ASSERT_TRUE(waitFor([&] { return ox_view_is_filtering(view) == 0; }));
    EXPECT_EQ(ox_view_line_count(view), 1u);
    EXPECT_EQ(ox_view_source_line(view, 0), 1);
    // A null pattern lifts the filter whatever length comes with it, so the view shows all four
    // lines again.
    ox_view_set_filters_n(view, 0x7f, nullptr, 5);
    ASSERT_TRUE(waitFor([&] { return ox_view_is_filtering(view) == 0; }));
    EXPECT_EQ(ox_view_line_count(view), 4u);
    ox_view_set_filters_n(nullptr, 0x7f, "x", 1);
    ox_view_destroy(view);
}

}  // namespace
}  // namespace ombrix::test
