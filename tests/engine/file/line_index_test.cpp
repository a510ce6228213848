#include "engine/file/line_index.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "engine/file/index_builder.h"
#include "engine/file/line_scanner.h"
#include "engine/file/mmap_reader.h"
#include "engine/file_index_check.h"
#include "engine/reference_lines.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::encodeWithMark;
using test::referenceLines;
using test::TempDir;

constexpr uint64_t kPage = 4096;

struct BuildResult {
    bool success = false;
    std::string message;
    std::vector<std::pair<float, uint64_t>> progress;
};

// Builds the index and waits for the builder's thread.
BuildResult build(IndexBuilder& builder, CancellationTokenPtr token = nullptr) {
    BuildResult result;
    builder.buildAsync(
        std::move(token),
        [&](float fraction, uint64_t lines) { result.progress.emplace_back(fraction, lines); },
        [&](bool success, const char* message) {
            result.success = success;
            result.message = message ? message : "(null)";
        });
    builder.waitForCompletion();
    return result;
}

// The index a single sequential scan produces: checkpoints every `interval` lines, the total
// with a provisional last line, and where the terminated text ends.
struct Expected {
    std::vector<LineCheckpoint> checkpoints;
    uint64_t total = 0;
    uint64_t end = 0;
    bool provisional = false;
};

Expected scanIndex(MMapReader& reader, uint64_t interval = 1000, uint64_t size = UINT64_MAX) {
    Expected expected;
    expected.checkpoints.push_back({0, reader.bomLength()});
    size = std::min(size, reader.size());
    LineScanner scanner(&reader, reader.bomLength(), size);
    uint64_t lines = 0;
    uint64_t end = reader.bomLength();
    while (scanner.next() && scanner.terminated()) {
        ++lines;
        end = scanner.position();
        if (lines % interval == 0) expected.checkpoints.push_back({lines, end});
    }
    expected.provisional = end < size;
    expected.total = lines + (expected.provisional ? 1 : 0);
    expected.end = end;
    return expected;
}

std::string describe(SparseLineIndex& index, size_t checkpoints) {
    std::string out = "total " + std::to_string(index.totalLines()) + " end " +
                      std::to_string(index.lastIndexedOffset()) +
                      (index.hasProvisionalTail() ? " provisional" : "") + " |";
    EXPECT_EQ(index.checkpointCount(), checkpoints);
    for (size_t i = 0; i < index.checkpointCount(); ++i) {
        LineCheckpoint c{};
        index.getNearestCheckpoint(i * index.checkpointInterval(), &c);
        out += " " + std::to_string(c.line) + "@" + std::to_string(c.byteOffset);
    }
    return out;
}

std::string describe(const Expected& e) {
    std::string out = "total " + std::to_string(e.total) + " end " + std::to_string(e.end) +
                      (e.provisional ? " provisional" : "") + " |";
    for (const auto& c : e.checkpoints) {
        out += " " + std::to_string(c.line) + "@" + std::to_string(c.byteOffset);
    }
    return out;
}

TEST(SparseLineIndex, IndexesSmallFiles) {
    static const struct {
        const char* name;
        std::string bytes;
        uint64_t total;
        uint64_t end;
        bool provisional;
    } cases[] = {
        {"one terminated line", "abc\n", 1, 4, false},
        {"no terminator at all", "abc", 1, 0, true},
        {"unterminated last line", "a\nb", 2, 2, true},
        {"lone CR at the end stays provisional", "a\nb\r", 2, 2, true},
        {"CR LF at the end", "a\r\n", 1, 3, false},
        {"mark and no terminator", "\xEF\xBB\xBFx", 1, 3, true},
        {"mark only", "\xEF\xBB\xBF", 0, 3, false},
        {"utf16 unterminated", encodeWithMark("a\nb", TextEncoding::UTF16BE), 2, 6, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(dir.write("f", c.bytes)));
        auto index = std::make_shared<SparseLineIndex>(&reader);
        IndexBuilder builder(&reader, index);
        const BuildResult result = build(builder);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.message, "(null)");
        EXPECT_TRUE(index->isComplete());
        EXPECT_EQ(index->totalLines(), c.total);
        EXPECT_EQ(index->lastIndexedOffset(), c.end);
        EXPECT_EQ(index->hasProvisionalTail(), c.provisional);
        EXPECT_EQ(index->offsetOfLine(0), reader.bomLength());
        EXPECT_EQ(builder.progress(), 1.0f);
    }
}

