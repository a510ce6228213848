// A file source's index after its file changed under it, the ways writers and tools change
// files: during the first build, while watched, and while watching was paused. Whatever
// happened, once the file settles the index holds exactly the file's lines.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"
#include "engine/file_index_check.h"
#include "engine/test_files.h"
#include "engine/view/filters.h"
#include "engine/view/log_view.h"

namespace ombrix {
namespace {

using test::indexDifference;
using test::numberedLines;
using test::settledDifference;

struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
    // What the index holds is no longer what the file holds: it is made afresh under a new
    // generation. Otherwise the index may simply grow.
    bool rebuilds;
};

using namespace std::chrono_literals;

// Waits until the file settled in the index; a change that rebuilds raises the generation first
// (text written over between the ends of the file is read afresh only once the writes stopped).
std::string settledAfter(LocalFileSource& source, const Change& change, const std::string& path) {
    if (change.rebuilds && !test::waitFor([&] { return source.generationId() > 1; }, 30s)) {
        return "the generation never rose";
    }
    return settledDifference(source, path);
}

const std::string& original() {
    static const std::string text = numberedLines(3000, "line");
    return text;
}

std::vector<Change> changes() {
    const std::string more = numberedLines(10, "more");
    // As long as the original, with every line end moved.
    const std::string reshaped = original().substr(3) + original().substr(0, 3);
    return {
        {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
         true},
        {"truncated mid-line",
         [](const std::string& p) {
             ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(original().size() / 3 + 2)), 0);
         },
         true},
        {"replaced by shorter text",
         [](const std::string& p) { test::replaceContents(p, numberedLines(100, "short")); }, true},
        {"overwritten in place by longer text",
         [](const std::string& p) {
             test::overwriteInPlace(p, numberedLines(4000, "entry from another writer"));
         },
         true},
        {"overwritten in place with its line ends moved",
         [reshaped](const std::string& p) { test::overwriteInPlace(p, reshaped); }, true},
        // Far from both ends of the text, as rsync --inplace writes the blocks that changed.
        {"overwritten in place in its middle",
         [](const std::string& p) {
             test::overwriteInPlace(p, numberedLines(200, "other"), original().size() / 2);
         },
         true},
        // Written over at the same size: read afresh, though its bytes are the same again.
        {"replaced twice by the same text",
         [](const std::string& p) {
             test::replaceContents(p, original());
             test::replaceContents(p, original());
         },
         true},
        {"replaced by the same text and more",
         [more](const std::string& p) { test::replaceContents(p, original() + more); }, false},
        {"appended to", [more](const std::string& p) { test::appendTo(p, more); }, false},
    };
}

class LocalFileChanges : public testing::Test {
  protected:
    void open() {
        path = dir.write("app.log", original());
        ASSERT_TRUE(source.open(path));
    }
    // Writes `text` as the log and has `fresh` open it and index it whole.
    void openIndexed(LocalFileSource& fresh, const std::string& text,
                     std::chrono::milliseconds settle = 5ms) {
        fresh.setRotationTimingForTest(settle, 150);
        path = dir.write("app.log", text);
        ASSERT_TRUE(fresh.open(path));
        fresh.startIndexing(nullptr, nullptr);
        fresh.waitForIndex();
    }
    void openIndexedAndWatched() {
        open();
        source.startIndexing(nullptr, nullptr);
        source.waitForIndex();
        source.startWatching();
        ASSERT_TRUE(source.isWatching());
        ASSERT_EQ(indexDifference(source, original()), "");
    }

    test::TempDir dir;
    std::string path;
    LocalFileSource source;
};

TEST_F(LocalFileChanges, DuringTheFirstBuild) {
    for (const bool watched : {false, true}) {
        for (const Change& change : changes()) {
            SCOPED_TRACE(std::string(change.name) + (watched ? ", watched" : ", not watched"));
            LocalFileSource fresh;
            fresh.setRotationTimingForTest(5ms, 150);
            path = dir.write("app.log", original());
            ASSERT_TRUE(fresh.open(path));
            if (watched) fresh.startWatching();
            bool changed = false;
            fresh.startIndexing(
                [&](float, uint64_t) {
                    if (!std::exchange(changed, true)) change.apply(path);
                },
                nullptr);
            fresh.waitForIndex();
            ASSERT_TRUE(changed);
            EXPECT_EQ(settledAfter(fresh, change, path), "");
            if (!watched) {
                // Nothing but the build's own look at the file has run: what it found is read
                // afresh once.
                EXPECT_EQ(fresh.generationId(), change.rebuilds ? 2u : 1u);
            }
            fresh.close();
        }
    }
}

