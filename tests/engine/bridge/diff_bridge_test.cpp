#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "engine/diff/line_diff.h"
#include "engine/resident_memory.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::TempDir;

constexpr uint64_t kNoLine = ~uint64_t{0};

struct DiffDeleter {
    void operator()(ox_diff* d) const { ox_diff_destroy(d); }
};
using Diff = std::unique_ptr<ox_diff, DiffDeleter>;

Diff compare(const std::string& left, const std::string& right) {
    return Diff(ox_diff_files(left.c_str(), right.c_str()));
}

// One side of one row as the flat interface gives it.
struct Side {
    int32_t kind = -1;
    uint64_t lineNo = 0;
    std::string text;
};

Side side(ox_diff* d, int32_t which, uint64_t row) {
    Side s;
    char buffer[256];
    s.kind = ox_diff_row(d, which, row, &s.lineNo, buffer, sizeof buffer);
    if (s.kind >= 0) s.text = buffer;
    return s;
}

// Every row as "<kind><left line number>:<left text>|<right line number>:<right text>", with
// kinds = + - ~ and "." for a side without a line.
std::string render(ox_diff* d) {
    std::string out;
    for (uint64_t r = 0; r < ox_diff_row_count(d); ++r) {
        const Side left = side(d, 0, r);
        const Side right = side(d, 1, r);
        if (!out.empty()) out += ' ';
        out += "=+-~"[left.kind];
        out += (left.lineNo == kNoLine ? "." : std::to_string(left.lineNo)) + ":" + left.text;
        out +=
            "|" + (right.lineNo == kNoLine ? "." : std::to_string(right.lineNo)) + ":" + right.text;
    }
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> wordChanges(ox_diff* d, int32_t which, uint64_t row) {
    uint64_t offsets[4], lengths[4];
    const int32_t count = ox_diff_row_word_changes(d, which, row, offsets, lengths, 4);
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (int32_t i = 0; i < count; ++i) spans.emplace_back(offsets[i], lengths[i]);
    return spans;
}

TEST(DiffBridge, NullArgumentsGiveNeutralResults) {
    TempDir dir;
    const std::string file = dir.write("a.log", "a\n");
    char buffer[8] = "intact";
    uint64_t number = 42, offsets[1], lengths[1];
    EXPECT_EQ(ox_diff_files(nullptr, file.c_str()), nullptr);
    EXPECT_EQ(ox_diff_files(file.c_str(), nullptr), nullptr);
    EXPECT_EQ(ox_diff_estimated_memory_mb(nullptr, file.c_str()), 0u);
    EXPECT_EQ(ox_diff_estimated_memory_mb(file.c_str(), nullptr), 0u);
    ox_diff_destroy(nullptr);
    EXPECT_EQ(ox_diff_row_count(nullptr), 0u);
    EXPECT_EQ(ox_diff_row(nullptr, 0, 0, &number, buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_diff_row_word_changes(nullptr, 0, 0, offsets, lengths, 1), 0);
    EXPECT_EQ(ox_diff_hunk_count(nullptr), 0u);
    EXPECT_EQ(ox_diff_hunk_start(nullptr, 0), 0u);
    uint64_t added = 7;
    ox_diff_stats(nullptr, &added, nullptr, nullptr);
    EXPECT_EQ(added, 7u);
    EXPECT_EQ(number, 42u);
    EXPECT_STREQ(buffer, "intact");

    const Diff d = compare(file, file);
    ASSERT_TRUE(d);
    EXPECT_EQ(ox_diff_row(d.get(), 0, 0, &number, nullptr, 8), -1);
    EXPECT_EQ(ox_diff_row(d.get(), 0, 0, &number, buffer, 0), -1);
    EXPECT_EQ(ox_diff_row_word_changes(d.get(), 0, 0, nullptr, lengths, 1), 0);
    ox_diff_stats(d.get(), nullptr, nullptr, nullptr);
}

TEST(DiffBridge, ComparesTwoFiles) {
    TempDir dir;
    const std::string left = dir.write("left.log", "a\nb\nc\ntimeout=30\nsame\n");
    const std::string right = dir.write("right.log", "a\nx\nc\ntimeout=300\nsame\nadded\n");
    const Diff d = compare(left, right);
    ASSERT_TRUE(d);
    EXPECT_EQ(render(d.get()),
              "=0:a|0:a ~1:b|1:x =2:c|2:c ~3:timeout=30|3:timeout=300 "
              "=4:same|4:same +.:|5:added");
    EXPECT_EQ(wordChanges(d.get(), 0, 1), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
    EXPECT_EQ(wordChanges(d.get(), 1, 1), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
    EXPECT_TRUE(wordChanges(d.get(), 0, 3).empty());
    EXPECT_EQ(wordChanges(d.get(), 1, 3), (std::vector<std::pair<uint64_t, uint64_t>>{{10, 1}}));
    EXPECT_TRUE(wordChanges(d.get(), 1, 0).empty());

    ASSERT_EQ(ox_diff_hunk_count(d.get()), 3u);
    EXPECT_EQ(ox_diff_hunk_start(d.get(), 0), 1u);
    EXPECT_EQ(ox_diff_hunk_start(d.get(), 1), 3u);
    EXPECT_EQ(ox_diff_hunk_start(d.get(), 2), 5u);
    EXPECT_EQ(ox_diff_hunk_start(d.get(), -1), 0u);
    EXPECT_EQ(ox_diff_hunk_start(d.get(), 3), 0u);

    uint64_t added = 0, removed = 9, modified = 0;
    ox_diff_stats(d.get(), &added, &removed, &modified);
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(modified, 2u);
}

TEST(DiffBridge, RowAccessorsStayInBounds) {
    TempDir dir;
    const Diff d = compare(dir.write("l", "0123456789\n"), dir.write("r", "0123456789\nnew\n"));
    ASSERT_TRUE(d);
    ASSERT_EQ(ox_diff_row_count(d.get()), 2u);

    char small[4] = {'x', 'x', 'x', 'x'};
    uint64_t number = 0;
    EXPECT_EQ(ox_diff_row(d.get(), 0, 0, &number, small, sizeof small), 0);
    EXPECT_STREQ(small, "012");
    EXPECT_EQ(ox_diff_row(d.get(), 1, 0, nullptr, small, 1), 0);
    EXPECT_STREQ(small, "");

    // The left side of an added row has no line; any side number but 0 reads the right side.
    EXPECT_EQ(ox_diff_row(d.get(), 0, 1, &number, small, sizeof small), 1);
    EXPECT_EQ(number, kNoLine);
    EXPECT_EQ(ox_diff_row(d.get(), -3, 1, &number, small, sizeof small), 1);
    EXPECT_EQ(number, 1u);
    EXPECT_STREQ(small, "new");

    number = 5;
    EXPECT_EQ(ox_diff_row(d.get(), 0, 2, &number, small, sizeof small), -1);
    EXPECT_EQ(number, 5u);
    uint64_t offsets[1], lengths[1];
    EXPECT_EQ(ox_diff_row_word_changes(d.get(), 0, 2, offsets, lengths, 1), 0);
    EXPECT_EQ(ox_diff_row_word_changes(d.get(), 0, 0, offsets, lengths, 0), 0);
}

TEST(DiffBridge, WordChangesAreCutToTheCallersMaximum) {
    TempDir dir;
    const Diff d = compare(dir.write("l", "abc\n"), dir.write("r", "xyz\n"));
    ASSERT_TRUE(d);
    uint64_t offsets[2] = {9, 9}, lengths[2] = {9, 9};
    EXPECT_EQ(ox_diff_row_word_changes(d.get(), 1, 0, offsets, lengths, 1), 1);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(lengths[0], 3u);
    EXPECT_EQ(offsets[1], 9u);
    EXPECT_EQ(ox_diff_row_word_changes(d.get(), 1, 0, offsets, lengths, -1), 0);
}

// The lines of a file as a source reads them, by line number.
std::vector<std::string> sourceLines(const std::string& path) {
    std::vector<std::string> lines;
    ox_source* src = ox_open(path.c_str());
    EXPECT_NE(src, nullptr) << path;
    if (!src) return lines;
    EXPECT_TRUE(test::waitFor([&] { return ox_index_complete(src) == 1; }));
    char buffer[256];
    for (uint64_t line = 0; line < ox_line_count(src); ++line) {
        EXPECT_GE(ox_get_line(src, line, buffer, sizeof buffer), 0);
        lines.push_back(buffer);
    }
    ox_close(src);
    return lines;
}

// Every line number a side of the comparison shows names that line of the file as its source
// reads it, and every line of the file is shown once.
void expectSourceNumbering(ox_diff* d, int32_t which, const std::string& path) {
    const std::vector<std::string> lines = sourceLines(path);
    uint64_t shown = 0;
    for (uint64_t r = 0; r < ox_diff_row_count(d); ++r) {
        const Side s = side(d, which, r);
        if (s.lineNo == kNoLine) continue;
        ASSERT_LT(s.lineNo, lines.size()) << "row " << r;
        EXPECT_EQ(s.text, lines[s.lineNo]) << "row " << r;
        ++shown;
    }
    EXPECT_EQ(shown, lines.size());
}

// Lines end where a source's lines end, so a row's line number is the one every other view of
// the file shows, and no line end is part of a row's text.
TEST(DiffBridge, EndsLinesWhereTheSourceDoes) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string left, right;
        std::string rows;
    };
    const Case cases[] = {
        {"empty files", "", "", ""},
        {"one line feed is one empty line", "\n", "", "-0:|.:"},
        {"last line without a line end", "a\nb", "a\nb\n", "=0:a|0:a =1:b|1:b"},
        {"CR LF ends a line as LF does", "a\r\nb\r\n", "a\nb\n", "=0:a|0:a =1:b|1:b"},
        {"a lone CR ends a line", "a\rb\n", "a\n", "=0:a|0:a -1:b|.:"},
        {"a CR that ends the file ends its last line", "a\rb\r", "a\nb", "=0:a|0:a =1:b|1:b"},
        {"CR, CR LF and LF in a row", "a\r\r\n\nb", "a\n\n\nb", "=0:a|0:a =1:|1: =2:|2: =3:b|3:b"},
        {"a lone CR before the change", "one\rtwo\nthree\nERROR four\n",
         "one\rtwo\nthree\nERROR FOUR\n",
         "=0:one|0:one =1:two|1:two =2:three|2:three ~3:ERROR four|3:ERROR FOUR"},
        // A byte-order mark is no text: a file of a mark alone has no line, in every encoding.
        {"a UTF-8 mark alone", "\xEF\xBB\xBF", "", ""},
        {"a UTF-16LE mark alone", "\xFF\xFE", "", ""},
        {"a UTF-16BE mark alone", "\xFE\xFF", "\xEF\xBB\xBF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string left = dir.write("left", c.left), right = dir.write("right", c.right);
        const Diff d = compare(left, right);
        ASSERT_TRUE(d);
        EXPECT_EQ(render(d.get()), c.rows);
        expectSourceNumbering(d.get(), 0, left);
        expectSourceNumbering(d.get(), 1, right);
    }
    // A byte-order mark stays in the first line's text; the numbering is the source's still.
    const Diff marked =
        compare(dir.write("left", "\xEF\xBB\xBFhead\rx\n"), dir.write("right", "head\rx\n"));
    ASSERT_TRUE(marked);
    EXPECT_EQ(render(marked.get()), "~0:\xEF\xBB\xBFhead|0:head =1:x|1:x");
}

TEST(DiffBridge, ComparesUtf16FilesByTheirText) {
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";  // U+FEFF in UTF-8
    const std::string le =
        dir.write("le.log", "\xFF\xFE" + test::utf16("first\r\nh", false) +
                                std::string("\xE9\0", 2) + test::utf16("llo\n", false));
    const std::string be = dir.write("be.log", "\xFE\xFF" + test::utf16("first\r\nhallo\n", true));
    const std::string utf8 = dir.write("utf8.log", bom + "first\r\nh\xC3\xA9llo\n");

    const Diff same = compare(le, utf8);
    ASSERT_TRUE(same);
    EXPECT_EQ(render(same.get()),
              "=0:" + bom + "first|0:" + bom + "first =1:h\xC3\xA9llo|1:h\xC3\xA9llo");

    // Spans are byte spans into the UTF-8 text, on whole characters.
    const Diff changed = compare(le, be);
    ASSERT_TRUE(changed);
    EXPECT_EQ(render(changed.get()),
              "=0:" + bom + "first|0:" + bom + "first ~1:h\xC3\xA9llo|1:hallo");
    EXPECT_EQ(wordChanges(changed.get(), 0, 1),
              (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}}));
    EXPECT_EQ(wordChanges(changed.get(), 1, 1),
              (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}}));
}