TEST(SparseLineIndex, EmptyFileIsCompleteWithNoLines) {
    TempDir dir;
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", "")));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    EXPECT_EQ(index->memoryUsage(), 1024 * sizeof(LineCheckpoint));
    IndexBuilder builder(&reader, index);
    const BuildResult result = build(builder);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "(null)");
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->totalLines(), 0u);
    EXPECT_EQ(builder.progress(), 1.0f);
    EXPECT_FALSE(builder.isBuilding());
}

TEST(SparseLineIndex, KeepsACheckpointEveryThousandLinesAndFindsEveryLine) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 2500; ++i) text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
    TempDir dir;
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    ASSERT_TRUE(build(builder).success);
    EXPECT_EQ(index->checkpointCount(), 3u);
    const auto lines = referenceLines(text, TextEncoding::UTF8, 3);
    LineCheckpoint c{};
    for (uint64_t line : {0, 1000, 2000}) {
        ASSERT_TRUE(index->getNearestCheckpoint(line + 1, &c));
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(c.byteOffset, lines[line].start);
    }
    EXPECT_EQ(index->offsetOfLine(0), 3u);
    // In order (one step each from the cache), then at random.
    for (uint64_t line = 0; line < lines.size(); ++line) {
        ASSERT_EQ(index->offsetOfLine(line), lines[line].start) << line;
    }
    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i) {
        const uint64_t line = random() % lines.size();
        ASSERT_EQ(index->offsetOfLine(line), lines[line].start) << line;
        ASSERT_EQ(index->lineAtOffset(lines[line].start + 1), line) << line;
    }
    EXPECT_EQ(index->offsetOfLine(2500), text.size());
    EXPECT_EQ(index->offsetOfLine(99999), text.size());
}

