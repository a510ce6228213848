/*
 * Tests the path from file bytes to finished rows: splitting and reading lines, normalizing them,
 * searching for an edit script and laying it out. Scripts are judged by two independent helpers:
 * transforms() replays one against both inputs, and longestCommonSubsequence() tells how short it
 * could be. Small random inputs check for shortest scripts, while large ones pass the limit of
 * myersDiff, which then returns an empty script, and so reach linearSpaceDiff. The random
 * generators have fixed seeds, so each run sees the same inputs.
 */
#include "engine/diff/line_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/test_files.h"

namespace ombrix {
namespace {

using Lines = DiffEngine::Lines;
using EditKind = DiffEngine::EditKind;
using EditScript = DiffEngine::EditScript;

// Rows as "<kind><left text>|<right text>" joined by spaces; kinds = + - ~ for Equal, Added,
// Removed, Modified.
std::string renderRows(const DiffResult& result) {
    // Indexed by the row type's value, so the order must match the enum. The type is taken from
    // the left side; a placeholder shows as empty text, as in "+|x".
    static constexpr char kKinds[] = {'=', '+', '-', '~'};
    std::string out;
    for (size_t r = 0; r < result.rowCount(); ++r) {
        if (!out.empty()) out += ' ';
        out += kKinds[static_cast<int>(result.left()[r].type)];
        out += result.left()[r].text;
        out += '|';
        out += result.right()[r].text;
    }
    return out;
}

// Applies `script` to `a`; true when it turns a into b, consuming both exactly.
bool transforms(const EditScript& script, const Lines& a, const Lines& b) {
    // `i` and `j` count the lines used up so far. Only the kinds and their order are replayed; the
    // line index stored in an op plays no part. The size checks come before the reads, so a script
    // that runs past either end gives false, and one that stops early fails the last line.
    size_t i = 0, j = 0;
    for (const auto& op : script) {
        switch (op.kind) {
            case EditKind::Equal:
                if (i >= a.size() || j >= b.size() || a[i++] != b[j++]) return false;
                break;
            case EditKind::Delete:
                if (i++ >= a.size()) return false;
                break;
            case EditKind::Insert:
                if (j++ >= b.size()) return false;
                break;
        }
    }
    return i == a.size() && j == b.size();
}

size_t editCount(const EditScript& script) {
    size_t edits = 0;
    for (const auto& op : script) edits += op.kind != EditKind::Equal;
    return edits;
}

size_t longestCommonSubsequence(const Lines& a, const Lines& b) {
    // table[i][j] is the length for the first i lines of `a` and the first j of `b`; row 0 and
    // column 0 stay zero for the empty prefix. The table grows with the product of both sizes, so
    // this suits short lists only.
    std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[a.size()][b.size()];
}

Lines randomLines(std::mt19937& random, size_t maxLines, int alphabet) {
    // The size runs from 0 to maxLines inclusive, so empty lists turn up too.
    Lines lines(random() % (maxLines + 1));
    for (auto& line : lines) line = std::string(1, static_cast<char>('a' + random() % alphabet));
    return lines;
}

// "line <i>" for i in [0, count), with the lines at `changed` rewritten.
Lines numberedLines(size_t count, const std::vector<size_t>& changed = {}) {
    Lines lines(count);
    for (size_t i = 0; i < count; ++i) lines[i] = "line " + std::to_string(i);
    // Each index in `changed` must be below `count`, as nothing checks it here.
    for (size_t i : changed) lines[i] = "changed " + std::to_string(i);
    return lines;
}

// Calls check(a, b) on `rounds` pairs of random short line lists drawn from a few letters, so that
// lines repeat often.
template <typename Check>
void forRandomPairs(unsigned seed, int rounds, size_t maxLines, Check check) {
    // One generator serves all the rounds, so a round's lists depend on the rounds before it. An
    // ASSERT that fails inside `check` leaves that call only, and the later rounds still run.
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
        const Lines a = randomLines(random, maxLines, 4);
        const Lines b = randomLines(random, maxLines, 4);
        SCOPED_TRACE("round " + std::to_string(round));
        check(a, b);
    }
}

std::vector<size_t> everyNth(size_t count, size_t step) {
    std::vector<size_t> picked;
    // Starting at half a step keeps the first line untouched: 20000 and 5 give 2, 7, 12 and so on
    // up to 19997, which is 4000 indices with four untouched lines between neighbours.
    for (size_t i = step / 2; i < count; i += step) picked.push_back(i);
    return picked;
}

TEST(LineDiff, MyersFindsAShortestScript) {
    forRandomPairs(7, 400, 12, [](const Lines& a, const Lines& b) {
        const EditScript script = DiffEngine::myersDiff(a, b, nullptr);
        // With nothing on either side the right script has no ops. For other inputs an empty
        // script would mean that the search gave up, and transforms() below would reject it.
        if (a.empty() && b.empty()) {
            EXPECT_TRUE(script.empty());
            return;
        }
        ASSERT_TRUE(transforms(script, a, b));
        // Each common line saves one deletion and one insertion. Lists of 3 and 4 lines with 2 in
        // common need 3 + 4 - 2 * 2 = 3 edits.
        EXPECT_EQ(editCount(script), a.size() + b.size() - 2 * longestCommonSubsequence(a, b));
    });
}

TEST(LineDiff, LinearSpaceFindsAShortestScript) {
    forRandomPairs(11, 400, 30, [](const Lines& a, const Lines& b) {
        const EditScript script = DiffEngine::linearSpaceDiff(a, b, nullptr);
        ASSERT_TRUE(transforms(script, a, b));
        EXPECT_EQ(editCount(script), a.size() + b.size() - 2 * longestCommonSubsequence(a, b));
    });
    // Searches cut short after a pass or a few still give valid scripts.
    for (const int32_t limit : {1, 2, 5}) {
        // Only validity is checked, since a search that was cut short may return more edits than
        // needed.
        forRandomPairs(13, 100, 40, [&](const Lines& a, const Lines& b) {
            EXPECT_TRUE(transforms(DiffEngine::linearSpaceDiff(a, b, nullptr, limit), a, b));
        });
    }
    std::mt19937 random(11);
    // Large enough that Myers gives up, with dense edits and repeated lines.
    for (int round = 0; round < 3; ++round) {
        Lines a = numberedLines(20000);
        for (size_t i = 0; i < a.size(); i += 50) a[i] = "repeated";
        Lines b;
        for (size_t i = 0; i < a.size(); ++i) {
            // Four of the twelve draws alter the line, so about a third of the 20,000 lines
            // differ. The text "repeated" also stands at every 50th line of `a`, which gives the
            // search many false matches.
            switch (random() % 12) {
                case 0:
                    break;  // deleted
                case 1:
                    b.push_back("new " + std::to_string(i));
                    break;
                case 2:
                    b.push_back("repeated");
                    break;
                case 3:
                    b.push_back("rewritten " + std::to_string(i));
                    break;
                default:
                    b.push_back(a[i]);
            }
        }
        SCOPED_TRACE("large round " + std::to_string(round));
        // Neither side is empty, so an empty script can only mean that Myers gave up. Without this
        // the round might not be testing a large case at all.
        ASSERT_TRUE(DiffEngine::myersDiff(a, b, nullptr).empty());
        EXPECT_TRUE(transforms(DiffEngine::linearSpaceDiff(a, b, nullptr), a, b));
    }
}

TEST(LineDiff, RowsKeepEveryLineOfBothSidesInOrder) {
    forRandomPairs(5, 200, 15, [](const Lines& a, const Lines& b) {
        const DiffResult result = DiffEngine::diff(a, b, nullptr, {});
        ASSERT_EQ(result.left().size(), result.right().size());
        // These collect the real lines of each side. Their size is the number the next real line
        // must have, so a skipped, doubled or reordered line fails at its own row.
        Lines leftSeen, rightSeen;
        for (size_t r = 0; r < result.rowCount(); ++r) {
            const DiffLine l = result.left()[r];
            const DiffLine rt = result.right()[r];
            ASSERT_EQ(l.type, rt.type);
            // A row's entry carries the number of its own side only, even where the lines are
            // equal.
            EXPECT_EQ(l.rightLineNo, DiffLine::kNoLine);
            EXPECT_EQ(rt.leftLineNo, DiffLine::kNoLine);
            if (l.leftLineNo != DiffLine::kNoLine) {
                EXPECT_EQ(l.leftLineNo, leftSeen.size());
                leftSeen.emplace_back(l.text);
            }
            if (rt.rightLineNo != DiffLine::kNoLine) {
                EXPECT_EQ(rt.rightLineNo, rightSeen.size());
                rightSeen.emplace_back(rt.text);
            }
        }
        EXPECT_EQ(leftSeen, a);
        EXPECT_EQ(rightSeen, b);
        // Each row falls under one of the four counts, so together they make up the row count.
        EXPECT_EQ(result.added + result.removed + result.modified + result.unchanged,
                  result.rowCount());
    });
}

TEST(LineDiff, EmptyAndOneSidedInputs) {
    EXPECT_EQ(renderRows(DiffEngine::diff({}, {}, nullptr, {})), "");
    const DiffResult added = DiffEngine::diff({}, {"x", "y", "z"}, nullptr, {});
    EXPECT_EQ(renderRows(added), "+|x +|y +|z");
    EXPECT_EQ(added.added, 3u);
    EXPECT_EQ(added.hunks, (std::vector<DiffHunk>{{0, 3}}));
    // An added line still takes a row on the left, with no number and no text, so that both sides
    // stay the same length.
    for (const DiffLine& placeholder : added.left()) {
        EXPECT_EQ(placeholder.leftLineNo, DiffLine::kNoLine);
        EXPECT_TRUE(placeholder.text.empty());
    }
    EXPECT_EQ(added.right()[2].rightLineNo, 2u);

    const DiffResult removed = DiffEngine::diff({"x", "y"}, {}, nullptr, {});
    EXPECT_EQ(renderRows(removed), "-x| -y|");
    EXPECT_EQ(removed.removed, 2u);
}

TEST(LineDiff, IdenticalInputsAreAllEqual) {
    const Lines lines = numberedLines(10000);
    const DiffResult result = DiffEngine::diff(lines, lines, nullptr, {});
    EXPECT_EQ(result.unchanged, 10000u);
    EXPECT_EQ(result.added + result.removed + result.modified, 0u);
    EXPECT_TRUE(result.hunks.empty());
}

TEST(LineDiff, CancelledComparisonIsEmpty) {
    auto token = std::make_shared<CancellationToken>();
    token->cancel();
    const DiffResult result = DiffEngine::diff({"a", "b"}, {"a", "c"}, token, {});
    EXPECT_EQ(result.rowCount(), 0u);
    EXPECT_TRUE(result.hunks.empty());
    EXPECT_EQ(result.added + result.removed + result.modified + result.unchanged, 0u);
    // These one-line inputs differ, so without the cancelled token both searches would have edits
    // to return.
    EXPECT_TRUE(DiffEngine::myersDiff(Lines{"a"}, Lines{"b"}, token).empty());
    EXPECT_TRUE(DiffEngine::linearSpaceDiff(Lines{"a"}, Lines{"b"}, token).empty());
}

TEST(LineDiff, CancelFromAnotherThreadGivesAWholeOrAnEmptyResult) {
    const Lines original = numberedLines(20000);
    const Lines edited = numberedLines(20000, everyNth(20000, 5));
    auto token = std::make_shared<CancellationToken>();
    DiffResult result;
    // The worker alone writes `result`, and it is read only after join(), so the two threads share
    // nothing but the token.
    std::thread worker([&] { result = DiffEngine::diff(original, edited, token, {}); });
    token->cancel();
    worker.join();
    // The cancel may land before, during or after the comparison, so both outcomes pass. A partly
    // built result would not have all 20,000 rows.
    if (result.rowCount() != 0) {
        EXPECT_EQ(result.rowCount(), 20000u);
        EXPECT_EQ(result.modified, 4000u);
    }
}

TEST(LineDiff, DiffFilesReadsBothFiles) {
    test::TempDir dir;
    // A line end at the end of a file starts no further line: "a\nb\n" holds two lines, just like
    // "a\nc" without one.
    const std::string left = dir.write("left", "a\nb\n");
    const std::string right = dir.write("right", "a\nc");
    EXPECT_EQ(renderRows(DiffEngine::diffFiles(left, right, nullptr, {})), "=a|a ~b|c");
    // A file that cannot be read compares as an empty one.
    EXPECT_EQ(renderRows(DiffEngine::diffFiles(dir.file("missing"), right, nullptr, {})),
              "+|a +|c");
    auto token = std::make_shared<CancellationToken>();
    token->cancel();
    EXPECT_EQ(DiffEngine::diffFiles(left, right, token, {}).rowCount(), 0u);
}

TEST(LineDiff, SplitsUtf16AtLineEndUnitsWhereverTheBlocksEnd) {
    // "a\r\n" U+00E9 U+1F600 "\n\nb\r" then a line without a line end, in each byte order.
    const std::string le(
        "\xFF\xFE"
        "a\0\r\0\n\0\xE9\0\x3D\xD8\x00\xDE\n\0\n\0b\0\r\0z\0",
        24);
    const std::string be(
        "\xFE\xFF"
        "\0a\0\r\0\n\0\xE9\xD8\x3D\xDE\x00\0\n\0\n\0b\0\r\0z",
        24);
    // The byte order mark stays in the first line, as its three UTF-8 bytes. That literal is split
    // because "a" is a hex digit and would otherwise join the escape before it. CR LF ends one
    // line, and so do a lone LF and a lone CR.
    const Lines expected = {
        "\xEF\xBB\xBF"
        "a",
        "\xC3\xA9\xF0\x9F\x98\x80", "", "b", "z"};
    for (const auto& [name, bytes, encoding] : {std::tuple{"LE", le, TextEncoding::UTF16LE},
                                                std::tuple{"BE", be, TextEncoding::UTF16BE}}) {
        // The 25 cuts include both ends, where one block is empty, and places inside the byte
        // order mark, a code unit, the surrogate pair and the CR LF. The lines must come out the
        // same each time.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            EXPECT_EQ(
                DiffEngine::splitLinesForTest({bytes.substr(0, cut), bytes.substr(cut)}, encoding),
                expected);
        }
    }
    // A code unit cut short by the end of the file becomes U+FFFD.
    EXPECT_EQ(DiffEngine::splitLinesForTest({std::string("a\0\n\0b", 5)}, TextEncoding::UTF16LE),
              (Lines{"a", "\xEF\xBF\xBD"}));
}

