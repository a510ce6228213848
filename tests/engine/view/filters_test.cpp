/*
 * Checks the filters that decide which log lines a view hides, one by level mask, one by regular
 * expression and one that joins two others, along with the factories that make them. The answer of
 * test() is reversed from what one might expect: true means the line is hidden. Lines reach the
 * filters through lineOf(), which gives them an owner, because a slice without one stands for a
 * line that does not exist and is hidden whatever the filter says. Most tests walk a table of
 * cases, with SCOPED_TRACE naming the failing one.
 */
#include "engine/view/filters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace ombrix {
namespace {

// A slice with an owner: a real line, even when empty.
LineSlice lineOf(std::string_view text) {
    // One static owner serves all slices. Its value is never read here; it only has to be non-null
    // for the line to count as existing.
    static const auto owner = std::make_shared<int>(0);
    return {text, owner};
}

TEST(Filters, ALineThatDoesNotExistIsAlwaysHidden) {
    const LineSlice none;
    LevelFilter all;
    RegexFilter empty("", true, false);
    // Excluding "x" would let an empty line through, so hiding `none` here must come from the
    // missing owner and not from the pattern.
    RegexFilter exclude("x", false, false);
    CompositeFilter both(std::make_unique<LevelFilter>(),
                         std::make_unique<RegexFilter>("", true, false));
    // The casts give the list one element type; without them the loop could not deduce it from
    // pointers to different classes.
    for (IFilter* f : {static_cast<IFilter*>(&all), static_cast<IFilter*>(&empty),
                       static_cast<IFilter*>(&exclude), static_cast<IFilter*>(&both)}) {
        SCOPED_TRACE(f->description());
        EXPECT_TRUE(f->test(none));
        EXPECT_FALSE(f->test(lineOf("")));
    }
}

// A line is hidden when the bit of its detected level is missing from the mask. The bits run from
// 0x01 for TRACE through INFO at 0x04 and ERROR at 0x10 to FATAL at 0x20, with 0x40 for lines that
// have no level. So 0x30 keeps ERROR and FATAL and hides "no level".
TEST(LevelFilter, HidesTheLevelsThatAreNotEnabled) {
    struct Case {
        uint8_t mask;
        const char* line;
        bool hidden;
    } cases[] = {
        {0x7f, "anything", false}, {0x30, "[ERROR] x", false},
        {0x30, "FATAL x", false},  {0x30, "WARN x", true},
        {0x30, "no level", true},  {0x40, "no level", false},  // only the lines without level
        {0x40, "info: x", true},   {0x01, "trace", false},
        {0x00, "no level", true},
    };
    for (const Case& c : cases) {
        // The trace prints the mask in decimal, so 0x30 shows up as 48.
        SCOPED_TRACE(std::string(c.line) + " mask " + std::to_string(c.mask));
        LevelFilter f(c.mask);
        EXPECT_EQ(f.test(lineOf(c.line)), c.hidden);
    }
}

TEST(LevelFilter, SetsAndDescribesItsLevels) {
    LevelFilter f;
    EXPECT_FALSE(f.isFiltering());
    EXPECT_EQ(f.description(), "Level: FATAL,ERROR,WARN,INFO,DEBUG,TRACE");
    f.setLevelEnabled(LogLevel::Info, false);
    f.setLevelEnabled(static_cast<LogLevel>(9), false);  // ignored
    EXPECT_TRUE(f.isFiltering());
    EXPECT_FALSE(f.isLevelEnabled(LogLevel::Info));
    // A level outside the enum reads as enabled, even right after the attempt to disable it.
    EXPECT_TRUE(f.isLevelEnabled(static_cast<LogLevel>(9)));
    // All seven bits, 0x7f, less INFO's 0x04.
    EXPECT_EQ(f.enabledLevels(), 0x7b);
    f.disableAll();
    EXPECT_EQ(f.description(), "Level: ");
    f.setLevelEnabled(LogLevel::None, true);
    EXPECT_EQ(f.description(), "Level: ");  // lines without level are never named
    f.setLevelEnabled(LogLevel::Error, true);
    f.setLevelEnabled(LogLevel::Warn, true);
    EXPECT_EQ(f.description(), "Level: ERROR,WARN");
    // A minimum replaces the whole mask instead of adding to it: 0x58 becomes 0x08 + 0x10 + 0x20 +
    // 0x40 = 0x78. None ranks above FATAL, so lines without level survive any minimum, and None as
    // the minimum leaves 0x40 alone.
    f.setMinLevel(LogLevel::Warn);
    EXPECT_EQ(f.enabledLevels(), 0x78);
    f.setMinLevel(LogLevel::None);
    EXPECT_EQ(f.enabledLevels(), 0x40);
    f.enableAll();
    EXPECT_FALSE(f.isFiltering());
    // Cloned while all levels are on, so the disableAll() that follows must change the original
    // and not the copy.
    auto copy = f.clone();
    f.disableAll();
    EXPECT_FALSE(copy->test(lineOf("INFO")));
    EXPECT_TRUE(f.test(lineOf("INFO")));
    EXPECT_TRUE(f.isValid());
    EXPECT_EQ(f.errorMessage(), "");
}

// The pattern may match anywhere in the line unless it is anchored. Including hides the lines that
// do not match, excluding hides those that do, so the same "timeout" case flips when only
// `include` changes.
TEST(RegexFilter, IncludesOrExcludesMatchingLines) {
    struct Case {
        const char* pattern;
        bool include;
        bool caseSensitive;
        const char* line;
        bool hidden;
    } cases[] = {
        {"timeout", true, false, "request TIMEOUT after 3s", false},
        {"timeout", true, true, "request TIMEOUT after 3s", true},
        {"timeout", false, false, "request TIMEOUT after 3s", true},
        {"timeout", false, false, "all good", false},
        {"took [0-9]+ms", true, true, "it took 35ms", false},
        {"took [0-9]+ms", true, true, "it took ms", true},
        {"^GET ", true, false, "get /index", false},
        {"^GET ", true, false, "a GET /index", true},
        {"a.c", true, true, "abc", false},  // a pattern is a regular expression
        {"\\d{3}$", false, true, "code 404", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.line);
        RegexFilter f(c.pattern, c.include, c.caseSensitive);
        EXPECT_TRUE(f.isValid());
        EXPECT_EQ(f.test(lineOf(c.line)), c.hidden);
    }
}

TEST(RegexFilter, AnEmptyPatternShowsEverything) {
    RegexFilter f("", true, true);
    EXPECT_TRUE(f.isValid());
    EXPECT_FALSE(f.test(lineOf("anything")));
    // Showing a line and matching it are different questions: with an empty pattern test() hides
    // nothing, yet matchesLine() reports no match.
    EXPECT_FALSE(f.matchesLine("anything"));
    EXPECT_EQ(f.description(), "No filter");
    // Compiling an empty pattern directly is the one way to an "Empty pattern".
    f.compile();
    EXPECT_EQ(f.errorMessage(), "Empty pattern");
}

// A pattern that does not compile matches nothing, and the two modes follow from that: no line
// earns its place in an including filter, and none is thrown out by an excluding one.
TEST(RegexFilter, AnInvalidPatternHidesAllWhenIncludingAndNothingWhenExcluding) {
    RegexFilter include("(", true, false);
    EXPECT_FALSE(include.isValid());
    // The library's text, about the expression it compiled ("(?i)" in front to fold case).
    EXPECT_EQ(include.errorMessage(), "missing ): (?i)(");
    // The line holds the very character of the pattern, which shows that a broken expression is
    // not searched for as plain text instead.
    EXPECT_TRUE(include.test(lineOf("(")));
    EXPECT_FALSE(include.matchesLine("("));
    RegexFilter exclude("(", false, false);
    EXPECT_FALSE(exclude.isValid());
    EXPECT_FALSE(exclude.test(lineOf("(")));
    // Invalid UTF-8 in a pattern without metacharacters is the library's error too.
    RegexFilter bytes("\xff", true, true);
    EXPECT_FALSE(bytes.isValid());
    EXPECT_FALSE(bytes.errorMessage().empty());
}

TEST(RegexFilter, RecompilesWhenChanged) {
    RegexFilter f("(", true, true);
    EXPECT_FALSE(f.isValid());
    // Setting a good pattern must also clear the error left by the bad one.
    f.setPattern("error");
    EXPECT_TRUE(f.isValid());
    EXPECT_EQ(f.errorMessage(), "");
    EXPECT_TRUE(f.test(lineOf("ERROR")));
    // Case folding is part of the compiled expression, so changing this flag has to compile again;
    // the same line goes from hidden to shown.
    f.setCaseSensitive(false);
    EXPECT_FALSE(f.test(lineOf("ERROR")));
    EXPECT_EQ(f.description(), "Include: error (case-insensitive)");

    // The moved-to filter must work at once, without a new setPattern(), and keep the case
    // folding.
    RegexFilter moved(std::move(f));
    EXPECT_FALSE(moved.test(lineOf("ERROR")));
    auto copy = moved.clone();
    // Changing the source after cloning shows that the copy keeps its own pattern, "error".
    moved.setPattern("other");
    EXPECT_FALSE(copy->test(lineOf("an error")));
    EXPECT_TRUE(moved.test(lineOf("an error")));
    EXPECT_EQ(RegexFilter("x", false, true).description(), "Exclude: x");
}

// The second line below passes the level and fails the text, the third the other way round, so
// each part is seen to hide a line on its own.
TEST(CompositeFilter, HidesWhatEitherPartHides) {
    CompositeFilter f(std::make_unique<LevelFilter>(0x30),
                      std::make_unique<RegexFilter>("disk", true, false));
    EXPECT_FALSE(f.test(lineOf("ERROR Disk full")));
    EXPECT_TRUE(f.test(lineOf("ERROR memory low")));
    EXPECT_TRUE(f.test(lineOf("INFO disk ok")));
    EXPECT_TRUE(f.isValid());
    EXPECT_EQ(f.errorMessage(), "");
    EXPECT_EQ(f.description(), "Level: FATAL,ERROR AND Include: disk (case-insensitive)");
    auto copy = f.clone();
    EXPECT_FALSE(copy->test(lineOf("FATAL disk")));
}

TEST(CompositeFilter, ReportsTheFirstInvalidPart) {
    CompositeFilter second(std::make_unique<LevelFilter>(),
                           std::make_unique<RegexFilter>("a{2,1}", true, true));
    EXPECT_FALSE(second.isValid());
    EXPECT_EQ(second.errorMessage(), "invalid repetition size: {2,1}");
    // With two broken parts only the first one's message is given; they are not joined. Both
    // filters are case-sensitive, so the text has no "(?i)" in front.
    CompositeFilter both(std::make_unique<RegexFilter>("(", true, true),
                         std::make_unique<RegexFilter>("a{2,1}", true, true));
    EXPECT_EQ(both.errorMessage(), "missing ): (");
}

// A name sets the minimum level, and lines without level stay visible: INFO gives 4 + 8 + 16 + 32
// + 64 = 124. Names are known in all capitals or all lower case only, so "Error" falls back to
// 127, which shows everything, as do an empty and an unknown name.
TEST(FilterFactories, MakeTheNamedFilters) {
    struct Case {
        const char* name;
        uint8_t mask;
    } cases[] = {
        {"TRACE", 127},   {"trace", 127}, {"DEBUG", 126}, {"debug", 126},
        {"INFO", 124},    {"info", 124},  {"WARN", 120},  {"warning", 120},
        {"WARNING", 120}, {"ERROR", 112}, {"error", 112}, {"FATAL", 96},
        {"fatal", 96},    {"Error", 127}, {"", 127},      {"verbose", 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(createLevelFilter(c.name)->enabledLevels(), c.mask);
    }
    auto regex = createRegexFilter("Disk", true);
    EXPECT_FALSE(regex->caseSensitive());
    EXPECT_FALSE(regex->test(lineOf("DISK")));
    // The second argument of createRegexFilter() chooses including or excluding. Here it excludes,
    // so the ERROR line with "disk" is the hidden one.
    auto both = createAndFilter(createLevelFilter("ERROR"), createRegexFilter("disk", false));
    EXPECT_TRUE(both->test(lineOf("ERROR disk")));
    EXPECT_FALSE(both->test(lineOf("ERROR cpu")));
}

}  // namespace
}  // namespace ombrix