// What sets two files apart besides their lines: the encoding each was read in, its byte-order
// mark, and whether a first line differs by nothing else.
TEST(DiffBridge, TellsEachFilesEncodingAndAFirstLineThatDiffersOnlyByItsMark) {
    TempDir dir;
    const std::string mark = "\xEF\xBB\xBF";
    const std::string le = "\xFF\xFE" + test::utf16("alpha\nbeta\n", false);
    const std::string be = "\xFE\xFF" + test::utf16("alpha\nbeta\n", true);
    struct Case {
        const char* name;
        std::string left, right;
        std::string forms;  // "<left encoding><left mark>|<right encoding><right mark>"
        int firstLineByMark;
    } cases[] = {
        {"UTF-16LE against its UTF-8 copy", le, "alpha\nbeta\n", "1m|0-", 1},
        {"UTF-16BE against UTF-8 with a mark", be, mark + "alpha\nbeta\n", "2m|0m", 0},
        {"UTF-8 with and without a mark", mark + "alpha\n", "alpha\n", "0m|0-", 1},
        {"without and with", "alpha\n", mark + "alpha\n", "0-|0m", 1},
        {"a first line that differs beyond its mark", mark + "alpha\n", "alphA\n", "0m|0-", 0},
        {"a mark alone, against an empty file", mark, "", "0m|0-", 0},
        {"no mark", "alpha\n", "alpha\n", "0-|0-", 0},
    };
    auto form = [](ox_diff* d, int32_t side) {
        int hasMark = 7;
        const int32_t encoding = ox_diff_encoding(d, side, &hasMark);
        return std::to_string(encoding) + (hasMark == 1 ? "m" : hasMark == 0 ? "-" : "?");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Diff d = compare(dir.write("left", c.left), dir.write("right", c.right));
        ASSERT_TRUE(d);
        EXPECT_EQ(form(d.get(), 0) + "|" + form(d.get(), 1), c.forms);
        EXPECT_EQ(ox_diff_row_differs_by_mark(d.get(), 0), c.firstLineByMark);
        EXPECT_EQ(ox_diff_row_differs_by_mark(d.get(), 1), 0);
    }
    // The same bytes begin a later line as text, not as a mark.
    const Diff later =
        compare(dir.write("left", "a\n" + mark + "b\n"), dir.write("right", "a\nb\n"));
    ASSERT_TRUE(later);
    EXPECT_EQ(render(later.get()), "=0:a|0:a ~1:" + mark + "b|1:b");
    EXPECT_EQ(ox_diff_row_differs_by_mark(later.get(), 1), 0);
    EXPECT_EQ(ox_diff_encoding(nullptr, 0, nullptr), -1);
    EXPECT_EQ(ox_diff_row_differs_by_mark(nullptr, 0), 0);
}