// A file is read in blocks of 1 MiB; a CR that ends a block ends its line as any other does,
// whatever begins the next block.
TEST(LineDiff, EndsLinesAtACarriageReturnThatEndsAReadBlock) {
    test::TempDir dir;
    // One byte less than 1 MiB (1,048,576), so the first byte of each tail is the last byte of the
    // first block.
    const std::string head(1048575, 'x');  // then a CR as the block's last byte
    struct Case {
        const char* name;
        std::string tail;
        Lines lines;
    };
    // The LF that opens the second block belongs to the CR before it and must not add an empty
    // line, while a second CR there does end an empty line of its own.
    const Case cases[] = {
        {"CR LF across the blocks", "\r\nnext\r\n", {head, "next"}},
        {"a lone CR", "\rnext", {head, "next"}},
        {"two lone CRs", "\r\rnext\r", {head, "", "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = DiffEngine::readFileLines(dir.write("f", head + c.tail), nullptr);
        ASSERT_TRUE(text);
        const Lines lines = text->toLines();
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print lines of a megabyte on
        // failure. The message gives sizes instead.
        EXPECT_TRUE(lines == c.lines) << lines.size() << " lines, the first of "
                                      << (lines.empty() ? 0 : lines[0].size()) << " bytes";
    }
}

TEST(LineDiff, KeepsLongLinesWhole) {
    // Lines are compared whole: only what is handed out is cut (see the bridge's tests).
    const Lines utf8 = DiffEngine::splitLinesForTest(
        {std::string(600000, 'x'), std::string(600000, 'y') + "\nnext"}, TextEncoding::UTF8);
    ASSERT_EQ(utf8.size(), 2u);
    EXPECT_EQ(utf8[0], std::string(600000, 'x') + std::string(600000, 'y'));
    EXPECT_EQ(utf8[1], "next");

    // U+20AC takes three bytes in UTF-8.
    std::string euros;
    // The two bytes are U+20AC in little-endian order. 400,000 of them become 1,200,000 bytes of
    // UTF-8, and the checks at both ends show that no character was cut.
    for (int i = 0; i < 400000; ++i) euros += "\xAC\x20";
    const Lines utf16 =
        DiffEngine::splitLinesForTest({euros + std::string("\n\0x\0", 4)}, TextEncoding::UTF16LE);
    ASSERT_EQ(utf16.size(), 2u);
    EXPECT_EQ(utf16[0].size(), 1200000u);
    EXPECT_EQ(utf16[0].substr(0, 3), "\xE2\x82\xAC");
    EXPECT_EQ(utf16[0].substr(1199997), "\xE2\x82\xAC");
    EXPECT_EQ(utf16[1], "x");
}

TEST(LineDiff, NormalizesLines) {
    struct Case {
        const char* name;
        std::string line;
        DiffOptions options;
        std::string expected;
    };
    // Each option is tried alone first, so that a failure points to one rule, and then all of them
    // together.
    DiffOptions collapse, leading, trailing, lower, all;
    collapse.collapseWhitespace = true;
    leading.trimLeading = true;
    trailing.trimTrailing = true;
    lower.ignoreCase = true;
    all.collapseWhitespace = all.trimLeading = all.trimTrailing = all.ignoreCase = true;
    // With collapse, a run of spaces, tabs and CRs becomes one space, and then one space is
    // dropped at each end: "\ta  b\r" becomes "a b". LF is no part of such a run, so in the case
    // with all options the trims have to remove it.
    const Case cases[] = {
        {"collapse folds runs and trims one space", "\ta  b\r", collapse, "a b"},
        {"collapse keeps LF", "a\n\nb", collapse, "a\n\nb"},
        {"collapse of blanks only", " \t\r ", collapse, ""},
        {"trim leading", " \t\r\nx y ", leading, "x y "},
        {"trim trailing", " x y\r\n\t ", trailing, " x y"},
        {"trim leading of blanks only", " \n ", leading, ""},
        {"ASCII lower case only", "AbZ\xC3\x89[", lower, "abz\xC3\x89["},
        {"all options", "\n  Hello\t\tWORLD \r\n", all, "hello world"},
        {"no options", " A\t", DiffOptions(), " A\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiffEngine::normalizeLine(c.line, c.options), c.expected);
    }
}

TEST(LineDiff, NormalizingChangesMatchesNotTexts) {
    const Lines crlf = {"a\r", "b\r"};
    const Lines lf = {"a", "b"};
    EXPECT_EQ(DiffEngine::diff(crlf, lf, nullptr, {}).modified, 2u);

    DiffOptions trailing;
    trailing.trimTrailing = true;
    const DiffResult trimmed = DiffEngine::diff(crlf, lf, nullptr, trailing);
    // The lines match as normalized, but the rows still show the original text with its CR.
    EXPECT_EQ(renderRows(trimmed), "=a\r|a =b\r|b");

    DiffOptions collapse;
    collapse.collapseWhitespace = true;
    // Collapsing is enough here, as the CR at the end turns into a space that is then dropped.
    EXPECT_EQ(DiffEngine::diff(crlf, lf, nullptr, collapse).unchanged, 2u);
}

TEST(LineDiff, IgnoredBlankLinesKeepTheirNumbering) {
    DiffOptions options;
    options.ignoreBlankLines = true;
    const DiffResult result = DiffEngine::diff({"A", "", "B", " \t"}, {"A", "B"}, nullptr, options);
    EXPECT_EQ(renderRows(result), "=A|A =B|B");
    EXPECT_EQ(result.left()[0].leftLineNo, 0u);
    EXPECT_EQ(result.left()[1].leftLineNo, 2u);
    EXPECT_EQ(result.right()[1].rightLineNo, 1u);

    // With blank lines only, nothing is left to compare, even though the two sides have different
    // line counts.
    EXPECT_EQ(DiffEngine::diff({"", " "}, {"\t"}, nullptr, options).rowCount(), 0u);
    const DiffResult oneSided = DiffEngine::diff({"", "x", ""}, {""}, nullptr, options);
    EXPECT_EQ(renderRows(oneSided), "-x|");
    EXPECT_EQ(oneSided.left()[0].leftLineNo, 1u);
}

TEST(LineDiff, MyersGivesUpPastItsBudget) {
    // 80,000 lines in all allow an edit distance of 419; each rewritten line costs two edits.
    const Lines original = numberedLines(40000);
    std::vector<size_t> changed;
    // Every other line from 0 to 416 is rewritten, and 209 rewrites cost 418 edits, one below the
    // limit.
    for (size_t i = 0; i < 209; ++i) changed.push_back(i * 2);
    EXPECT_EQ(editCount(DiffEngine::myersDiff(original, numberedLines(40000, changed), nullptr)),
              418u);

    // The 210th rewrite brings the cost to 420, just past the limit. The limit shrinks as inputs
    // grow: 838 edits for 40,000 lines in all, 419 for 80,000.
    changed.push_back(209 * 2);
    const Lines beyond = numberedLines(40000, changed);
    EXPECT_TRUE(DiffEngine::myersDiff(original, beyond, nullptr).empty());

    // The linear-space search still pairs every rewritten line.
    const DiffResult result = DiffEngine::diff(original, beyond, nullptr, {});
    EXPECT_EQ(result.modified, 210u);
    EXPECT_EQ(result.unchanged, 40000u - 210u);
    EXPECT_EQ(result.added + result.removed, 0u);
}

TEST(LineDiff, LargeInputsFallBackToTheLinearSpaceSearch) {
    // 4,000 rewrites spread over 20,000 lines: far beyond the 838 edits Myers may search.
    const Lines original = numberedLines(20000);
    const std::vector<size_t> changed = everyNth(20000, 5);
    const Lines edited = numberedLines(20000, changed);
    const DiffResult result = DiffEngine::diff(original, edited, nullptr, {});
    EXPECT_EQ(result.modified, changed.size());
    // The rewritten lines lie five apart, so no two of them share a hunk.
    EXPECT_EQ(result.hunks.size(), changed.size());
    EXPECT_EQ(result.rowCount(), 20000u);
    EXPECT_EQ(result.left()[changed[3]].text, "line " + std::to_string(changed[3]));
    EXPECT_EQ(result.right()[changed[3]].text, "changed " + std::to_string(changed[3]));
}

TEST(LineDiff, SidesSharingNoLineBecomeDeletionsThenInsertions) {
    // No line is unique and the sides share none.
    Lines left, right;
    for (int i = 0; i < 20000; ++i) {
        left.push_back(i % 2 ? "a" : "b");
        right.push_back(i % 2 ? "c" : "d");
    }
    const EditScript script = DiffEngine::linearSpaceDiff(left, right, nullptr);
    // No line is shared, so each of the 20,000 left lines is deleted and each of the 20,000 right
    // lines inserted. The ops at 19999 and 20000 mark the border between the two runs.
    ASSERT_EQ(script.size(), 40000u);
    EXPECT_EQ(script.front().kind, EditKind::Delete);
    EXPECT_EQ(script[19999].kind, EditKind::Delete);
    EXPECT_EQ(script[20000].kind, EditKind::Insert);
    EXPECT_EQ(script.back().kind, EditKind::Insert);
}

TEST(LineDiff, RepetitiveLinesPastTheBudgetStayMinimal) {
    // A log of a few distinct lines with scattered edits: 40 lines rewritten to texts found
    // nowhere else and 20 lines dropped. No line is unique on both sides, and the edit distance
    // (100) is beyond what Myers may search for 400,000 lines (83), yet every edit is found: at
    // least 60 lines must go from the left and 40 come in on the right, and no more do. Where a
    // line goes in a run of equal ones is a free choice, so a change may split in two hunks.
    std::mt19937 random(3);
    const char* const pool[] = {"tick", "tock", "poll"};
    Lines left(200000);
    for (auto& line : left) line = pool[random() % 3];
    Lines right = left;
    for (size_t edit = 0; edit < 60; ++edit) {
        // Each edit draws from its own stretch of 3000 lines, with the stretches 3300 apart, so no
        // line is picked twice. The last possible index is 1000 + 59 * 3300 + 2999 = 198699,
        // inside the list.
        const size_t at = 1000 + edit * 3300 + random() % 3000;
        if (edit % 3 == 2) {
            // The pool has no empty text, so an empty line can serve as the mark. Erasing at once
            // would shift the later lines and break the match between `at` and the left side.
            right[at] = "";  // dropped below
        } else {
            right[at] = "edit " + std::to_string(edit);
        }
    }
    std::erase(right, "");
    ASSERT_TRUE(DiffEngine::myersDiff(left, right, nullptr).empty());

    const DiffResult result = DiffEngine::diff(left, right, nullptr, {});
    // A modified row stands for one line gone and one come in, so it counts in both sums: 40
    // rewritten and 20 dropped lines leave the left, and 40 new ones arrive.
    EXPECT_EQ(result.removed + result.modified, 60u);
    EXPECT_EQ(result.added + result.modified, 40u);
    EXPECT_LE(result.hunks.size(), 100u) << "no more hunks than changed lines";
}

TEST(LineDiff, LinearSpaceKeepsCommonEnds) {
    const Lines a = {"h", "x", "t"};
    const Lines b = {"h", "y", "z", "t"};
    const EditScript expected = {{EditKind::Equal, 0},
                                 {EditKind::Delete, 1},
                                 {EditKind::Insert, 1},
                                 {EditKind::Insert, 2},
                                 {EditKind::Equal, 2}};
    EXPECT_EQ(DiffEngine::linearSpaceDiff(a, b, nullptr), expected);
}

}  // namespace
}  // namespace ombrix
