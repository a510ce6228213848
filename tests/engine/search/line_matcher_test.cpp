#include "engine/search/line_matcher.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

TEST(LineMatcher, TestsOneLine) {
    struct Case {
        const char* name;
        const char* pattern;
        bool useRegex;
        bool caseSensitive;
        const char* line;
        bool matches;
    } cases[] = {
        {"literal", "error", false, true, "an error here", true},
        {"literal is case-sensitive", "error", false, true, "an ERROR here", false},
        {"literal folded", "error", false, false, "an ERROR here", true},
        {"literal metacharacters are plain", "a.c", false, true, "abc", false},
        {"literal with dot", "a.c", false, true, "xa.cx", true},
        // A regex without metacharacters goes through the literal matcher, which folds ASCII
        // only; with a metacharacter RE2 matches.
        {"regex without metacharacters", "error", true, false, "ERROR", true},
        {"regex with a dot", "err.r", true, false, "ERROR", true},
        {"literal fold leaves accents", "\xC3\xA9t\xC3\xA9", false, false, "\xC3\x89T\xC3\x89",
         false},
        {"anchors mean the line", "^2026", true, true, "2026-01-01 start", true},
        {"anchor not in the middle", "^2026", true, true, "x 2026", false},
        {"end anchor", "done$", true, true, "all done", true},
        {"class and repetition", "took [0-9]+ms", true, true, "it took 35ms", true},
        {"word boundary", "\\bcat\\b", true, true, "concat", false},
        {"line terminators never match", "a\nb", false, true, "a\nb", false},
        {"empty-matching regex matches an empty line", "x*", true, true, "", true},
        // Expressions fold as RE2's (?i) does, with or without metacharacters; literal text
        // folds A-Z only.
        {"regex folds the Kelvin sign", "kelvin", true, false, "\u212Aelvin", true},
        {"regex folds the long s", "MASS", true, false, "ma\u017Fs", true},
        {"regex still finds ASCII folds", "MASS", true, false, "x mass \u017F", true},
        {"regex folds accents", "CAF\u00C9", true, false, "caf\u00E9", true},
        {"literal leaves the Kelvin sign", "kelvin", false, false, "\u212Aelvin", false},
        {"case-sensitive regex keeps the sign", "kelvin", true, true, "\u212Aelvin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto m = LineMatcher::create(c.pattern, c.useRegex, c.caseSensitive, &error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->matchesLine(c.line), c.matches);
        auto copy = m->clone();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->matchesLine(c.line), c.matches);
    }
}

TEST(LineMatcher, RefusesInvalidExpressions) {
    std::string error;
    EXPECT_FALSE(LineMatcher::create("(unclosed", true, true, &error));
    EXPECT_EQ(error, "missing ): (unclosed");
    EXPECT_FALSE(LineMatcher::create("a{2,1}", true, false, &error));
    EXPECT_FALSE(error.empty());
    // The same text is fine as a literal.
    EXPECT_TRUE(LineMatcher::create("(unclosed", false, true, &error));
}

TEST(LineMatcher, BufferSearchNeedsLineEndsItUnderstands) {
    auto plain = LineMatcher::create("a+b", true, true);
    auto anchored = LineMatcher::create("^ab", true, true);
    auto flagged = LineMatcher::create("(?-m)^ab", true, true);
    auto textAnchor = LineMatcher::create("\\Aab", true, true);
    EXPECT_TRUE(plain->canSearchBuffer("x\r\nab\r\n"));
    EXPECT_TRUE(anchored->canSearchBuffer("x\nab\n"));
    EXPECT_FALSE(anchored->canSearchBuffer("x\r\nab\r\n"));
    EXPECT_FALSE(flagged->canSearchBuffer("x\nab\n"));
    EXPECT_FALSE(textAnchor->canSearchBuffer("x\nab\n"));

    const std::string buffer = "zz\nab\nxab\n";
    const auto hit = anchored->findCandidate(buffer, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->start, 3u);
    EXPECT_TRUE(hit->certain);
    EXPECT_FALSE(anchored->findCandidate(buffer, 4));
}

TEST(LineMatcher, BufferSearchLeavesLettersSpelledAsSignsToTheLines) {
    // An expression looked for through a literal with k or s may match where the text spells
    // that letter as a sign, folded by (?i) or named, whether or not the search folds case.
    struct Case {
        const char* pattern;
        bool caseSensitive;
    } cases[] = {
        {"kelvin", false},         {"(?i)kelvin alarm", true},     {"(?i:kelvin) alarm", true},
        {"kelvin (alarm)", false}, {"\\x{212A}elvin alarm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto m = LineMatcher::create(c.pattern, true, c.caseSensitive);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->canSearchBuffer("x\nKELVIN alarm\n"));
        EXPECT_FALSE(m->canSearchBuffer("x\n\u212Aelvin alarm\n"));
    }
    auto literal = LineMatcher::create("kelvin", false, false);
    EXPECT_TRUE(literal->canSearchBuffer("x\n\u212Aelvin\n"));
}

TEST(LineMatcher, LooksForALiteralEveryMatchHolds) {
    // ".java:" is required: the hit is that literal (folded), to be settled by the line alone.
    auto m = LineMatcher::create("[a-z]+\\.java:[0-9]+", true, true);
    const std::string buffer = "x.JAVA:1\nat Foo.java:12\n";
    const auto hit = m->findCandidate(buffer, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->start, 1u);
    EXPECT_FALSE(hit->certain);
    EXPECT_FALSE(m->matchesLine("x.JAVA:1"));
    EXPECT_TRUE(m->matchesLine("at Foo.java:12"));
    // Anchors and CRs are no obstacle, as each candidate line is tested alone.
    auto anchored = LineMatcher::create("^took [0-9]+ms$", true, true);
    EXPECT_TRUE(anchored->canSearchBuffer("a\r\ntook 5ms\r\n"));
}

TEST(LineMatcher, HitsAcrossLinesAreNotCertain) {
    auto m = LineMatcher::create("a\\s+b", true, true);
    const std::string buffer = "xa\nb\nay  a  b\n";
    auto hit = m->findCandidate(buffer, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->start, 1u);
    EXPECT_FALSE(hit->certain);  // "a\nb" spans two lines
    hit = m->findCandidate(buffer, 3);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->start, 9u);
    EXPECT_TRUE(hit->certain);
}

}  // namespace
}  // namespace ombrix