// A lookup remembers the line it walked to, so that reading lines in order walks one line each
// time. That walk holds only for the checkpoints, count and end it was made under: one made while
// the file was empty, or over text written over before a build read it, must not outlive them.
TEST(SparseLineIndex, ForgetsAWalkOnceTheCheckpointsItCameFromChange) {
    const auto lineStarts = [](const std::string& text) {
        std::vector<uint64_t> starts;
        for (const auto& line : referenceLines(text, TextEncoding::UTF8, 0)) {
            starts.push_back(line.start);
        }
        return starts;
    };
    std::string numbered;
    for (int i = 0; i < 2500; ++i) numbered += "line " + std::to_string(i) + "\n";
    // The same text with a line feed written into line 10, after the lookup walked it.
    std::string split = numbered;
    split[numbered.find("line 10\n") + 4] = '\n';

    static const struct {
        const char* name;
        bool emptyFirst;  // the build found the file empty; an extension then indexes the text
    } cases[] = {
        // Fault: extendFrom kept the walk when the index knew no end (an empty file's build).
        {"walked while the file was empty, then extended", true},
        // Fault: addCheckpoints and setComplete kept a walk made while the build ran.
        {"walked while a build ran over other text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("f", c.emptyFirst ? "" : numbered);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(path));
        SparseLineIndex index(&reader);
        // As a build starts: cleared, with the first line's checkpoint.
        index.clear();
        index.addCheckpoint(0, 0);
        if (c.emptyFirst) index.setComplete(0);
        // A reader looks line 1500 up meanwhile, walking from the first checkpoint.
        const uint64_t walked = index.offsetOfLine(1500);
        const std::string text = c.emptyFirst ? numbered : split;
        test::writeFile(path, text);
        reader.refreshSize();
        const std::vector<uint64_t> starts = lineStarts(text);
        if (c.emptyFirst) {
            EXPECT_EQ(walked, 0u);
            ASSERT_EQ(index.extendFrom(0, reader.size()), starts.size());
        } else {
            EXPECT_EQ(walked, lineStarts(numbered)[1500]);
            // The build reads the text as it is now.
            index.addCheckpoints({{1000, starts[1000]}, {2000, starts[2000]}});
            index.setComplete(starts.size(), text.size(), false, text.size());
        }
        for (const uint64_t line : {1500, 1501, 1, 2, 999, 1000, 1001}) {
            EXPECT_EQ(index.offsetOfLine(line), starts[line]) << "line " << line;
        }
    }
}

// A file cut short and written back as it was (`cp -p`, `rsync -t --inplace`) leaves the index as
// it stood: the same checkpoints, count and end. A lookup made while it was short, past its end
// then, was stopped by the end (walking on from a checkpoint, or back from the next one): it must
// not stand for its line once the bytes are back.
TEST(SparseLineIndex, RemembersNoWalkTheFilesEndStoppedShort) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "INFO  line " + std::to_string(i) + " of the log\n";
    std::vector<uint64_t> starts;
    for (const auto& line : referenceLines(text, TextEncoding::UTF8, 0)) {
        starts.push_back(line.start);
    }
    const uint64_t cut = starts[1500] + 10;
    for (const bool sizeSeen : {true, false}) {
        // Seen: a look read the short size. Else the walk itself ran into the end.
        SCOPED_TRACE(sizeSeen ? "the reader saw the cut" : "the walk found the cut");
        for (const uint64_t past : {1600, 1900}) {
            SCOPED_TRACE("line read past the end: " + std::to_string(past));
            TempDir dir;
            const std::string path = dir.write("f", text);
            MMapReader reader(kPage);
            ASSERT_TRUE(reader.open(path));
            auto index = std::make_shared<SparseLineIndex>(&reader);
            IndexBuilder builder(&reader, index);
            ASSERT_TRUE(build(builder).success);
            ASSERT_EQ(index->offsetOfLine(1400), starts[1400]);
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
            if (sizeSeen) reader.refreshSize();
            EXPECT_GE(index->offsetOfLine(past), cut) << "no line starts there";
            test::writeFile(path, text);
            reader.refreshSize();
            uint64_t wrong = 0;
            for (uint64_t line = past + 1; line < past + 100 && wrong == 0; ++line) {
                if (index->offsetOfLine(line) != starts[line]) wrong = line;
            }
            EXPECT_EQ(wrong, 0u) << "the first line found elsewhere";
        }
    }
}