TEST(DiffBridge, EmptyFilesGiveAnEmptyComparison) {
    TempDir dir;
    const std::string left = dir.write("l", ""), right = dir.write("r", "");
    EXPECT_EQ(ox_diff_estimated_memory_mb(left.c_str(), right.c_str()), 1u);
    const Diff d = compare(left, right);
    ASSERT_TRUE(d);
    EXPECT_EQ(ox_diff_row_count(d.get()), 0u);
    EXPECT_EQ(ox_diff_hunk_count(d.get()), 0u);
}

TEST(DiffBridge, ComparesWholeLinesAndHandsOutTheirFirstMebibyte) {
    TempDir dir;
    const std::string longLine(1048576, 'x');
    const Diff d =
        compare(dir.write("l", longLine + "tail\nnext\n"), dir.write("r", longLine + "\nnext"));
    ASSERT_TRUE(d);
    EXPECT_EQ(ox_diff_row_count(d.get()), 2u);
    std::string buffer(2 << 20, '\0');
    EXPECT_EQ(ox_diff_row(d.get(), 0, 0, nullptr, buffer.data(), buffer.size()), 3)
        << "the lines differ past their first MiB";
    EXPECT_EQ(std::strlen(buffer.c_str()), 1048576u);
    EXPECT_EQ(side(d.get(), 0, 1).text, "next");

    // Two 2 MiB lines that differ in their last byte only.
    const std::string twoMiB(2 << 20, 'y');
    const Diff last =
        compare(dir.write("l2", twoMiB + "a\nsame\n"), dir.write("r2", twoMiB + "b\nsame\n"));
    ASSERT_TRUE(last);
    uint64_t added = 9, removed = 9, modified = 0;
    ox_diff_stats(last.get(), &added, &removed, &modified);
    EXPECT_EQ(added + removed, 0u);
    EXPECT_EQ(modified, 1u);
    EXPECT_EQ(ox_diff_hunk_count(last.get()), 1u);
    EXPECT_EQ(ox_diff_row(last.get(), 1, 0, nullptr, buffer.data(), buffer.size()), 3);
    EXPECT_EQ(std::strlen(buffer.c_str()), 1048576u);
    // The changed byte lies past what is handed out, so no span points into the text given.
    EXPECT_TRUE(wordChanges(last.get(), 1, 0).empty());
    EXPECT_EQ(side(last.get(), 0, 1).kind, 0);
}

