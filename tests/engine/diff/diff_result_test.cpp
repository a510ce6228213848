/*
 * Checks how a comparison turns into rows, hunks and counts. One test calls wordDiff on pairs of
 * strings, one runs the whole of diff(), and two hand a written-out edit script to rowsFor, so
 * that what they expect of the rows does not depend on how a search picks its edits. The helper
 * kinds() then shrinks the rows to a short string that a case can state in full.
 */
#include "engine/diff/diff_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/diff/line_diff.h"

namespace ombrix {
namespace {

using Lines = DiffEngine::Lines;
using EditKind = DiffEngine::EditKind;
using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

// The kinds of the rows, one letter each: = + - ~ for Equal, Added, Removed, Modified.
std::string kinds(const DiffResult& result) {
    // The row type is the index into the letters, so Equal, Added, Removed and Modified must keep
    // the values 0 to 3. Only the left side is read; the pairing test checks that both sides have
    // the same types.
    std::string out;
    for (const DiffLine& row : result.left()) out += "=+-~"[static_cast<int>(row.type)];
    return out;
}

// The result of the row-building steps for a script over `left` and `right`.
DiffResult rowsFor(Lines left, Lines right, const DiffEngine::EditScript& script) {
    // The steps run in this order because the hunks and counts the tests expect describe the rows
    // after pairing: three removals and one insertion give the three rows ~--, not four. The rows
    // are read after `left` and `right` are gone, so the result must not point into them.
    DiffResult result;
    DiffEngine::buildAlignedLines(DiffText::fromLines(left), DiffText::fromLines(right), script,
                                  result);
    DiffEngine::detectModifiedLines(result);
    DiffEngine::buildHunks(result);
    DiffEngine::computeStats(result);
    return result;
}

TEST(DiffResult, ChangedSpanOfTheNewText) {
    // A span is a start and a length in bytes of `b`, so text that was only taken out gives none.
    // Example: "user=bob id=7" shares the first 5 and last 5 of its 13 bytes with the old text,
    // which leaves {5, 3}.
    struct Case {
        const char* name;
        std::string a, b;
        Spans expected;
    };
    const Case cases[] = {
        {"one byte replaced", "b", "x", {{0, 1}}},
        {"byte appended", "timeout=30", "timeout=300", {{10, 1}}},
        {"byte taken out", "timeout=300", "timeout=30", {}},
        {"byte inserted", "abc", "abXc", {{2, 1}}},
        {"byte removed", "abXc", "abc", {}},
        {"identical", "same", "same", {}},
        {"both empty", "", "", {}},
        {"from empty", "", "new", {{0, 3}}},
        {"all different", "abc", "xyz", {{0, 3}}},
        // The common prefix and suffix never overlap in the shorter text.
        {"repeated bytes", "aa", "aaa", {{2, 1}}},
        {"middle word", "user=alice id=7", "user=bob id=7", {{5, 3}}},
        // A span never starts or ends inside a UTF-8 character.
        {"accent changed", "caf\xC3\xA9", "caf\xC3\xA8", {{3, 2}}},
        {"lead byte changed", "\xC3\xA9!", "\xC2\xA9!", {{0, 2}}},
        {"character inserted",
         "ab",
         "a\xE2\x82\xAC"
         "b",
         {{1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiffEngine::wordDiff(c.a, c.b), c.expected);
    }
}

TEST(DiffResult, OneChangedLineBetweenEqualOnes) {
    // Line numbers count from 0, and a modified row has spans on both sides, each in the bytes of
    // its own text.
    const DiffResult result = DiffEngine::diff({"a", "b", "c"}, {"a", "x", "c"}, nullptr, {});
    EXPECT_EQ(kinds(result), "=~=");
    EXPECT_EQ(result.left()[1].text, "b");
    EXPECT_EQ(result.left()[1].leftLineNo, 1u);
    EXPECT_EQ(result.left()[1].wordChanges, (Spans{{0, 1}}));
    EXPECT_EQ(result.right()[1].text, "x");
    EXPECT_EQ(result.right()[1].rightLineNo, 1u);
    EXPECT_EQ(result.right()[1].wordChanges, (Spans{{0, 1}}));
    EXPECT_EQ(result.hunks, (std::vector<DiffHunk>{{1, 1}}));
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(result.removed, 0u);
    // A modified row counts once here and adds nothing to `added` or `removed`.
    EXPECT_EQ(result.modified, 1u);
    EXPECT_EQ(result.unchanged, 2u);
    EXPECT_TRUE(result.left()[0].wordChanges.empty());
}

TEST(DiffResult, PairsRemovedRunsWithTheAddedRunAfterThem) {
    // In a script, Equal and Delete carry an index into the left lines and Insert one into the
    // right lines.
    constexpr auto E = EditKind::Equal;
    constexpr auto D = EditKind::Delete;
    constexpr auto I = EditKind::Insert;
    struct Case {
        const char* name;
        Lines left, right;
        DiffEngine::EditScript script;
        std::string kinds;
        std::vector<DiffHunk> hunks;
    };
    // Rows pair in order from the start of both runs and the surplus keeps its own type. A hunk is
    // the first row and the number of rows; it covers neighbouring changed rows of whatever kind,
    // and an equal row ends it.
    const Case cases[] = {
        {"three removed, one added",
         {"r1", "r2", "r3"},
         {"n1"},
         {{D, 0}, {D, 1}, {D, 2}, {I, 0}},
         "~--",
         {{0, 3}}},
        {"one removed, three added",
         {"r1"},
         {"n1", "n2", "n3"},
         {{D, 0}, {I, 0}, {I, 1}, {I, 2}},
         "~++",
         {{0, 3}}},
        {"added before removed", {"r1"}, {"n1"}, {{I, 0}, {D, 0}}, "+-", {{0, 2}}},
        {"removed alone", {"r1", "k"}, {"k"}, {{D, 0}, {E, 1}}, "-=", {{0, 1}}},
        {"two changes one equal row apart",
         {"a", "k", "b"},
         {"x", "k", "y"},
         {{D, 0}, {I, 0}, {E, 1}, {D, 2}, {I, 2}},
         "~=~",
         {{0, 1}, {2, 1}}},
        {"equal rows only", {"k", "l"}, {"k", "l"}, {{E, 0}, {E, 1}}, "==", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiffResult result = rowsFor(c.left, c.right, c.script);
        EXPECT_EQ(kinds(result), c.kinds);
        EXPECT_EQ(result.hunks, c.hunks);
        ASSERT_EQ(result.left().size(), result.right().size());
        for (size_t r = 0; r < result.rowCount(); ++r) {
            EXPECT_EQ(result.left()[r].type, result.right()[r].type) << "row " << r;
        }
    }
}

TEST(DiffResult, ModifiedRowKeepsBothLinesAndTheirNumbers) {
    const DiffResult result =
        rowsFor({"keep", "old one", "old two", "old three"}, {"keep", "new one"},
                {{EditKind::Equal, 0},
                 {EditKind::Delete, 1},
                 {EditKind::Delete, 2},
                 {EditKind::Delete, 3},
                 {EditKind::Insert, 1}});
    // This stops the test if the row count is off, as rows up to index 3 are read below.
    ASSERT_EQ(kinds(result), "=~--");
    EXPECT_EQ(result.left()[1].text, "old one");
    EXPECT_EQ(result.left()[1].leftLineNo, 1u);
    EXPECT_EQ(result.right()[1].text, "new one");
    EXPECT_EQ(result.right()[1].rightLineNo, 1u);
    // "old one" and "new one" share their last four bytes, so the first three are the change.
    EXPECT_EQ(result.left()[1].wordChanges, (Spans{{0, 3}}));
    EXPECT_EQ(result.left()[3].text, "old three");
    EXPECT_EQ(result.left()[3].leftLineNo, 3u);
    EXPECT_EQ(result.right()[3].rightLineNo, DiffLine::kNoLine);
    EXPECT_TRUE(result.right()[3].text.empty());
    EXPECT_TRUE(result.left()[3].wordChanges.empty());
    EXPECT_EQ(result.modified, 1u);
    EXPECT_EQ(result.removed, 2u);
    EXPECT_EQ(result.unchanged, 1u);
}

}  // namespace
}  // namespace ombrix