// The multi-threaded build must place exactly the checkpoints of one sequential scan, however the
// blocks, rounds and threads cut the text.
TEST(IndexBuilder, ParallelBuildMatchesSequentialScan) {
    std::mt19937 random(11);
    std::string noisy;
    const char alphabet[] = "xy\r\n\n";
    for (int i = 0; i < 200000; ++i) noisy += alphabet[random() % 5];
    std::string edges;
    for (int block = 1; block <= 40; ++block) {
        edges.resize(block * kPage - 1 - (block % 3 == 0 ? 1 : 0), 'q');
        edges += block % 2 ? "\r\n" : "\r";  // CR on the last byte of a block, LF after it
    }
    edges += "tail\r";
    std::string shortLines(300000, '\n');
    std::string longLines;
    for (int i = 0; i < 30; ++i) longLines += std::string(9000 + i * 37, 'L') + "\n";

    static const struct {
        const char* name;
        std::string text;
        TextEncoding encoding;
    } cases[] = {
        {"noisy terminators", noisy, TextEncoding::UTF8},
        {"CR LF on block edges", edges, TextEncoding::UTF8},
        {"empty lines only", shortLines, TextEncoding::UTF8},
        {"lines longer than blocks", longLines, TextEncoding::UTF8},
        {"utf16le noisy", noisy.substr(0, 60000), TextEncoding::UTF16LE},
        {"utf16be edges", edges, TextEncoding::UTF16BE},
        {"utf16 odd trailing byte", encodeWithMark("a\nb\r", TextEncoding::UTF16LE) + "z",
         TextEncoding::UTF8},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string bytes =
            c.encoding == TextEncoding::UTF8 ? c.text : encodeWithMark(c.text, c.encoding);
        const std::string path = dir.write("f", bytes);
        for (uint64_t round : {kPage, 3 * kPage, uint64_t{0}}) {
            for (unsigned workers : {1u, 3u, 8u}) {
                SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round) + " workers " +
                             std::to_string(workers));
                MMapReader reader(kPage);
                ASSERT_TRUE(reader.open(path));
                auto index = std::make_shared<SparseLineIndex>(&reader);
                IndexBuilder builder(&reader, index);
                builder.setWorkerCountForTest(workers);
                builder.setRoundSizeForTest(round);
                ASSERT_TRUE(build(builder).success);
                const Expected expected = scanIndex(reader);
                EXPECT_EQ(describe(*index, expected.checkpoints.size()), describe(expected));
            }
        }
    }
}

TEST(IndexBuilder, ReportsMonotoneProgressEndingAtOne) {
    std::string text;
    for (int i = 0; text.size() < 40 * kPage; ++i) text += "record " + std::to_string(i) + "\n";
    TempDir dir;
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    builder.setWorkerCountForTest(4);
    const BuildResult result = build(builder);
    ASSERT_TRUE(result.success);
    ASSERT_GE(result.progress.size(), 2u);
    for (size_t i = 1; i < result.progress.size(); ++i) {
        EXPECT_GE(result.progress[i].first, result.progress[i - 1].first);
        EXPECT_GE(result.progress[i].second, result.progress[i - 1].second);
    }
    EXPECT_EQ(result.progress.back().first, 1.0f);
    EXPECT_EQ(result.progress.back().second, index->totalLines());
}

TEST(IndexBuilder, CancelledBuildLeavesTheIndexIncomplete) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "x\n";
    TempDir dir;
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    auto token = std::make_shared<CancellationToken>();
    token->cancel();
    const BuildResult result = build(builder, token);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Cancelled");
    EXPECT_FALSE(index->isComplete());
    EXPECT_EQ(index->totalLines(), 0u);
    EXPECT_FALSE(builder.isBuilding());
}

TEST(IndexBuilder, RebuildWhileBuildingLeavesNoDuplicateCheckpoints) {
    std::string text;
    for (int i = 0; i < 400000; ++i) text += "entry " + std::to_string(i) + "\n";
    TempDir dir;
    MMapReader reader(kPage * 16);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    builder.setWorkerCountForTest(2);
    for (int round = 0; round < 3; ++round) builder.buildAsync(nullptr, nullptr, nullptr);
    builder.waitForCompletion();
    EXPECT_TRUE(index->isComplete());
    EXPECT_EQ(index->totalLines(), 400000u);
    EXPECT_EQ(index->checkpointCount(), 401u);  // lines 0, 1000, ... 400000 (at the end)
}

