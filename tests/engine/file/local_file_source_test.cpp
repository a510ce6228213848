#include "engine/file/local_file_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "engine/file/line_index.h"
#include "engine/file_index_check.h"
#include "engine/source_recorder.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::Recorder;
using test::TempDir;

std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

void indexAndWait(LocalFileSource& source) {
    source.startIndexing(nullptr, nullptr);
    source.waitForIndex();
}

TEST(LocalFileSource, TakesConsecutiveSourceIds) {
    LocalFileSource first;
    LocalFileSource second;
    EXPECT_EQ(second.sourceId(), first.sourceId() + 1);
    EXPECT_GE(first.sourceId(), 1u);
    EXPECT_EQ(first.generationId(), 1u);
}

TEST(LocalFileSource, ReadsLinesThroughItsIndex) {
    TempDir dir;
    const std::string path = dir.write("f", "\xEF\xBB\xBFzero\r\none\n\ntwo");
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    EXPECT_FALSE(source.isIndexComplete());
    EXPECT_EQ(source.estimatedLineCount(), 0u);
    indexAndWait(source);
    EXPECT_TRUE(source.isIndexComplete());
    EXPECT_EQ(source.estimatedLineCount(), 4u);
    static const char* expected[] = {"zero", "one", "", "two"};
    for (uint64_t line = 0; line < 4; ++line) {
        const LineSlice slice = source.getLine(line);
        ASSERT_TRUE(slice.exists()) << line;
        EXPECT_EQ(slice.text, expected[line]);
    }
    EXPECT_FALSE(source.getLine(4).exists());
    std::string text = "stale";
    source.readLine(4, text);
    EXPECT_EQ(text, "");
    source.readLine(1, text);
    EXPECT_EQ(text, "one");
    const SourceState state = source.state();
    EXPECT_EQ(state.identity, path);
    EXPECT_EQ(state.size, 17u);
    EXPECT_EQ(state.id, source.inode());
    EXPECT_EQ(state.generation, 1u);
    EXPECT_FALSE(source.getTimestamp(0).has_value());

    source.close();
    EXPECT_FALSE(source.isOpen());
    EXPECT_FALSE(source.getLine(0).exists());
    EXPECT_EQ(source.estimatedLineCount(), 0u);
    EXPECT_EQ(source.indexingProgress(), 0.0f);
}

TEST(LocalFileSource, AnnouncesLinesAppendedDuringTheFirstBuildBeforeItsDoneCallback) {
    TempDir dir;
    const std::string path = dir.write("f", lines(3000));
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    Recorder recorder;
    source.subscribe(&recorder);
    std::atomic<bool> appended{false};
    std::vector<std::string> seenAtDone;
    source.startIndexing(
        [&](float, uint64_t) {
            // The build has fixed its size by now: these bytes are for the catch-up.
            if (!appended.exchange(true)) test::appendTo(path, "late one\nlate two\n");
        },
        [&](bool success, const char*) {
            EXPECT_TRUE(success);
            seenAtDone = recorder.events();
        });
    source.waitForIndex();
    const uint64_t before = lines(3000).size();
    const std::string expected = "append gen 1 " + std::to_string(before) + "->" +
                                 std::to_string(before + 18) + " first 3000";
    EXPECT_EQ(seenAtDone, std::vector<std::string>{expected});
    EXPECT_EQ(source.estimatedLineCount(), 3002u);
    EXPECT_EQ(source.getLine(3001).text, "late two");
    source.unsubscribe(&recorder);
}

TEST(LocalFileSource, ReannouncesTheProvisionalLineWhenItEnds) {
    TempDir dir;
    const std::string path = dir.write("f", "a\nb\n");
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    indexAndWait(source);
    Recorder recorder;
    source.subscribe(&recorder);
    source.subscribe(&recorder);  // held twice, told twice
    test::appendTo(path, "c");
    source.catchUpAfterIndexBuild();
    EXPECT_EQ(source.estimatedLineCount(), 3u);
    test::appendTo(path, "\n");
    source.catchUpAfterIndexBuild();
    EXPECT_EQ(source.estimatedLineCount(), 3u);
    source.catchUpAfterIndexBuild();  // nothing new: nothing told
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"append gen 1 4->5 first 2", "append gen 1 4->5 first 2",
                                        "append gen 1 5->6 first 2", "append gen 1 5->6 first 2"}));
    source.unsubscribe(&recorder);
    test::appendTo(path, "d\n");
    source.catchUpAfterIndexBuild();
    EXPECT_EQ(recorder.events().size(), 4u);
}

// Truncation and rotation handling restart the build while holding the change lock; the build
// that just finished wants that lock for its catch-up. Neither may wait for the other forever.
TEST(LocalFileSource, RestartingABuildUnderTheChangeLockDoesNotDeadlock) {
    TempDir dir;
    const std::string path = dir.write("f", lines(20000));
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    for (int round = 0; round < 20; ++round) {
        test::appendTo(path, "more\n");  // so that every catch-up has work to do
        source.startIndexing(nullptr, nullptr);
        source.withChangeLockForTest([&] {
            // Let the build end and its catch-up queue up behind our lock, then restart.
            ASSERT_TRUE(test::waitFor([&] { return !source.isIndexing(); }));
            source.startIndexing(nullptr, nullptr);
        });
        source.waitForIndex();
    }
    source.catchUpAfterIndexBuild();
    EXPECT_EQ(source.estimatedLineCount(), 20020u);
}