TEST(DiffBridge, RefusesWhatIsNoReadableRegularFile) {
    TempDir dir;
    const std::string file = dir.write("file.log", "a\n");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable = dir.write("secret.log", "a\n");
    chmod(unreadable.c_str(), 0);
    const bool canReadAnyway = access(unreadable.c_str(), R_OK) == 0;  // running as root
    struct Case {
        const char* name;
        std::string path;
    };
    const Case refused[] = {
        {"missing", dir.file("missing.log")},
        {"directory", dir.file("")},
        {"FIFO (must not block)", fifo},
        {"device", "/dev/null"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(file, c.path), nullptr);
        EXPECT_EQ(compare(c.path, file), nullptr);
        EXPECT_EQ(ox_diff_estimated_memory_mb(file.c_str(), c.path.c_str()), 0u);
        EXPECT_EQ(ox_diff_estimated_memory_mb(c.path.c_str(), file.c_str()), 0u);
    }
    if (!canReadAnyway) {
        EXPECT_EQ(compare(file, unreadable), nullptr);
        EXPECT_EQ(ox_diff_estimated_memory_mb(unreadable.c_str(), file.c_str()), 0u);
    }
}

TEST(DiffBridge, EstimatesTheTextAndACostPerLine) {
    TempDir dir;
    // Sparse files without a line feed: the text is all there is, and only a sample is read.
    auto sized = [&](const char* name, off_t bytes) {
        const std::string path = dir.write(name, "");
        EXPECT_EQ(truncate(path.c_str(), bytes), 0);
        return path;
    };
    const std::string a = sized("a", 600 << 20), b = sized("b", 500 << 20);
    const uint64_t text = ox_diff_estimated_memory_mb(a.c_str(), b.c_str());
    EXPECT_GE(text, 1100u);
    EXPECT_LE(text, 1101u);

    // Short lines cost many times their size; lines as long as a log's little more than theirs.
    const std::string shortLines = dir.write("short", std::string(4 << 20, '\n'));
    EXPECT_GE(ox_diff_estimated_memory_mb(shortLines.c_str(), shortLines.c_str()), 2u * 4 * 16);
    // Lone CRs end as many lines.
    const std::string shortCrLines = dir.write("short-cr", std::string(4 << 20, '\r'));
    EXPECT_GE(ox_diff_estimated_memory_mb(shortCrLines.c_str(), shortCrLines.c_str()), 2u * 4 * 16);
    std::string longText;
    for (int i = 0; i < 65536; ++i) longText += std::string(127, 'x') + "\n";
    const std::string longLines = dir.write("long", longText);
    EXPECT_GE(ox_diff_estimated_memory_mb(longLines.c_str(), longLines.c_str()), 2u * 8);
    EXPECT_LE(ox_diff_estimated_memory_mb(longLines.c_str(), longLines.c_str()), 2u * 8 * 3 / 2);
}

