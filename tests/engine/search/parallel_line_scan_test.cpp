/*
 * Checks ParallelLineScan, which cuts a file into chunks at line starts, has workers search them
 * and merges their results in file order. Most tests pass run() small chunk sizes so that short
 * files still give many chunks. Recorder supplies the searching function and notes the chunks
 * handed out, so a test can compare the merged lines with a single sequential scan and check the
 * chunk edges. Other tests cover cancelling, refused and failing runs, a path that changes under
 * an open reader, and a file without text.
 */
#include "engine/search/parallel_line_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/file/mmap_reader.h"
#include "engine/reference_lines.h"
#include "engine/search/line_matcher.h"
#include "engine/search/match_result.h"
#include "engine/search/search_scan.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

constexpr uint64_t kMiB = 1 << 20;

std::vector<uint64_t> linesOf(const MatchResult& m) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < m.count(); ++i) out.push_back(m.at(i));
    return out;
}

// Workers are planned only from 64 MiB up and with more than one thread. One byte less, or a
// single thread, gives 0.
TEST(ParallelLineScan, PlansWorkersAndChunks) {
    struct Case {
        uint64_t size;
        unsigned threads;
        unsigned workers;
    } plans[] = {
        {64 * kMiB - 1, 8, 0}, {64 * kMiB, 8, 8}, {64 * kMiB, 2, 2}, {1 << 30, 1, 0}, {0, 8, 0},
    };
    for (const Case& c : plans) {
        EXPECT_EQ(ParallelLineScan::planForTest(c.size, c.threads), c.workers)
            << c.size << " bytes, " << c.threads << " threads";
    }
    EXPECT_EQ(ParallelLineScan::chunkSize(80 * kMiB, 8), 16 * kMiB);  // the minimum: 5 chunks
    // 32 MiB is 1024 MiB split into 32 parts, four for each of the 8 workers, and one byte is
    // added. The same split of 80 MiB gives about 2.5 MiB, so there the minimum applies.
    EXPECT_EQ(ParallelLineScan::chunkSize(1024 * kMiB, 8), 32 * kMiB + 1);
}

// A searching chunk function that also records the chunks it was given.
struct Recorder {
    explicit Recorder(const LineMatcher& m, TextEncoding e) : matcher(m), encoding(e) {}
    ParallelLineScan::ChunkFunction function(uint64_t fileSize) {
        // The lambda captures this, so the recorder has to outlive the run that calls it.
        return [this, fileSize](unsigned, MMapReader& reader, uint64_t start, uint64_t end,
                                MatchResult& local) {
            {
                // Workers call this at the same time. Only the note of the chunk is locked, and
                // the search below runs outside the lock.
                std::lock_guard lock(mutex);
                chunks.emplace_back(start, end);
            }
            // Only the chunk that reaches the end of the file passes true for end == fileSize, as
            // the sequential scan does for the whole file. The number of lines read is returned
            // for run() to add up.
            return searchFileRange(reader.descriptor(), encoding, start, end, end == fileSize,
                                   matcher, nullptr, local)
                .lines;
        };
    }
    // Held by reference: the matcher must live as long as the recorder.
    const LineMatcher& matcher;
    TextEncoding encoding;
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
};