// The file shrinks under the build and then grows back: a read that came back short tells where
// the file ended, so the build ends there and counts nothing after it, neither the zeros of the
// bytes it did not get nor the lines that came back later. Lines that earlier rounds counted past
// that end are forgotten.
TEST(IndexBuilder, EndsWhereAReadFoundTheFileEnding) {
    std::string text;
    for (int i = 0; text.size() < 3 * kPage; ++i) text += "row " + std::to_string(i) + "\n";
    TempDir dir;
    const std::string path = dir.write("f", text);
    static const struct {
        const char* name;
        uint64_t cut;
    } cases[] = {{"in the round being read", kPage + 1000}, {"in a round already counted", 1000}};
    for (const auto& c : cases) {
        for (unsigned workers : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            MMapReader reader(kPage);
            ASSERT_TRUE(reader.open(path));
            auto index = std::make_shared<SparseLineIndex>(&reader, 10);
            IndexBuilder builder(&reader, index);
            builder.setCheckpointInterval(10);
            builder.setWorkerCountForTest(workers);
            builder.setRoundSizeForTest(kPage);
            int rounds = 0;
            builder.buildAsync(
                nullptr,
                [&](float, uint64_t) {
                    ++rounds;
                    if (rounds == 1) {
                        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
                    } else if (rounds == 2) {
                        dir.write("f", text);
                    }
                },
                nullptr);
            builder.waitForCompletion();
            ASSERT_TRUE(index->isComplete());
            const Expected expected = scanIndex(reader, 10, c.cut);
            EXPECT_EQ(describe(*index, expected.checkpoints.size()), describe(expected));
            dir.write("f", text);
        }
    }
}

TEST(SparseLineIndex, ExtendsAfterGrowthAndRereadsTheProvisionalLine) {
    TempDir dir;
    const std::string path = dir.write("f", "first\n");
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    ASSERT_TRUE(build(builder).success);
    ASSERT_EQ(index->totalLines(), 1u);

    test::appendTo(path, "x");
    EXPECT_EQ(index->extendFrom(6, reader.refreshSize()), 1u);
    EXPECT_EQ(index->totalLines(), 2u);
    EXPECT_TRUE(index->hasProvisionalTail());

    test::appendTo(path, "\n");
    EXPECT_EQ(index->extendFrom(7, reader.refreshSize()), 1u);
    EXPECT_EQ(index->totalLines(), 2u);
    EXPECT_FALSE(index->hasProvisionalTail());
    EXPECT_EQ(index->lastIndexedOffset(), 8u);
    EXPECT_EQ(index->extendFrom(8, 8), 0u);
}

// The digests of the new ends are taken from the bytes the extension read, after its caller
// compared the old ones: text written over at either end in between must not pass into them
// unseen.
TEST(SparseLineIndex, AnExtensionFindsTextWrittenOverAtEitherEndWhileItReads) {
    const struct {
        const char* name;
        std::string text;
        uint64_t at;  // where the text is written over
    } cases[] = {
        {"a byte-order mark over the start of a short text", "abc\ndef\n", 0},
        {"the end of a long text", std::string(3 * kPage, 'a') + "\nlast\n", 3 * kPage + 1},
        // The unfinished line is read again, in chunks: its end comes in the third.
        {"the end of an unfinished line longer than two reads",
         "first\n" + std::string(5 << 19, 'a'), (5 << 19) - 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("f", c.text);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(path));
        auto index = std::make_shared<SparseLineIndex>(&reader);
        IndexBuilder builder(&reader, index);
        ASSERT_TRUE(build(builder).success);
        test::appendTo(path, "more\n");
        index->setExtensionHookForTest([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_EQ(::pwrite(fd, "\xEF\xBB\xBF", 3, static_cast<off_t>(c.at)), 3);
            ::close(fd);
        });
        index->extendFrom(c.text.size(), reader.refreshSize());
        index->setExtensionHookForTest(nullptr);
        EXPECT_TRUE(index->rewriteFound());
        EXPECT_FALSE(index->matchesFile());
    }
}