// The estimate judges a large file from samples of it, so a file built to hold text where the
// samples fall and something costlier everywhere else passes it as small. The budget holds while
// the files are read: the comparison stops once what it needs passes the budget, says about how
// much it would need, and gives back what it read.
TEST(DiffBridge, HoldsTheBudgetWhileTheFilesAreRead) {
    TempDir dir;
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kSize = 16 * kMiB;
    auto lineEnds = [](const std::string& text) {
        return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    };
    std::string logLines;
    for (int i = 0; logLines.size() < 8 * kMiB; ++i) {
        logLines += "2024-05-01T10:00:00Z INFO request " + std::to_string(i) + " served " +
                    std::string(60, 'x') + "\n";
    }
    const std::string crafted = test::builtForTheSamples(kSize, false, 'x', '\n');
    // Its last sample ends the file, so its last line has no line end.
    const uint64_t craftedLines = lineEnds(crafted) + 1;
    // A line end every 600 bytes outside the samples: too few to pass the budget as they are
    // read, enough for a search of thousands of steps.
    std::string fewLineEnds = test::builtForTheSamples(4 * kMiB, false, 'x', '\n');
    for (size_t i = 0; i < fewLineEnds.size(); ++i) {
        if (fewLineEnds[i] == '\n' && i % 600 != 0) fewLineEnds[i] = 'x';
    }
    struct Case {
        const char* name;
        std::string left, right;
        uint64_t textBytes, lines;  // of both files, as a comparison would hold them
    } cases[] = {
        {"line ends wherever the samples are not", crafted, "x\n", kSize + 2, craftedLines + 1},
        {"the same on the right, after a left file read whole", logLines, crafted,
         logLines.size() + kSize, lineEnds(logLines) + craftedLines},
        {"UTF-16 line ends", test::builtForTheSamples(kSize, true, 'x', '\n'), "x\n", kSize / 2,
         craftedLines / 2},
        // Text the samples find one byte a unit becomes three bytes a unit as UTF-8.
        {"UTF-16 characters that take three bytes as UTF-8",
         test::builtForTheSamples(kSize, true, 'x', u'\u4E00'), "x\n", (kSize - kMiB) / 2 * 3, 2},
        // Few enough line ends to pass while read; their search is what would need the memory.
        {"few line ends, a search of many steps", fewLineEnds, "x\n", 4 * kMiB + 2,
         lineEnds(fewLineEnds) + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string left = dir.write("left", c.left), right = dir.write("right", c.right);
        const uint64_t estimate = ox_diff_estimated_memory_mb(left.c_str(), right.c_str());
        const uint64_t needs = DiffEngine::memoryNeeded(c.textBytes, c.lines) / kMiB;
        const uint64_t budget = estimate + 4;
        ASSERT_GT(needs, budget) << "the estimate sees through the file";

        test::ResidentPeak peak;
        uint64_t needed = 0;
        const Diff d(ox_diff_files_within(left.c_str(), right.c_str(), budget, &needed));
        const uint64_t growth = peak.peakGrowth();
        EXPECT_EQ(d, nullptr);
        EXPECT_GT(needed, budget);
        EXPECT_GE(needed, needs * 3 / 4) << "about what the comparison would need";
        EXPECT_LE(needed, needs * 5 / 4) << "about what the comparison would need";
        EXPECT_LE(growth, (budget + 8) * kMiB * test::kResidentMemoryFactor)
            << "peak " << growth / kMiB << " MiB over a budget of " << budget << " MiB";
        EXPECT_LE(test::residentBytes(), peak.baseline() + 4 * kMiB * test::kResidentMemoryFactor)
            << "what was read is freed";
    }
}

TEST(DiffBridge, ComparesWhatKeepsToTheBudget) {
    TempDir dir;
    const std::string left = dir.write("left", "a\nb\nc\n"), right = dir.write("right", "a\nc\n");
    uint64_t needed = 7;
    const Diff d(ox_diff_files_within(left.c_str(), right.c_str(), 1, &needed));
    ASSERT_TRUE(d);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(render(d.get()), "=0:a|0:a -1:b|.: =2:c|1:c");
    // A budget is in whole MiB, as the estimate is: two lines of 1,100,000 bytes estimate 2 MiB
    // and need 2.1, and a budget of 2 MiB takes them.
    const std::string wide = dir.write("wide", std::string(1100000, 'a'));
    const std::string other = dir.write("other", std::string(1100000, 'b'));
    ASSERT_EQ(ox_diff_estimated_memory_mb(wide.c_str(), other.c_str()), 2u);
    EXPECT_TRUE(Diff(ox_diff_files_within(wide.c_str(), other.c_str(), 2, &needed)));
    EXPECT_EQ(needed, 0u);
    EXPECT_FALSE(Diff(ox_diff_files_within(wide.c_str(), other.c_str(), 1, &needed)));
    EXPECT_EQ(needed, 2u);

    // Files it cannot read are no refusal for the budget.
    needed = 7;
    EXPECT_FALSE(Diff(ox_diff_files_within(left.c_str(), dir.file("missing").c_str(), 1, &needed)));
    EXPECT_EQ(needed, 0u);
    EXPECT_FALSE(Diff(ox_diff_files_within(nullptr, left.c_str(), 1, &needed)));
    EXPECT_EQ(ox_diff_files_within(left.c_str(), nullptr, 1, nullptr), nullptr);
}

TEST(DiffBridge, BudgetIsAQuarterOfPhysicalMemory) {
    const uint64_t memory = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(ox_diff_memory_budget_mb(), memory / 4 / 1048576);
}

}  // namespace
}  // namespace ombrix
