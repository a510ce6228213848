// search_log: literal and RE2 search, case, context blocks and their separators, the true
// total, the limits and the argument errors.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

// Runs `search_log` on small log files written for each test and compares the answer with the text
// expected, mostly character for character. The fixture's `path` joins the steps: a test first
// writes a log, through `file` or by assigning `path` itself, and `search` then puts that path
// into the arguments. Searching before writing would send an empty path. Refused calls go through
// `failure` instead, with their arguments given in full.
class SearchLog : public test::ToolTest {
  protected:
    // A file of `count` lines, "hit N" on the 1-based lines in `hits` and "line N" elsewhere.
    std::string file(int count, const std::set<int>& hits) {
        // A second call within a test replaces `search.log`, so later searches see the new hits
        // alone.
        path = tmp.write("search.log", lines(count, [&](int i) {
                             return (hits.count(i) ? "hit " : "line ") + std::to_string(i);
                         }));
        return path;
    }
    // `arguments` is taken by value, so adding the path leaves the caller's object unchanged.
    std::string search(json arguments) {
        arguments["path"] = path;
        return answer("search_log", arguments);
    }
    std::string path;
};

TEST_F(SearchLog, OneMatchAndSeveral) {
    file(30, {7});
    EXPECT_EQ(search({{"pattern", "hit"}}),
              "1 matching line for hit in " + path + ":\n\n> 7: hit 7\n");
    file(30, {7, 9});
    EXPECT_EQ(search({{"pattern", "hit"}}),
              "2 matching lines for hit in " + path + ":\n\n> 7: hit 7\n  ---\n> 9: hit 9\n");
    EXPECT_EQ(search({{"pattern", "absent"}}), "No matches for absent in " + path + ".");
}