// Growth is taken as an append only while the file still holds the text indexed. A short text is
// compared whole; a long one at its ends and at a bounded sample of blocks between, whether a
// build or an extension indexed them, or the byte was written over right before an extension.
TEST(SparseLineIndex, FindsTextWrittenOverBetweenItsEnds) {
    constexpr uint64_t kShort = 20000;
    constexpr uint64_t kLong = 1 << 20;
    // A text sampled every 8 KiB, whose growth by 1,000 bytes passes 17 strides: the stride
    // doubles, and the blocks ending at odd multiples of the old one leave the sample.
    constexpr uint64_t kBeforeDoubling = 138964;
    const struct {
        const char* name;
        uint64_t built;     // the text a build indexed
        uint64_t extended;  // and an extension after it
        uint64_t at;        // where one byte is then written over
        bool found;
        bool writtenFirst = false;  // written over before the extension instead
    } cases[] = {
        {"a short text, in its middle", kShort, kShort, kShort / 2, true},
        {"a short text, anywhere", kShort, kShort, 5000, true},
        {"a short text extended, in its old text", 9000, kShort, 6000, true},
        {"a short text extended, in its new text", 9000, kShort, 13000, true},
        {"a long text, in a sampled block", kLong, kLong, kLong / 2 - 100, true},
        {"a long text extended, in a block sampled by the build", kLong / 2 + 100, kLong,
         kLong / 4 - 100, true},
        {"a long text extended, in a block sampled by the extension", 70000, kLong, kLong / 2 - 100,
         true},
        // What the bounded sample cannot see: between the blocks of a long text.
        {"a long text, between sampled blocks", kLong, kLong, kLong / 2 + 100, false},
        // The block [102,400, 106,496) leaves the sample in the extension: it is compared first.
        {"a long text extended past a doubling, in a block it drops", kBeforeDoubling,
         kBeforeDoubling + 1000, 104005, true, true},
        {"a long text extended past a doubling, in a block it keeps", kBeforeDoubling,
         kBeforeDoubling + 1000, 96000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; text.size() < c.extended; ++i) text += "line " + std::to_string(i) + "\n";
        text.resize(c.extended);
        TempDir dir;
        const std::string path = dir.write("f", text.substr(0, c.built));
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(path));
        auto index = std::make_shared<SparseLineIndex>(&reader);
        IndexBuilder builder(&reader, index);
        ASSERT_TRUE(build(builder).success);
        const auto writeOver = [&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const char other = text[c.at] == '\n' ? 'x' : '\n';
            ASSERT_EQ(::pwrite(fd, &other, 1, static_cast<off_t>(c.at)), 1);
            ::close(fd);
        };
        if (c.writtenFirst) writeOver();
        if (c.extended > c.built) {
            test::appendTo(path, text.substr(c.built));
            index->extendFrom(c.built, reader.refreshSize());
        }
        if (!c.writtenFirst) {
            ASSERT_TRUE(index->matchesFile());
            writeOver();
        }
        EXPECT_EQ(index->matchesFile(), !c.found);
        // Compared in turn, as each growth of a followed log is: a few blocks at a time, all of
        // them within a few comparisons.
        bool found = false;
        for (uint64_t n = 0; n < SparseLineIndex::kSampledBlocks / SparseLineIndex::kBlocksInTurn;
             ++n) {
            found = found || !index->matchesFile(SparseLineIndex::Sample::InTurn);
        }
        EXPECT_EQ(found, c.found);
    }
}

TEST(SparseLineIndex, ExtensionPlacesCheckpointsLikeAFreshBuild) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 999; ++i) text += "a" + std::to_string(i) + "\n";
    text += "partial";
    const std::string path = dir.write("f", text);
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    ASSERT_TRUE(build(builder).success);
    std::string more = " done\n";
    for (int i = 0; i < 2100; ++i) more += "b" + std::to_string(i) + (i % 5 ? "\n" : "\r\n");
    test::appendTo(path, more);
    const uint64_t size = reader.refreshSize();
    // 2100 new lines and the provisional line read again.
    EXPECT_EQ(index->extendFrom(text.size(), size), 2101u);
    const Expected expected = scanIndex(reader);
    EXPECT_EQ(describe(*index, expected.checkpoints.size()), describe(expected));
}

