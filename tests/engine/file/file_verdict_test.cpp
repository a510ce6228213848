// The one decision a file source takes at each look at its path: each row is a rule of following a
// file, with what the look found and the verdict it leads to.
#include "engine/file/file_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

using Path = FileLook::Path;

// Answers the text checks as a row says, and counts what was asked.
class FakeChecks : public TextChecks {
  public:
    // Both answers are fixed for the fake's life, so one fake stands for one state of the file and
    // serves one decision.
    FakeChecks(bool holds, bool keepsMark) : holds_(holds), keepsMark_(keepsMark) {}
    bool holdsIndexedText() override {
        ++textChecks;
        return holds_;
    }
    bool keepsItsMark() override {
        ++markChecks;
        return keepsMark_;
    }
    // Never set back to zero: a test that reads these counts needs a new fake for each look.
    int textChecks = 0;
    int markChecks = 0;

  private:
    const bool holds_;
    const bool keepsMark_;
};

// The rows take modified and seenModified from these two values alone, so a look's time is either
// the one seen or a later one.
constexpr int64_t kSeenTime = 1000;
constexpr int64_t kNewTime = 2000;

// A look at a file of 20,000 bytes indexed whole, at the time seen, through a path that names it.
FileLook held() {
    // Fields not assigned below keep FileLook's own defaults; a row that needs rewriteDue,
    // mustReread, building or watchLost turns it on itself.
    FileLook look;
    look.path = Path::HeldFile;
    // Equal sizes mean neither growth nor truncation. A row that adds 100 gives 20,100 against
    // 20,000 seen; one that sets 100 gives a file cut short.
    look.size = look.seenSize = 20000;
    look.modified = look.seenModified = kSeenTime;
    return look;
}

// The change gets a fresh look by reference, so a row states just what differs from the quiet case
// and cannot affect another row.
template <typename Change>
FileLook held(Change change) {
    FileLook look = held();
    change(look);
    return look;
}

struct Row {
    const char* rule;
    FileLook look;
    bool holdsIndexedText;  // what the bounded check of the text indexed finds
    // False in a single row, where text of 2 bytes grows to 10: the new bytes may complete a
    // byte-order mark that the first two only began.
    bool keepsItsMark;
    FileVerdict verdict;
};