TEST_F(SearchLog, ContextBlocksAndSeparators) {
    struct Case {
        const char* name;
        std::set<int> hits;
        std::string blocks;
    } cases[] = {
        {"apart",
         {10, 20},
         "  8: line 8\n  9: line 9\n> 10: hit 10\n  11: line 11\n  12: line 12\n  ---\n"
         "  18: line 18\n  19: line 19\n> 20: hit 20\n  21: line 21\n  22: line 22\n"},
        {"overlapping",
         {10, 13},
         "  8: line 8\n  9: line 9\n> 10: hit 10\n  11: line 11\n  12: line 12\n"
         "  11: line 11\n  12: line 12\n> 13: hit 13\n  14: line 14\n  15: line 15\n"},
        {"touching",
         {10, 15},
         "  8: line 8\n  9: line 9\n> 10: hit 10\n  11: line 11\n  12: line 12\n"
         "  13: line 13\n  14: line 14\n> 15: hit 15\n  16: line 16\n  17: line 17\n"},
        {"first and last line",
         {1, 30},
         "> 1: hit 1\n  2: line 2\n  3: line 3\n  ---\n  28: line 28\n  29: line 29\n"
         "> 30: hit 30\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file(30, c.hits);
        EXPECT_EQ(search({{"pattern", "hit"}, {"context_lines", 2}}),
                  "2 matching lines for hit in " + path + ":\n\n" + c.blocks);
    }
    file(30, {15});
    // The context is held to 10 lines a side: 5-14 and 16-25 make the 20 indented lines, where all
    // the rest of the file would make 29. The hit itself starts with "> " and is not counted.
    EXPECT_EQ(test::occurrences(search({{"pattern", "hit"}, {"context_lines", 99}}), "\n  "), 20u);
    // A negative context counts as zero.
    EXPECT_EQ(search({{"pattern", "hit"}, {"context_lines", -3}}),
              "1 matching line for hit in " + path + ":\n\n> 15: hit 15\n");
}

TEST_F(SearchLog, ShowsTheFirstMatchesAndTheTrueTotal) {
    std::set<int> hits;
    for (int i = 1; i <= 250; ++i) hits.insert(i * 2);  // apart, so separated by "  ---"
    file(600, hits);
    std::string text = search({{"pattern", "hit"}});
    EXPECT_TRUE(text.starts_with("250 matching lines for hit in " + path +
                                 ", showing the first 100:\n\n> 2: hit 2\n  ---\n> 4: hit 4\n"));
    EXPECT_EQ(test::occurrences(text, "> "), 100u);
    EXPECT_TRUE(text.ends_with("> 200: hit 200\n\n[150 further matches not shown]\n"));
    // A limit of zero is raised to one match.
    EXPECT_EQ(test::occurrences(search({{"pattern", "hit"}, {"max_results", 0}}), "> "), 1u);
}

TEST_F(SearchLog, LiteralRegexAndCase) {
    path = tmp.write("mixed.log",
                     "ERROR upper\nerror lower\nreq42 (paren\nreq7 done\nfoo.bar\nfooxbar\n");
    EXPECT_TRUE(search({{"pattern", "ERROR"}}).starts_with("2 matching lines"));
    EXPECT_TRUE(search({{"pattern", "ERROR"}, {"case_sensitive", true}})
                    .starts_with("1 matching line for"));
    // As a literal a lone parenthesis is searched for; as an expression the same pattern is
    // refused, as `Refusals` checks.
    EXPECT_TRUE(search({{"pattern", "("}}).ends_with(":\n\n> 3: req42 (paren\n"));
    // The expected ending starts at the header's colon, so it also proves that `fooxbar` did not
    // match.
    EXPECT_TRUE(search({{"pattern", "foo.bar"}}).ends_with(":\n\n> 5: foo.bar\n"));
    EXPECT_EQ(search({{"pattern", "req[0-9]+ d"}, {"regex", true}}),
              "1 matching line for req[0-9]+ d in " + path + ":\n\n> 4: req7 done\n");
    EXPECT_TRUE(search({{"pattern", "foo.bar"}, {"regex", true}}).starts_with("2 matching"));
}

// A case-sensitive expression may fold case itself, and then folds as RE2 does: the Kelvin sign
// with k, the long s with s.
TEST_F(SearchLog, ACaseSensitiveExpressionFoldsWhereItAsksTo) {
    path = tmp.write("signs.log", "ok \u212Aelvin alarm\nok kelvin alarm\nok \u017Ftatus ok\n");
    EXPECT_EQ(search({{"pattern", "(?i)kelvin alarm"}, {"case_sensitive", true}, {"regex", true}}),
              "2 matching lines for (?i)kelvin alarm in " + path +
                  ":\n\n> 1: ok \u212Aelvin alarm\n> 2: ok kelvin alarm\n");
    EXPECT_EQ(search({{"pattern", "(?i)status ok"}, {"case_sensitive", true}, {"regex", true}}),
              "1 matching line for (?i)status ok in " + path + ":\n\n> 3: ok \u017Ftatus ok\n");
}

TEST_F(SearchLog, APatternHoldingANulByteIsSearchedWhole) {
    using namespace std::string_literals;
    // The `s` suffix keeps the length of the literal; a `std::string` made from a plain literal
    // would end at the first NUL.
    path = tmp.write("nul.log", "ERROR plain\n"s + "ERROR\0zzz\n"s + "a\0b\n"s);
    EXPECT_EQ(search({{"pattern", "ERROR\0zzz"s}}),
              "1 matching line for ERROR\\0zzz in "s + path + ":\n\n> 2: ERROR\n");
    for (bool regex : {false, true}) {
        SCOPED_TRACE(regex ? "expression" : "literal");
        // A pattern of one NUL is not an empty pattern, which would be refused.
        EXPECT_EQ(search({{"pattern", "\0"s}, {"regex", regex}}),
                  "2 matching lines for \\0 in "s + path + ":\n\n> 2: ERROR\n> 3: a\n");
    }
}

TEST_F(SearchLog, Refusals) {
    // The file must be written before the table is built, since the entries take the value of
    // `path` at that point.
    file(3, {1});
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    } cases[] = {
        {"no pattern", {{"path", path}}, "`pattern` is required"},
        {"empty pattern", {{"path", path}, {"pattern", ""}}, "`pattern` is required"},
        {"pattern not a string", {{"path", path}, {"pattern", 5}}, "`pattern` is required"},
        {"invalid regex",
         {{"path", path}, {"pattern", "("}, {"regex", true}},
         "invalid RE2 regex: ("},
        {"the path comes first", {{"pattern", ""}}, "`path` is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `search` would fill in the path and so hide the case that leaves it out.
        EXPECT_EQ(failure("search_log", c.arguments), c.message);
    }
}

TEST_F(SearchLog, StopsPastTheCap) {
    path = tmp.write("wide.log", lines(120, [](int i) {
                         return "hit " + std::to_string(i) + std::string(1200, 'w');
                     }));
    // The limit is above the 120 hits, so it is the size of the response that ends the list.
    std::string text = search({{"pattern", "hit"}, {"max_results", 1000}});
    // Each block is one line cut to about 525 characters, so about the 77th block passes 40,000.
    std::size_t shown = test::occurrences(text, "> ");
    EXPECT_GT(shown, 70u);
    EXPECT_LT(shown, 80u);
    // Both notes are built from the number of blocks counted in the text, so they must agree with
    // it: 77 shown would need 43 not shown.
    EXPECT_TRUE(text.ends_with("… [line truncated]\n\n[response size limit reached after " +
                               std::to_string(shown) +
                               " matches — narrow the pattern or lower max_results]\n\n[" +
                               std::to_string(120 - shown) + " further matches not shown]\n"))
        << text.substr(text.size() - 300);
}

}  // namespace
}  // namespace ombrix::mcp