// The index is complete only once the catch-up after its build took up what was appended
// meanwhile: a caller waiting for completion then counts every line the file held.
TEST(LocalFileSource, IsIncompleteUntilTheCatchUpAfterItsBuild) {
    TempDir dir;
    const std::string path = dir.write("f", lines(1000));
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    test::appendTo(path, "more\n");  // after the size the build reads to
    source.withChangeLockForTest([&] {
        source.startIndexing(nullptr, nullptr);
        // The build ends; its catch-up waits for the lock.
        ASSERT_TRUE(test::waitFor([&] { return !source.isIndexing(); }));
        EXPECT_FALSE(source.isIndexComplete());
    });
    ASSERT_TRUE(test::waitFor([&] { return source.isIndexComplete(); }));
    EXPECT_EQ(source.estimatedLineCount(), 1001u);
}

// A suspected rewrite is read once its writer has paused. By then the file may have grown while a
// build runs (a change at either end found meanwhile had the file indexed afresh): the growth is
// that build's to take up when it ends, never counted into the index under it.
TEST(LocalFileSource, GrowthFoundAfterASuspectedRewriteWaitsForTheRunningBuild) {
    TempDir dir;
    const std::string path = dir.write("f", lines(200000));
    LocalFileSource source;
    source.setRotationTimingForTest(50ms, 3);
    ASSERT_TRUE(source.open(path));
    indexAndWait(source);
    source.setIndexingForTest(1, 4 << 10);  // a build of many rounds
    // A new time at the same size: text written over between the ends is suspected.
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    source.pollForChanges();
    source.withChangeLockForTest([&] {
        std::this_thread::sleep_for(300ms);  // the reading falls due and waits for the lock
        source.startIndexing(nullptr, nullptr);
        test::appendTo(path, "more\n");
    });
    EXPECT_EQ(test::settledDifference(source, path, 10s), "");
    source.quiesce();
}

// A build digests the very bytes it counted. Text at the file's end written over while a build
// runs, counted so, and then written back as it was (a writer starting over) must not pass for
// the text counted: the growth that follows would be indexed on top of line ends the file no
// longer has.
TEST(LocalFileSource, TextWrittenOverAndBackDuringABuildIsNotTakenForWhatItCounted) {
    TempDir dir;
    const std::string original = lines(3000);
    const std::string path = dir.write("f", original);
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    source.setIndexingForTest(1, 4 << 10);  // the last bytes are counted in the last round
    const uint64_t tail = original.size() - 100;
    // The same bytes, shifted: every line end moved.
    const std::string shifted = original.substr(tail + 3) + original.substr(tail, 3);
    bool writtenOver = false;
    bool writtenBack = false;
    source.startIndexing(
        [&](float fraction, uint64_t) {
            if (!writtenOver) {
                writtenOver = true;
                test::overwriteInPlace(path, shifted, tail);
            } else if (fraction >= 1.0f && !writtenBack) {
                writtenBack = true;
                test::overwriteInPlace(path, original.substr(tail), tail);
                test::appendTo(path, "more\n");
            }
        },
        nullptr);
    source.waitForIndex();
    ASSERT_TRUE(writtenBack);
    EXPECT_EQ(test::settledDifference(source, path, 10s), "");
}

// A byte-order mark written over a log's first bytes right as a build starts, its modification
// time kept (cp -p, rsync --inplace -t): the build counts the text in the encoding the reader
// found before, so it keeps no digests of it, and the log is read afresh in its new encoding.
TEST(LocalFileSource, AMarkWrittenAsABuildStartsHasTheLogReadAfreshInItsEncoding) {
    TempDir dir;
    const std::string path = dir.write("f", lines(3000));  // of an even size
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    bool marked = false;
    source.startIndexing(nullptr, [&](bool, const char*) {
        if (std::exchange(marked, true)) return;
        // Started from the builder's thread, the next build notes what it digests now and counts
        // once this callback returns.
        source.startIndexing(nullptr, nullptr);
        test::overwriteInPlace(path, "\xFF\xFE");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    });
    source.waitForIndex();
    ASSERT_TRUE(marked);
    EXPECT_EQ(test::settledDifference(source, path, 10s), "");
}

TEST(CancellableMutex, WaiterGivesUpWhenItsWorkIsCancelled) {
    CancellableMutex mutex;
    CancellationToken token;
    mutex.lock();
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        const bool locked = mutex.lockUnlessCancelled(token);
        result = locked ? 1 : 0;
        if (locked) mutex.unlock();
    });
    token.cancel();
    mutex.wakeWaiters();
    waiter.join();
    EXPECT_EQ(result, 0);
    mutex.unlock();
    CancellationToken fresh;
    ASSERT_TRUE(mutex.lockUnlessCancelled(fresh));
    mutex.unlock();
}

TEST(LocalFileSource, ReopensAnotherFileKeepingItsGeneration) {
    TempDir dir;
    LocalFileSource source;
    ASSERT_TRUE(source.open(dir.write("a", lines(10))));
    indexAndWait(source);
    ASSERT_TRUE(source.open(dir.write("b", "x\n")));
    EXPECT_EQ(source.estimatedLineCount(), 0u);
    indexAndWait(source);
    EXPECT_EQ(source.estimatedLineCount(), 1u);
    EXPECT_EQ(source.generationId(), 1u);
    EXPECT_FALSE(source.open(dir.file("missing")));
    EXPECT_FALSE(source.isOpen());
}

}  // namespace
}  // namespace ombrix