TEST_F(LocalFileChanges, WhileWatched) {
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        LocalFileSource fresh;
        openIndexed(fresh, original());
        fresh.startWatching();
        change.apply(path);
        EXPECT_EQ(settledAfter(fresh, change, path), "");
        fresh.close();
    }
}

// Paused, the source reads what it can of the changed file; resumed, it looks at the file at
// once, with no further write to tell it.
TEST_F(LocalFileChanges, WhilePausedAndFoundOnResuming) {
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        LocalFileSource fresh;
        openIndexed(fresh, original());
        fresh.startWatching();
        fresh.stopWatching();
        change.apply(path);
        std::string text;
        for (uint64_t line = 0; line < fresh.estimatedLineCount(); ++line) {
            fresh.readLine(line, text);
        }
        fresh.startWatching();
        EXPECT_EQ(settledAfter(fresh, change, path), "");
        fresh.close();
    }
}

// Text written over in the middle of a log that grows right after (dd conv=notrunc, a redaction
// tool's pwrite, while the service keeps logging): the growth is no append, as the file no longer
// holds the text indexed, whether a look saw the file at its old size with its new time first or
// not.
TEST_F(LocalFileChanges, WrittenOverInItsMiddleAndGrownRightAfter) {
    // Each ends in a match, so that the view's first pass is known to be over before the change.
    const std::string log = numberedLines(2000, "line") + "ERROR before\n";  // about 20 KB
    const uint64_t middle = log.find("line 1000\n");
    // A log of 2 MiB is compared at a sample of 16 blocks, a few in turn at each look, all of
    // them once it has been quiet a while; the second block ends at 256 KiB. The look after the
    // build reads the first few; the next ones, those after.
    const std::string longLog =
        numberedLines(200000, "entry").substr(0, 2 << 20) + "\nERROR before\n";
    const uint64_t sampled = longLog.rfind('\n', (256 << 10) - 100) + 1;  // "entry ..."
    const struct {
        const char* name;
        const std::string& log;
        std::string bytes;
        uint64_t at;
    } overwrites[] = {
        {"a byte becomes a line feed", log, "\n", middle + 4},
        {"text of the same width", log, "ERROR 100", middle},
        {"a byte of a long log becomes a line feed", longLog, "\n", sampled + 5},
        {"text of the same width in a long log", longLog, "ERROR", sampled},
    };
    for (const auto& overwrite : overwrites) {
        for (const bool watched : {true, false}) {
            for (const bool seenFirst : {true, false}) {
                SCOPED_TRACE(std::string(overwrite.name) + (watched ? ", watched" : ", polled") +
                             (seenFirst ? ", seen at the old size first" : ""));
                LocalFileSource fresh;
                // The append comes before a rewrite suspected at the old size falls due.
                openIndexed(fresh, overwrite.log, 400ms);
                auto view = std::make_unique<LogView>(&fresh);
                view->setFilter(std::make_unique<RegexFilter>("ERROR", true, true));
                ASSERT_TRUE(test::waitFor(
                    [&] { return test::viewDifference(*view, overwrite.log, "ERROR").empty(); }));
                if (watched) fresh.startWatching();
                test::overwriteInPlace(path, overwrite.bytes, overwrite.at);
                if (seenFirst && watched) std::this_thread::sleep_for(50ms);
                if (seenFirst && !watched) fresh.pollForChanges();
                test::appendTo(path, "ERROR appended\n");
                if (!watched) fresh.pollForChanges();
                EXPECT_EQ(settledDifference(fresh, *view, path, "ERROR", 10s), "");
                view.reset();
                fresh.close();
            }
        }
    }
}

