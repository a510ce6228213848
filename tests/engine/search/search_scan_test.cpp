#include "engine/search/search_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/file/line_block_reader.h"
#include "engine/file/mmap_reader.h"
#include "engine/file/text_conversion.h"
#include "engine/reference_lines.h"
#include "engine/search/line_matcher.h"
#include "engine/search/match_result.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

std::vector<uint64_t> linesOf(const MatchResult& m) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < m.count(); ++i) out.push_back(m.at(i));
    return out;
}

struct Expected {
    std::vector<uint64_t> matches;
    uint64_t lines = 0;
    bool endsOpen = false;
    uint64_t openLineStart = 0;
};

// Line by line, each whole line converted to UTF-8, then tested.
Expected modelSearch(const std::vector<test::RefLine>& lines, TextEncoding encoding,
                     const LineMatcher& matcher) {
    Expected e;
    std::string scratch;
    for (const test::RefLine& line : lines) {
        if (matcher.matchesLine(lineTextAsUtf8(line.text, encoding, scratch))) {
            e.matches.push_back(e.lines);
        }
        ++e.lines;
        e.endsOpen = !line.terminated;
        e.openLineStart = line.start;
    }
    return e;
}

RangeScan scanFile(const std::string& path, TextEncoding encoding, uint64_t start, uint64_t end,
                   const LineMatcher& matcher, MatchResult& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const RangeScan scan = searchFileRange(fd, encoding, start, end, true, matcher, nullptr, out);
    close(fd);
    return scan;
}

struct Pattern {
    const char* text;
    bool regex;
    bool caseSensitive;
};

// Patterns chosen to stress the buffer search: hits that span line ends, classes that match a
// line end, anchors in multi-line mode, empty hits, word boundaries at line edges.
const Pattern kPatterns[] = {
    {"ab", false, true},
    {"AB", false, false},
    {"a\nb", false, true},
    {"a\\s+b", true, true},
    {"[^x]y", true, true},
    {"^ab", true, true},
    {"b$", true, true},
    {"^$", true, true},
    {"x*", true, true},
    {"\\bab\\b", true, true},
    {"(?i)A.B", true, true},
    {"\\Ay", true, false},
    {"(?-m)^a", true, true},
    // Expressions with a literal every match holds: searched for it, then tested by line.
    {"xa[bB]+ y", true, true},
    {"^xAB", true, false},
    {"yy.*xab$", true, true},
    {"aby|yba", true, true},
};

// Random text over a small alphabet rich in line ends, with and without CR, in every encoding:
// the scan must agree line for line with testing every line on its own.
TEST(SearchScan, AgreesWithLineByLineTesting) {
    test::TempDir dir;
    std::mt19937 rng(3);
    struct File {
        TextEncoding encoding;
        bool withCarriageReturns;
        size_t size;  // the large ones span several read blocks
    } files[] = {
        {TextEncoding::UTF8, true, 30000},    {TextEncoding::UTF8, false, 30000},
        {TextEncoding::UTF16LE, true, 30000}, {TextEncoding::UTF16BE, false, 30000},
        {TextEncoding::UTF8, true, 350000},   {TextEncoding::UTF8, false, 350000},
    };
    for (int round = 0; round < 6; ++round) {
        const TextEncoding encoding = files[round].encoding;
        const std::string alphabet =
            files[round].withCarriageReturns ? "abxy AB\r\n\n\r" : "abxy AB\n\n\n";
        std::string ascii(files[round].size + rng() % 50000, 'a');
        for (char& c : ascii) c = alphabet[rng() % alphabet.size()];
        const std::string bytes = test::encodeWithMark(ascii, encoding);
        const std::string path = dir.write("f" + std::to_string(round), bytes);
        const uint64_t start = encoding == TextEncoding::UTF8 ? 0 : 2;
        const auto lines = test::referenceLines(bytes, encoding, start);
        for (const Pattern& p : kPatterns) {
            SCOPED_TRACE("round " + std::to_string(round) + " pattern " + p.text);
            auto matcher = LineMatcher::create(p.text, p.regex, p.caseSensitive);
            ASSERT_TRUE(matcher);
            const Expected want = modelSearch(lines, encoding, *matcher);
            MatchResult got;
            const RangeScan scan = scanFile(path, encoding, start, bytes.size(), *matcher, got);
            EXPECT_EQ(linesOf(got), want.matches);
            EXPECT_EQ(scan.lines, want.lines);
            EXPECT_EQ(scan.endsOpen, want.endsOpen);
            if (want.endsOpen) {
                EXPECT_EQ(scan.openLineStart, want.openLineStart);
            }
            EXPECT_EQ(scan.end, bytes.size());
            EXPECT_FALSE(scan.cancelled);
        }
    }
}