// A build that counts exactly a multiple of the interval places the checkpoint of the line that
// will start where the text ends; an extension that starts there must not place it again.
TEST(SparseLineIndex, AnExtensionAfterAWholeIntervalAddsNoSecondCheckpoint) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "a" + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    ASSERT_TRUE(build(builder).success);
    test::appendTo(path, "b0\nb1\n");
    EXPECT_EQ(index->extendFrom(text.size(), reader.refreshSize()), 2u);
    const Expected expected = scanIndex(reader);
    EXPECT_EQ(describe(*index, expected.checkpoints.size()), describe(expected));
}

// A block written over between the read that counted its lines and the one that places their
// checkpoints: they cannot be placed in the text counted. The build places none there and leaves
// the index found written over, which has its source read the file afresh at once.
TEST(IndexBuilder, FindsABlockWrittenOverBetweenCountingAndPlacing) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 2500; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    // The block holding line 1000's start, its line feeds made letters.
    const uint64_t block = text.find("line 1000\n") / kPage * kPage;
    std::string lettered = text.substr(block, kPage);
    std::replace(lettered.begin(), lettered.end(), '\n', 'x');
    bool written = false;
    builder.setPlacementHookForTest([&] {
        if (!std::exchange(written, true)) test::overwriteInPlace(path, lettered, block);
    });
    ASSERT_TRUE(build(builder).success);
    ASSERT_TRUE(written);
    EXPECT_TRUE(index->rewriteFound());
    LineCheckpoint nearest{};
    ASSERT_TRUE(index->getNearestCheckpoint(1000, &nearest));
    EXPECT_EQ(nearest.line, 0u);
}

TEST(IndexBuilder, IndexesFilesLargerThanAWindow) {
    // More than 64 MiB: two full-size windows and the multi-threaded path of a real build.
    std::string text;
    text.reserve(70 << 20);
    std::mt19937 random(5);
    uint64_t lines = 0;
    while (text.size() < (66u << 20)) {
        text.append(20 + random() % 200, static_cast<char>('a' + lines % 26));
        text += lines % 11 == 0 ? "\r\n" : "\n";
        ++lines;
    }
    text += "unterminated";
    TempDir dir;
    MMapReader reader;
    ASSERT_TRUE(reader.open(dir.write("big", text)));
    auto index = std::make_shared<SparseLineIndex>(&reader);
    IndexBuilder builder(&reader, index);
    ASSERT_TRUE(build(builder).success);
    EXPECT_EQ(index->totalLines(), lines + 1);
    EXPECT_EQ(index->checkpointCount(), lines / 1000 + 1);
    EXPECT_LE(index->memoryUsage(), size_t{1} << 20);
    // Sample lines through the index against the text itself.
    std::mt19937 pick(9);
    for (int i = 0; i < 200; ++i) {
        const uint64_t line = pick() % lines;
        const uint64_t offset = index->offsetOfLine(line);
        ASSERT_TRUE(offset == 0 || text[offset - 1] == '\n') << line;
        const uint64_t next = index->offsetOfLine(line + 1);
        ASSERT_EQ(
            reader.getLine(offset).text,
            std::string_view(text).substr(offset, text.find_first_of("\r\n", offset) - offset));
        ASSERT_GT(next, offset);
    }
    EXPECT_EQ(reader.getLine(index->offsetOfLine(lines)).text, "unterminated");
}

TEST(IndexBuilder, CountsNewlinesOfABuffer) {
    static const struct {
        const char* text;
        uint64_t count;
    } cases[] = {{"", 0}, {"a", 0}, {"\r\n", 1}, {"\r\r\n\n", 3}, {"a\rb\nc\r", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IndexBuilder::countNewlines(c.text, std::strlen(c.text)), c.count);
    }
}

}  // namespace
}  // namespace ombrix