// Text written over in a sampled block right before growth that doubles the stride of the sample,
// which drops that block from it: watched, polled or found when watching resumes, the block is
// compared before it goes, and the file read afresh.
TEST_F(LocalFileChanges, WrittenOverInABlockTheGrowthRightAfterDropsFromTheSample) {
    // Short lines up to 138,964 bytes: sampled every 8 KiB, up to the block ending at 17 strides,
    // 139,264; the block [102,400, 106,496) ends at an odd multiple of the stride.
    std::string log = numberedLines(14000, "line").substr(0, 138964);
    log.back() = '\n';
    std::string more = numberedLines(200, "more").substr(0, 1000);
    more.back() = '\n';
    enum class Way { Watched, Polled, Resumed };
    for (const Way way : {Way::Watched, Way::Polled, Way::Resumed}) {
        SCOPED_TRACE(way == Way::Watched  ? "watched"
                     : way == Way::Polled ? "polled"
                                          : "paused and resumed");
        LocalFileSource fresh;
        openIndexed(fresh, log);
        if (way != Way::Polled) fresh.startWatching();
        if (way == Way::Resumed) fresh.stopWatching();
        test::overwriteInPlace(path, "\n", 104005);
        test::appendTo(path, more);
        if (way == Way::Polled) fresh.pollForChanges();
        if (way == Way::Resumed) fresh.startWatching();
        EXPECT_EQ(settledDifference(fresh, path, 5s), "");
        EXPECT_EQ(fresh.generationId(), 2u);
        fresh.close();
    }
}

// One line feed written over at the same size, away from every block a look compares: only the new
// modification time tells, and the file is read afresh once it has been quiet for the settle time.
// Polls faster than that put it off no more than slow ones.
TEST_F(LocalFileChanges, WrittenOverInPlaceIsReadAfreshHoweverOftenItIsPolled) {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
        log += "INFO  line " + std::to_string(i) + " of the test log with some more text\n";
    }
    // The first line feed outside the first and last bytes and every sampled block.
    const auto compared = [&](uint64_t at) {
        if (at < SparseLineIndex::kDigestBytes) return true;
        if (at >= log.size() - SparseLineIndex::kDigestBytes) return true;
        for (const uint64_t end : SparseLineIndex::sampleEnds(log.size())) {
            if (at >= end - SparseLineIndex::kDigestBytes && at < end) return true;
        }
        return false;
    };
    uint64_t at = log.find('\n');
    while (compared(at)) at = log.find('\n', at + 1);
    for (const auto period : {50ms, 90ms}) {
        SCOPED_TRACE("polled every " + std::to_string(period.count()) + " ms");
        LocalFileSource fresh;
        openIndexed(fresh, log, 200ms);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        test::overwriteInPlace(path, "X", at);
        // A new time, however coarse the file system's clock.
        timespec times[2] = {before.st_atim, before.st_mtim};
        times[1].tv_sec += 1;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto start = std::chrono::steady_clock::now();
        const bool readAfresh = test::waitFor(
            [&] {
                fresh.pollForChanges();
                std::this_thread::sleep_for(period);
                return fresh.generationId() == 2;
            },
            3s);
        EXPECT_TRUE(readAfresh) << "not read afresh after "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()
                                << " ms of polls";
        EXPECT_EQ(settledDifference(fresh, path, 10s), "");
        fresh.close();
    }
}

// rsync --inplace -t, or utimensat after writing: other bytes at the same size and modification
// time. Only the bytes tell, whether polled or found when watching resumes.
TEST_F(LocalFileChanges, RewrittenKeepingItsSizeAndTime) {
    const std::string reshaped = original().substr(3) + original().substr(0, 3);
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watching resumed" : "polled");
        LocalFileSource fresh;
        openIndexed(fresh, original());
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        test::overwriteInPlace(path, reshaped);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (watched) {
            fresh.startWatching();
        } else {
            fresh.pollForChanges();
        }
        EXPECT_TRUE(test::waitFor([&] { return fresh.generationId() == 2; }, 10s));
        EXPECT_EQ(settledDifference(fresh, path, 10s), "");
        fresh.close();
    }
}

// A log truncated to nothing and refilled, as a writer that empties it and starts again does, while
// a viewer reads its first lines: a line looked up while the file was empty (past its end then)
// must not stand for that line once the refill is indexed.
TEST_F(LocalFileChanges, ALineReadWhileTheFileWasEmptyIsReadAgainOnceRefilled) {
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "polled");
        LocalFileSource fresh;
        openIndexed(fresh, original());
        if (watched) fresh.startWatching();
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        if (!watched) fresh.pollForChanges();
        ASSERT_TRUE(test::waitFor([&] {
            return fresh.generationId() == 2 && fresh.isIndexComplete() && fresh.fileSize() == 0;
        }));
        EXPECT_FALSE(fresh.getLine(1).exists());
        const std::string refill = numberedLines(2000, "refilled");
        test::appendTo(path, refill);
        if (!watched) fresh.pollForChanges();
        EXPECT_EQ(settledDifference(fresh, path, 10s), "");
        EXPECT_EQ(fresh.generationId(), 2u);
        fresh.close();
    }
}

}  // namespace
}  // namespace ombrix