// RE2 folds k with the Kelvin sign and s with the long s, as (?i) asks or as a class or escape
// names them, also in a case-sensitive search. Blocks with a sign and blocks without one must
// both agree with testing every line on its own, in whole files and in ranges that start inside.
TEST(SearchScan, FindsLettersSpelledAsSignsInEveryBlock) {
    test::TempDir dir;
    std::mt19937 rng(5);
    const char* words[] = {"kelvin", "KELVIN", "alarm", "status", "STATUS", "ok", "OK", "x"};
    std::string bytes;
    while (bytes.size() < 3 * LineBlockReader::kBlockSize) {
        for (int w = rng() % 4; w >= 0; --w) {
            bytes += words[rng() % std::size(words)];
            bytes += ' ';
        }
        // The signs appear in the second block only.
        if (bytes.size() / LineBlockReader::kBlockSize == 1 && rng() % 50 == 0) {
            bytes += rng() % 2 ? "\u212Aelvin alarm" : "\u017Ftatus ok";
        }
        bytes += '\n';
    }
    const std::string path = dir.write("signs", bytes);
    const auto lines = test::referenceLines(bytes, TextEncoding::UTF8, 0);
    // A range as a parallel worker gets one: from a line start inside the first block.
    auto inside = std::find_if(lines.begin(), lines.end(),
                               [](const test::RefLine& l) { return l.start >= 100000; });
    const std::vector<test::RefLine> rangeLines(inside, lines.end());
    const Pattern patterns[] = {
        {"(?i)kelvin alarm", true, true}, {"(?i:status) ok", true, true},
        {"\\x{212A}elvin", true, true},   {"[s\\x{17F}]tatus ok", true, true},
        {"kelvin (alarm)", true, true},   {"kelvin alarm\\b", true, false},
        {"status ok", true, false},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.text);
        auto matcher = LineMatcher::create(p.text, p.regex, p.caseSensitive);
        ASSERT_TRUE(matcher);
        MatchResult got;
        scanFile(path, TextEncoding::UTF8, 0, bytes.size(), *matcher, got);
        EXPECT_EQ(linesOf(got), modelSearch(lines, TextEncoding::UTF8, *matcher).matches);
        MatchResult inRange;
        scanFile(path, TextEncoding::UTF8, inside->start, bytes.size(), *matcher, inRange);
        EXPECT_EQ(linesOf(inRange), modelSearch(rangeLines, TextEncoding::UTF8, *matcher).matches);
    }
}

// A line of more than 1 MiB is tested whole, though only its first 1 MiB is handed out. (UTF-16
// files: see whole_line_test.cpp.)
TEST(SearchScan, TestsLongLinesWhole) {
    test::TempDir dir;
    const size_t max = kMaxLineLength;
    const std::string bytes = "head\n" + std::string(max - 3, 'a') + "tail!" +
                              std::string(10, 'a') + "\n" + std::string(max - 4, 'b') +
                              "word\nword\r\n" + std::string(max + 5, 'c') + " end";
    const std::string path = dir.write("long", bytes);
    const auto lines = test::referenceLines(bytes, TextEncoding::UTF8, 0);
    struct Case {
        const char* pattern;
        bool regex;
        bool caseSensitive;
        std::vector<uint64_t> lines;
    } cases[] = {
        {"tail", false, true, {1}},     // across the end of the first MiB
        {"TAIL!A", false, false, {1}},  // and folded
        {"l!a+$", true, true, {1}},     // up to the line's real end
        {"TAI\\b", true, false, {}},    // the first MiB's end is no line end
        {"word", false, true, {2, 3}},  // a line of exactly 1 MiB is whole
        {"c end$", true, true, {4}},    // an unterminated last line
        {"aaaaaaaaaaaaaaaaaaa", false, true, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto matcher = LineMatcher::create(c.pattern, c.regex, c.caseSensitive);
        MatchResult got;
        const RangeScan scan = scanFile(path, TextEncoding::UTF8, 0, bytes.size(), *matcher, got);
        EXPECT_EQ(linesOf(got), c.lines);
        EXPECT_EQ(scan.lines, 5u);
        EXPECT_TRUE(scan.endsOpen);
        EXPECT_EQ(linesOf(got), modelSearch(lines, TextEncoding::UTF8, *matcher).matches);
    }
}

TEST(SearchScan, StopsWhenCancelled) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += "line with a word in it\n";
    const std::string path = dir.write("big", bytes);
    auto matcher = LineMatcher::create("word", false, true);
    CancellationToken token;
    token.cancel();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    MatchResult got;
    const RangeScan scan =
        searchFileRange(fd, TextEncoding::UTF8, 0, bytes.size(), true, *matcher, &token, got);
    close(fd);
    EXPECT_TRUE(scan.cancelled);
    EXPECT_EQ(scan.lines, 0u);
    EXPECT_EQ(scan.end, 0u);
    EXPECT_EQ(got.count(), 0u);
}

}  // namespace
}  // namespace ombrix