// Small chunks over random lines (with a long line that swallows several nominal chunks): the
// merged result equals one sequential scan, and every chunk starts at a line start on a code
// unit.
TEST(ParallelLineScan, MergesChunksExactlyLikeOneScan) {
    test::TempDir dir;
    std::mt19937 rng(5);
    for (auto encoding : {TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        std::string ascii;
        while (ascii.size() < 40000) {
            ascii += rng() % 3 ? "some words" : "hit";
            // One line in five ends in CRLF or a lone CR, so chunk edges also have to cope with
            // those terminators.
            ascii += rng() % 5 ? "\n" : (rng() % 2 ? "\r\n" : "\r");
            // Lines are at most 12 bytes, so the size cannot jump over this window, and adding
            // 5000 bytes leaves it at once: there is exactly one long line.
            if (ascii.size() > 20000 && ascii.size() < 20100) ascii += std::string(5000, 'w');
        }
        ascii += "hit without end";
        const std::string bytes = test::encodeWithMark(ascii, encoding);
        const std::string path = dir.write("f", bytes);
        MMapReader reader;
        ASSERT_TRUE(reader.open(path));
        auto matcher = LineMatcher::create("hit", false, true);

        MatchResult sequential;
        const uint64_t start = reader.bomLength();
        const RangeScan whole = searchFileRange(reader.descriptor(), encoding, start, bytes.size(),
                                                true, *matcher, nullptr, sequential);

        Recorder recorder(*matcher, encoding);
        MatchResult merged;
        merged.addMatch(0);  // run() adds to what the output holds
        merged.finalize();
        uint64_t lines = 0;
        uint64_t bytesMerged = 0;
        ParallelLineScan::Options options;
        options.chunkSizeForTest = 999;  // odd, so that UTF-16 edges must be aligned
        auto token = std::make_shared<CancellationToken>();
        ASSERT_TRUE(ParallelLineScan::run(&reader, 3, merged, token,
                                          recorder.function(bytes.size()), nullptr, &lines,
                                          &bytesMerged, options));
        merged.finalize();
        std::vector<uint64_t> expected = linesOf(sequential);
        if (expected.empty() || expected.front() != 0) expected.insert(expected.begin(), 0);
        EXPECT_EQ(linesOf(merged), expected);
        EXPECT_EQ(lines, whole.lines);
        // bytesMerged is a position in the file, not a count of scanned bytes: it reaches the full
        // size although scanning began after the byte order mark.
        EXPECT_EQ(bytesMerged, bytes.size());

        const auto refLines = test::referenceLines(bytes, encoding, start);
        std::set<uint64_t> lineStarts;
        for (const auto& l : refLines) lineStarts.insert(l.start);
        // Workers record chunks in whatever order they take them, so they are sorted by start
        // before being followed.
        std::sort(recorder.chunks.begin(), recorder.chunks.end());
        // The right side is the file size divided by 999 and rounded up. A nominal chunk that lies
        // wholly inside the long line has no line start of its own, so fewer chunks than that are
        // handed out.
        EXPECT_LT(recorder.chunks.size(), (bytes.size() + 998) / 999);  // empty chunks skipped
        uint64_t expectedStart = start;
        for (const auto& [from, to] : recorder.chunks) {
            // Each chunk has to begin where the one before ended, so no byte is skipped or
            // searched twice.
            EXPECT_EQ(from, expectedStart);
            EXPECT_TRUE(lineStarts.count(from)) << from;
            EXPECT_EQ(from % codeUnitSize(encoding), 0u);
            expectedStart = to;
        }
        EXPECT_EQ(expectedStart, bytes.size());
    }
}

TEST(ParallelLineScan, StopsMergingWhenCancelled) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + " hit\n";
    const std::string path = dir.write("f", bytes);
    MMapReader reader;
    ASSERT_TRUE(reader.open(path));
    auto matcher = LineMatcher::create("hit", false, true);
    Recorder recorder(*matcher, TextEncoding::UTF8);
    auto token = std::make_shared<CancellationToken>();
    MatchResult out;
    uint64_t lines = 0;
    uint64_t bytesMerged = 0;
    int merges = 0;
    // The callback runs after a chunk is merged. Cancelling in the first call must prevent a
    // second one, while what was merged stays in the output.
    auto cancelAfterFirst = [&](const MatchResult&, uint64_t, uint64_t) {
        if (++merges == 1) token->cancel();
    };
    ParallelLineScan::Options options;
    // The text is 68,890 bytes, about 17 chunks, so plenty remains unmerged after the first.
    options.chunkSizeForTest = 4096;
    EXPECT_FALSE(ParallelLineScan::run(&reader, 4, out, token, recorder.function(bytes.size()),
                                       cancelAfterFirst, &lines, &bytesMerged, options));
    EXPECT_EQ(merges, 1);
    out.finalize();
    EXPECT_EQ(out.count(), lines);  // every line of the merged chunk matches
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, 5000u);
    // The merged part ends just behind a line feed, so the partial result covers whole lines and
    // its counts belong together.
    EXPECT_EQ(bytes.substr(0, bytesMerged).back(), '\n');
}