TEST(FileVerdict, FollowsEachRuleOfAFollowedPath) {
    // Leaves seenSize and seenModified alone, so the look is 100 bytes longer and newer than what
    // was seen. Rows that capture it combine this growth with a second finding.
    const auto grown = [](FileLook& l) { l.size += 100, l.modified = kNewTime; };
    // Rows with two findings fix which one wins. Growth with another file at the path is Replaced,
    // but growth with no file there is still Append. A running build turns growth into Nothing,
    // even when the text check would fail, yet truncation during a build stays Rewrite. Other rows
    // share one look and differ in an answer: 20,000 bytes grown to 20,100 is Append if the
    // indexed text holds and Rewrite if not.
    const Row rows[] = {
        {"nothing happened", held(), true, true, FileVerdict::Nothing},
        // Growth.
        {"grown, the text indexed unchanged", held(grown), true, true, FileVerdict::Append},
        {"grown after text was written over in its middle (dd conv=notrunc, then a line)",
         held(grown), false, true, FileVerdict::Rewrite},
        {"grown into a byte-order mark from text shorter than one",
         held([](FileLook& l) { l.seenSize = 2, l.size = 10, l.modified = kNewTime; }), true, false,
         FileVerdict::Rewrite},
        {"grown from text shorter than a mark that stays plain",
         held([](FileLook& l) { l.seenSize = 2, l.size = 10, l.modified = kNewTime; }), true, true,
         FileVerdict::Append},
        // The same size.
        {"a new time at the same size: written over in place, or an append under way",
         held([](FileLook& l) { l.modified = kNewTime; }), true, true,
         FileVerdict::RewriteSuspected},
        {"a new time at the same size, then grown: the append it was",
         held([](FileLook& l) { l.size += 100, l.seenModified = l.modified = kNewTime; }), true,
         true, FileVerdict::Append},
        {"a new time at the same size, then grown over text written over",
         held([](FileLook& l) { l.size += 100, l.seenModified = l.modified = kNewTime; }), false,
         true, FileVerdict::Rewrite},
        {"other bytes at the same size and time (cp -p, rsync --inplace -t, utimensat)", held(),
         false, true, FileVerdict::Rewrite},
        {"a rewrite suspected at this size fell due without growth",
         held([](FileLook& l) { l.rewriteDue = true; }), true, true, FileVerdict::Rewrite},
        {"an empty file's new time: its truncation's",
         held([](FileLook& l) { l.size = l.seenSize = 0, l.modified = kNewTime; }), true, true,
         FileVerdict::Nothing},
        // Shrinking, and what a look cannot trust.
        {"truncated", held([](FileLook& l) { l.size = 100, l.modified = kNewTime; }), true, true,
         FileVerdict::Rewrite},
        {"a change that could not be taken up", held([](FileLook& l) { l.mustReread = true; }),
         true, true, FileVerdict::Rewrite},
        {"grown while a build runs: its catch-up looks",
         held([&](FileLook& l) { grown(l), l.building = true; }), false, true,
         FileVerdict::Nothing},
        {"truncated while a build runs", held([](FileLook& l) { l.size = 100, l.building = true; }),
         true, true, FileVerdict::Rewrite},
        // The path.
        {"another file at the path (renamed over, a link pointed elsewhere, created again)",
         held([](FileLook& l) { l.path = Path::OtherFile; }), true, true, FileVerdict::Replaced},
        {"another file at the path while the one read grew",
         held([&](FileLook& l) { grown(l), l.path = Path::OtherFile; }), true, true,
         FileVerdict::Replaced},
        {"no file at the path (deleted, a folder or a FIFO there)",
         held([](FileLook& l) { l.path = Path::NoFile; }), true, true, FileVerdict::Gone},
        {"no file at the path while the file moved away is still written",
         held([&](FileLook& l) { grown(l), l.path = Path::NoFile; }), true, true,
         FileVerdict::Append},
        {"no file at the path while the file moved away is truncated",
         held([](FileLook& l) { l.size = 0, l.path = Path::NoFile; }), true, true,
         FileVerdict::Rewrite},
        {"the file read at the path, its watch lost", held([](FileLook& l) { l.watchLost = true; }),
         true, true, FileVerdict::Back},
        {"the path not looked at (a build's catch-up, nobody watching)",
         held([&](FileLook& l) { grown(l), l.path = Path::NotLooked, l.watchLost = true; }), true,
         true, FileVerdict::Append},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        FakeChecks checks(row.holdsIndexedText, row.keepsItsMark);
        // Compared through nameOf, so that a failure shows its result for both verdicts beside the
        // row's rule.
        EXPECT_EQ(nameOf(decideFileVerdict(row.look, checks)), nameOf(row.verdict));
    }
}

// The checks read the file: a verdict that does not need one asks for none, and the mark is
// asked of a text shorter than a mark only.
TEST(FileVerdict, AsksOnlyTheChecksItNeeds) {
    const struct {
        const char* look;
        FileLook found;
        int textChecks;
        int markChecks;
    } rows[] = {
        {"nothing happened", held(), 1, 0},
        {"grown", held([](FileLook& l) { l.size += 1; }), 1, 0},
        {"grown from text shorter than a mark", held([](FileLook& l) { l.seenSize = 1; }), 1, 1},
        {"truncated", held([](FileLook& l) { l.size = 1; }), 0, 0},
        {"another file at the path", held([](FileLook& l) { l.path = Path::OtherFile; }), 0, 0},
        {"a build runs", held([](FileLook& l) { l.size += 1, l.building = true; }), 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.look);
        // Both answers are true, so the counts are those of a look in which no check fails.
        FakeChecks checks(true, true);
        (void)decideFileVerdict(row.found, checks);
        // Exact counts catch a repeated check as well as a needless one. The quiet look still
        // costs one text check, since bytes can change while size and time stay; a 1-byte text
        // grown to 20,000 costs one of each.
        EXPECT_EQ(checks.textChecks, row.textChecks);
        EXPECT_EQ(checks.markChecks, row.markChecks);
    }
}

}  // namespace
}  // namespace ombrix