TEST(ParallelLineScan, RefusesUnusableRuns) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 2000; ++i) bytes += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", bytes);
    auto token = std::make_shared<CancellationToken>();
    auto counting = [](unsigned, MMapReader&, uint64_t, uint64_t, MatchResult&) -> uint64_t {
        return 1;
    };
    ParallelLineScan::Options options;
    options.chunkSizeForTest = 1000;
    MatchResult out;
    // Starts at 7 to show that a refused run still resets the count to 0.
    uint64_t lines = 7;
    EXPECT_FALSE(ParallelLineScan::run(nullptr, 2, out, token, counting, nullptr, &lines));
    EXPECT_EQ(lines, 0u);

    MMapReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_FALSE(ParallelLineScan::run(&reader, 0, out, token, counting, nullptr));
    EXPECT_FALSE(ParallelLineScan::run(&reader, 2, out, token, nullptr, nullptr));

    auto throwing = [](unsigned, MMapReader&, uint64_t start, uint64_t, MatchResult&) -> uint64_t {
        // The first chunk succeeds and the later ones throw. The exception must not leave run(),
        // which reports false, and the caller's token must not be cancelled on account of it.
        if (start > 0) throw std::runtime_error("no memory");
        return 1;
    };
    EXPECT_FALSE(ParallelLineScan::run(&reader, 2, out, token, throwing, nullptr, nullptr, nullptr,
                                       options));
    EXPECT_FALSE(token->isCancelled());

    EXPECT_EQ(out.count(), 0u);
}

// The workers read the file the reader has, whatever the path names now: another file renamed
// over it, nothing, a FIFO. Its lines are still shown, and nothing blocks.
TEST(ParallelLineScan, ReadsTheReadersFileWhateverThePathNamesNow) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 2000; ++i) bytes += (i % 3 ? "line " : "ERROR ") + std::to_string(i) + "\n";
    const std::string path = dir.write("f", bytes);
    MMapReader reader;
    ASSERT_TRUE(reader.open(path));
    auto matcher = LineMatcher::create("ERROR", false, true);
    // The matches and the lines counted, as the workers read them.
    const auto scan = [&] {
        Recorder recorder(*matcher, TextEncoding::UTF8);
        MatchResult out;
        uint64_t lines = 0;
        ParallelLineScan::Options options;
        options.chunkSizeForTest = 1000;
        auto token = std::make_shared<CancellationToken>();
        if (!ParallelLineScan::run(&reader, 2, out, token, recorder.function(bytes.size()), nullptr,
                                   &lines, nullptr, options)) {
            // A failed run gives 0 and 0, which cannot equal the expected pair.
            return std::pair<uint64_t, uint64_t>{0, 0};
        }
        out.finalize();
        return std::pair<uint64_t, uint64_t>{out.count(), lines};
    };
    // Every third line from 0 on says ERROR: 0, 3, ... 1998 makes 667 of 2000.
    const std::pair<uint64_t, uint64_t> expected{667, 2000};
    EXPECT_EQ(scan(), expected);
    test::TempDir other;
    const std::string replacement = other.write("g", "ERROR elsewhere\n");
    // The rename gives the name to another file, while the reader's open descriptor still refers
    // to the old one.
    ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
    EXPECT_EQ(scan(), expected);
    // An unlinked file keeps its data while a descriptor to it is open.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(scan(), expected);
    // Opening a FIFO for reading normally waits for a writer, so a worker that opened the path
    // again would hang here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(scan(), expected);
}

TEST(ParallelLineScan, EmptyFileHasNothingToScan) {
    test::TempDir dir;
    MMapReader reader;
    ASSERT_TRUE(reader.open(dir.write("bom-only", "\xEF\xBB\xBF")));
    MatchResult out;
    bool called = false;
    auto never = [&](unsigned, MMapReader&, uint64_t, uint64_t, MatchResult&) -> uint64_t {
        called = true;
        return 0;
    };
    // After the three-byte mark nothing is left, so the run succeeds without calling the chunk
    // function. An empty file is not a failure.
    EXPECT_TRUE(ParallelLineScan::run(&reader, 2, out, std::make_shared<CancellationToken>(), never,
                                      nullptr));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ombrix
