#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"
#include "engine/file_index_check.h"
#include "engine/source_recorder.h"
#include "engine/test_files.h"
#include "engine/thread_sampler.h"
#include "engine/util/thread_start_hook.h"
#include "engine/util/timer_pool.h"
#include "engine/view/filters.h"
#include "engine/view/log_view.h"
#include "engine/watch/file_watcher.h"
#include "engine/watch/path_walk.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string lines(int count, const std::string& word = "line") {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

// Opens `path` in `source` with `recorder` subscribed, the resolver pausing `settle` between
// tries, and indexes it.
void openIndexed(LocalFileSource& source, test::Recorder& recorder, const std::string& path,
                 std::chrono::milliseconds settle) {
    source.setRotationTimingForTest(settle, 3);
    ASSERT_TRUE(source.open(path));
    source.subscribe(&recorder);
    source.startIndexing(nullptr, nullptr);
    source.waitForIndex();
}

// A source over a file of the test's folder with a recorder subscribed; the resolver retries
// quickly so that tests do not sit through its real pauses.
class WatchedSource : public testing::Test {
  protected:
    void SetUp() override { source.setRotationTimingForTest(5ms, 3); }
    void TearDown() override {
        source.close();
        source.unsubscribe(&recorder);
    }

    // Opens `bytes` as the file, indexes it and starts watching.
    void openWatched(const std::string& bytes) {
        path = dir.write("app.log", bytes);
        ASSERT_TRUE(source.open(path));
        source.subscribe(&recorder);
        source.startIndexing(nullptr, nullptr);
        source.waitForIndex();
        source.startWatching();
        ASSERT_TRUE(source.isWatching());
    }
    // Whether `event` came; the events that did come, when it did not.
    testing::AssertionResult waitForEvent(const std::string& event) {
        if (waitFor([&] { return recorder.saw(event); })) return testing::AssertionSuccess();
        std::string seen;
        for (const std::string& e : recorder.events()) seen += " [" + e + "]";
        return testing::AssertionFailure() << "no " << event << "; events:" << seen;
    }
    bool waitForLines(uint64_t count) {
        return waitFor(
            [&] { return source.isIndexComplete() && source.estimatedLineCount() == count; });
    }
    std::string line(uint64_t n) {
        std::string text;
        source.readLine(n, text);
        return text;
    }
    // Moves the file away and writes its replacement under the same path.
    void rotate(const std::string& bytes) {
        ASSERT_EQ(std::rename(path.c_str(), dir.file("app.log.1").c_str()), 0);
        dir.write("app.log", bytes);
    }

    test::TempDir dir;
    std::string path;
    test::Recorder recorder;  // outlives the source
    LocalFileSource source;
};

TEST_F(WatchedSource, AnnouncesAppendedLinesAndRereadsTheProvisionalOne) {
    openWatched("a\nb\n");
    test::appendTo(path, "c");
    ASSERT_TRUE(waitForEvent("append gen 1 4->5 first 2"));
    test::appendTo(path, "\n");
    ASSERT_TRUE(waitForEvent("append gen 1 5->6 first 2"));
    EXPECT_EQ(recorder.events().size(), 2u);
    EXPECT_EQ(source.estimatedLineCount(), 3u);
    EXPECT_EQ(line(2), "c");
}

TEST_F(WatchedSource, RebuildsATruncatedFileUnderANewGeneration) {
    openWatched(lines(10));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(waitForEvent("truncate 2"));
    ASSERT_TRUE(waitForLines(0));
    EXPECT_EQ(source.generationId(), 2u);
    // Written again in place: growth of the same file, not a rotation.
    test::appendTo(path, "x\ny\n");
    ASSERT_TRUE(waitForEvent("append gen 2 0->4 first 0"));
    EXPECT_EQ(source.estimatedLineCount(), 2u);
    EXPECT_EQ(line(1), "y");
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"truncate 2", "append gen 2 0->4 first 0"}));
}

// Text written over in place without changing the size is read afresh as well.
TEST_F(WatchedSource, RereadsARewriteOfTheSameSize) {
    openWatched("aaaa\n");
    std::FILE* file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    std::fputs("bbbb", file);
    std::fclose(file);
    ASSERT_TRUE(waitForEvent("truncate 2"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(line(0), "bbbb");
    test::appendTo(path, "c\n");
    ASSERT_TRUE(waitForEvent("append gen 2 5->7 first 1"));
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"truncate 2", "append gen 2 5->7 first 1"}));
}

// An appending writer gives the file its new time before its new size, so a look in between sees
// a new time at the old size. Neither that nor text written into an empty file is a rewrite read
// again once writes pause. Text that begins with a byte-order mark reads otherwise from its first
// byte on: it comes as a new generation, as one written over does, so that no view keeps lines
// read in the encoding of the empty file.
TEST(WatchedSourceAppends, AreNoRewriteWhateverALookSawOnTheirWay) {
    const struct {
        const char* name;
        std::string before, appended, firstLine;
        bool newTimeFirst;      // a look sees the new time before the new size
        const char* newMarkAs;  // the one event of text with a mark, or null for an append
    } cases[] = {
        {"new time seen at the old size", "a\n", "b\n", "a", true, nullptr},
        {"written into an empty file", "", "b\n", "b", false, nullptr},
        {"a mark written into an empty file", "",
         "\xEF\xBB\xBF"
         "b\n",
         "b", false, "truncate 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.write("app.log", c.before);
        test::Recorder recorder;
        LocalFileSource source;
        ASSERT_NO_FATAL_FAILURE(openIndexed(source, recorder, path, 400ms));
        source.startWatching();
        if (c.newTimeFirst) {
            const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
            source.onFileChange(FileChangeType::Modify);
        }
        test::appendTo(path, c.appended);
        const std::string event = c.newMarkAs
                                      ? c.newMarkAs
                                      : "append gen 1 " + std::to_string(c.before.size()) + "->" +
                                            std::to_string(c.before.size() + c.appended.size()) +
                                            " first " + std::to_string(c.before.empty() ? 0 : 1);
        EXPECT_TRUE(waitFor([&] { return recorder.saw(event); }));
        EXPECT_TRUE(waitFor([&] { return source.isIndexComplete(); }));
        std::this_thread::sleep_for(800ms);  // past the pause before a suspected rewrite is read
        EXPECT_EQ(recorder.events(), std::vector<std::string>{event});
        EXPECT_EQ(source.generationId(), c.newMarkAs ? 2u : 1u);
        std::string first;
        source.readLine(0, first);
        EXPECT_EQ(first, c.firstLine);
        source.close();
        source.unsubscribe(&recorder);
    }
}

// A truncation gives the file its new size and its new time; a look may see the size first. An
// empty file holds nothing to write over, so its new time seen later is no rewrite to read again.
TEST(EmptiedSource, ItsNewTimeSeenAfterItsNewSizeIsNoRewrite) {
    test::TempDir dir;
    const std::string path = dir.write("app.log", "a\nb\n");
    test::Recorder recorder;
    LocalFileSource source;
    ASSERT_NO_FATAL_FAILURE(openIndexed(source, recorder, path, 5ms));
    const auto setTime = [&](std::time_t seconds) {
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    setTime(std::time(nullptr) - 10);  // the look sees the new size with the old time
    source.pollForChanges();
    setTime(std::time(nullptr));
    source.pollForChanges();
    std::this_thread::sleep_for(200ms);  // well past the pause before a rewrite is read again
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"truncate 2"});
    EXPECT_EQ(source.generationId(), 2u);
    source.close();
    source.unsubscribe(&recorder);
}

// A look decides on the file as one stat found it; the file may change again before the source
// acts. Read afresh, it is indexed as it is then: emptied while its growth was taken up, it is one
// new generation of no lines, which a later look finds in line with the file.
TEST(EmptiedSource, WhileItsGrowthIsTakenUpIsReadAfreshOnce) {
    test::TempDir dir;
    const std::string path = dir.write("app.log", "a\nb\n");
    test::Recorder recorder;
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    source.subscribe(&recorder);
    source.startIndexing(nullptr, nullptr);
    source.waitForIndex();
    source.index()->setExtensionHookForTest([&] { ASSERT_EQ(truncate(path.c_str(), 0), 0); });
    test::appendTo(path, "c\n");
    source.pollForChanges();
    source.waitForIndex();
    source.pollForChanges();
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"truncate 2"});
    EXPECT_EQ(source.generationId(), 2u);
    EXPECT_TRUE(source.isIndexComplete());
    EXPECT_EQ(source.estimatedLineCount(), 0u);
    source.close();
    source.unsubscribe(&recorder);
}

TEST_F(WatchedSource, FollowsAFileMovedAwayToItsReplacement) {
    openWatched(lines(5, "old"));
    const uint64_t oldInode = source.inode();
    ASSERT_EQ(std::rename(path.c_str(), dir.file("app.log.1").c_str()), 0);
    // The first attempt finds nothing at the path; a later one finds the replacement.
    ASSERT_TRUE(waitFor([&] { return source.rotationAttemptsForTest() >= 1; }));
    dir.write("app.log", lines(3, "new"));
    ASSERT_TRUE(waitForEvent("rotate 2"));
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(source.generationId(), 2u);
    EXPECT_NE(source.inode(), oldInode);
    EXPECT_EQ(line(0), "new 0");
    EXPECT_TRUE(source.isWatching());
    test::appendTo(path, "new 3\n");
    ASSERT_TRUE(waitForEvent("append gen 2 18->24 first 3"));
}

// The swap to a replacement starts the new file's build before it lets the change lock go:
// whoever takes the lock next (a look on the watcher's thread at the new file, a build's
// catch-up) finds the new file read under the new generation and its build started. A look that
// found the new file changed before its build started would start a build of its own, which the
// swap's would then clear and cancel. The observers are told before the swap goes on.
TEST_F(WatchedSource, SwapsToAReplacementWithItsBuildStartedUnderTheChangeLock) {
    openWatched(lines(5, "old"));
    std::atomic<int> swaps{0};
    std::atomic<bool> whole{false};
    // Known to the hook before it is set: the resolver learns of the swap through the kernel.
    const std::string next = dir.write("app.log.next", lines(20000, "new"));
    struct stat replacement {};
    ASSERT_EQ(stat(next.c_str(), &replacement), 0);
    source.setSwapHookForTest([&] {
        // Right after the swap let the change lock go, before anything else it does.
        source.withChangeLockForTest([&] {
            whole = source.inode() == static_cast<uint64_t>(replacement.st_ino) &&
                    source.generationId() == 2 && recorder.saw("rotate 2") &&
                    // Its build running, or done and waiting for the lock for its catch-up.
                    (source.isIndexing() || source.indexingProgress() >= 1.0f);
        });
        ++swaps;
    });
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return swaps.load() == 1; }));
    EXPECT_TRUE(whole.load());
    ASSERT_TRUE(waitForLines(20000));
    EXPECT_EQ(line(19999), "new 19999");
    source.setSwapHookForTest(nullptr);
}

// A look that finds another file at the path opens it before it takes the change lock; meanwhile
// the path may be pointed elsewhere again, and a poll swap over to the file it names then. The
// late swap must not put the file the path no longer names back in its place.
TEST_F(WatchedSource, ASwapOvertakenByALaterOneLeavesTheFileThePathNamesNow) {
    dir.write("a.log", lines(5, "a"));
    dir.write("b.log", lines(6, "b"));
    const std::string c = dir.write("c.log", lines(7, "c"));
    path = dir.file("current");
    ASSERT_EQ(symlink(dir.file("a.log").c_str(), path.c_str()), 0);
    ASSERT_TRUE(source.open(path));
    source.subscribe(&recorder);
    source.startIndexing(nullptr, nullptr);
    source.waitForIndex();
    const auto pointAt = [&](const char* name) {
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(symlink(dir.file(name).c_str(), path.c_str()), 0);
    };
    std::atomic<int> opened{0};
    std::atomic<bool> overtaken{false};
    // The first swap (the resolver's, to b.log) waits, with b.log open, until the poll's is done.
    source.setSwapOpenedHookForTest([&] {
        if (opened.fetch_add(1) == 0) waitFor([&] { return overtaken.load(); });
    });
    pointAt("b.log");
    source.onFileChange(FileChangeType::PathChanged);  // reported just before watching paused
    ASSERT_TRUE(waitFor([&] { return opened.load() >= 1; }));
    pointAt("c.log");
    source.pollForChanges();
    overtaken = true;
    ASSERT_TRUE(waitFor([&] { return source.resolverQuietForTest(); }));
    struct stat named {};
    ASSERT_EQ(stat(c.c_str(), &named), 0);
    EXPECT_EQ(source.inode(), static_cast<uint64_t>(named.st_ino));
    EXPECT_EQ(test::settledDifference(source, path, 5s), "");
    source.setSwapOpenedHookForTest(nullptr);
}

// The second of two replacements in quick succession may land while the first is taken up,
// between reopening the path and watching it again: the file then watched is not the one read.
// The resolver takes a rotation up at once when it was idle, as after an earlier one.
TEST_F(WatchedSource, FollowsTwoReplacementsInQuickSuccession) {
    openWatched("start\n");
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        test::replaceByRename(path,
                              "a\ra\x80"
                              "a");
        ASSERT_EQ(test::settledDifference(source, path), "");
        test::appendTo(path, "a");
        ASSERT_EQ(test::settledDifference(source, path), "");
        test::replaceByRename(path, "d\ra");
        // The second replacement lands at a different moment of taking up the first each round.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 20)));
        test::replaceByRename(path, "d");
        ASSERT_EQ(test::settledDifference(source, path, 5s), "");
    }
}

// Every notification throws, as an observer that runs out of memory would.
class FailingObserver : public ISourceObserver {
  public:
    void onAppend(const AppendEvent&) override { fail(); }
    void onTruncate(uint64_t) override { fail(); }
    void onRotate(uint64_t) override { fail(); }
    void onError(const std::string&) override { fail(); }

  private:
    static void fail() { throw std::runtime_error("observer failed"); }
};

// Whatever an observer throws on the engine thread that tells it of a change (the builder's,
// the watcher's, the resolver's), the process goes on, the other observers hear of the change,
// and the source keeps following its file.
TEST_F(WatchedSource, AFailingObserverStopsNeitherTheSourceNorTheOthers) {
    FailingObserver failing;
    path = dir.write("app.log", lines(5));
    ASSERT_TRUE(source.open(path));
    source.subscribe(&failing);
    source.subscribe(&recorder);
    source.startWatching();
    std::atomic<bool> appended{false};
    source.startIndexing(
        [&](float, uint64_t) {
            if (!appended.exchange(true)) test::appendTo(path, "during the build\n");
        },
        nullptr);
    ASSERT_TRUE(waitForEvent("append gen 1 35->52 first 5"));
    test::appendTo(path, "more\n");
    ASSERT_TRUE(waitForEvent("append gen 1 52->57 first 6"));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(waitForEvent("truncate 2"));
    rotate(lines(3, "new"));
    ASSERT_TRUE(waitForEvent("rotate 3"));
    ASSERT_TRUE(waitForLines(3));
    test::appendTo(path, "new 3\n");
    ASSERT_TRUE(waitForEvent("append gen 3 18->24 first 3"));
    EXPECT_EQ(line(3), "new 3");
    source.close();
}

// A path left without a file (a service stopped and its log removed) keeps the last file's lines
// and is watched, with no look at it until something changes there: a file created at the path
// however late, long after the resolver gave up, is taken up. Whatever stood at the path
// meanwhile, nothing blocks on it; a folder on the way counts as much as the file's own name.
TEST(WatchedSourcePath, TakesUpAFileCreatedThereHoweverLate) {
    std::string tooDeep;  // more folders than the names of a path that are watched
    for (int i = 0; i < kMostPathEntries; ++i) tooDeep += "d/";
    const struct {
        const char* name;
        void (*leave)(LocalFileSource& source, const std::string& path);
        void (*clear)(const std::string& path);  // what stands at the path goes
        std::string folders = "";                // the log's, in the test's folder
    } cases[] = {
        {"deleted", [](LocalFileSource&, const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); },
         [](const std::string&) {}},
        {"moved away, a folder made there",
         [](LocalFileSource&, const std::string& p) {
             ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
             ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
         },
         [](const std::string& p) { ASSERT_EQ(rmdir(p.c_str()), 0); }},
        {"moved away, a FIFO made there",
         [](LocalFileSource&, const std::string& p) {
             ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         },
         [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
        // Watching asked for while the path names no file is in place all the same.
        {"moved away while watching was paused, watched again",
         [](LocalFileSource& source, const std::string& p) {
             source.stopWatching();
             ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
             source.startWatching();
         },
         [](const std::string&) {}},
        // No event reaches the log's own folder: only the entry in the folder above it tells.
        {"a folder above the log's moved away, made again",
         [](LocalFileSource&, const std::string& p) {
             const std::filesystem::path base =
                 std::filesystem::path(p).parent_path().parent_path();
             ASSERT_EQ(std::rename(base.c_str(), (base.string() + ".1").c_str()), 0);
         },
         [](const std::string& p) {
             std::filesystem::create_directories(std::filesystem::path(p).parent_path());
         },
         "base/logs/"},
        // The path's names cannot all be watched: the resolver looks at it now and then for as
        // long as the path names no file, however long that is.
        {"under more folders than are watched, deleted",
         [](LocalFileSource&, const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); },
         [](const std::string&) {}, tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::filesystem::create_directories(dir.file(c.folders));
        const std::string path = dir.write(c.folders + "app.log", lines(5));
        test::Recorder recorder;
        LocalFileSource source;
        ASSERT_NO_FATAL_FAILURE(openIndexed(source, recorder, path, 5ms));
        source.startWatching();
        c.leave(source, path);
        ASSERT_TRUE(waitFor([&] { return source.rotationAttemptsForTest() >= 3; }));
        EXPECT_TRUE(source.isWatching());
        std::string text;
        source.readLine(4, text);
        EXPECT_EQ(text, "line 4");  // the last file is still read
        // The resolver gave up, or looks on past where it would.
        ASSERT_TRUE(c.folders == tooDeep
                        ? waitFor([&] { return source.rotationAttemptsForTest() >= 6; })
                        : waitFor([&] { return source.resolverQuietForTest(); }));
        c.clear(path);
        test::writeFile(path, "fresh\n");
        EXPECT_EQ(test::settledDifference(source, path, 20s), "");
        EXPECT_TRUE(waitFor([&] { return recorder.saw("rotate 2"); }));
        EXPECT_TRUE(source.isWatching());
        test::appendTo(path, "more\n");
        EXPECT_EQ(test::settledDifference(source, path, 20s), "");
        source.close();
        source.unsubscribe(&recorder);
    }
}

// While the path names no file, the file read is followed where it went: moved away and then
// grown or emptied, it is shown as it is.
TEST(WatchedSourcePath, FollowsTheFileMovedAwayWhileThePathNamesNone) {
    const struct {
        const char* name;
        bool watched;
        void (*change)(const std::string& moved);
    } cases[] = {
        {"grown, watched", true, [](const std::string& m) { test::appendTo(m, "moved 5\n"); }},
        {"grown, polled", false, [](const std::string& m) { test::appendTo(m, "moved 5\n"); }},
        {"emptied and written, watched", true,
         [](const std::string& m) { test::writeFile(m, "short\n"); }},
        {"emptied and written, polled", false,
         [](const std::string& m) { test::writeFile(m, "short\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.write("app.log", lines(5));
        const std::string moved = dir.file("app.log.1");
        test::Recorder recorder;
        LocalFileSource source;
        ASSERT_NO_FATAL_FAILURE(openIndexed(source, recorder, path, 5ms));
        if (c.watched) source.startWatching();
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        if (c.watched) {
            ASSERT_TRUE(waitFor([&] { return source.rotationAttemptsForTest() >= 1; }));
        } else {
            source.pollForChanges();
        }
        c.change(moved);
        if (!c.watched) source.pollForChanges();
        EXPECT_EQ(test::settledDifference(source, moved, 20s), "");
        source.close();
        source.unsubscribe(&recorder);
    }
}

// Once it gave up, the resolver makes no more attempts until the path changes again: no look
// at a path left empty for hours.
TEST_F(WatchedSource, LooksNoMoreAtAPathLeftEmptyUntilItChanges) {
    openWatched(lines(5));
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return source.rotationAttemptsForTest() >= 3; }));
    // Many pauses later the resolver still idles. The file's own deletion and its name's removal
    // are reported apart, and each may start a series of attempts.
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(source.rotationAttemptsForTest(), 6);
    EXPECT_EQ(line(4), "line 4");  // the deleted file is still read
    dir.write("app.log", "fresh\n");
    ASSERT_TRUE(waitForEvent("rotate 2"));
    ASSERT_TRUE(waitForLines(1));
}

// The file just taken up may leave the path before it is watched, and another come later: the
// path is watched all the same, and the later file taken up.
TEST_F(WatchedSource, FollowsAPathLeftEmptyWhileAReplacementIsTakenUp) {
    openWatched(lines(5));
    std::atomic<bool> moving{false};
    std::atomic<bool> moved{false};
    source.setSwapHookForTest([&] {
        if (moving.exchange(true)) return;
        std::rename(path.c_str(), dir.file("app.log.2").c_str());
        moved = true;
    });
    test::replaceByRename(path, lines(7, "second"));
    ASSERT_TRUE(waitForEvent("rotate 2"));
    ASSERT_TRUE(waitFor([&] { return moved.load(); }));
    // Watched again though the path names no file.
    EXPECT_TRUE(waitFor([&] { return source.isWatching(); }));
    test::writeFile(path, lines(3, "third"));
    EXPECT_EQ(test::settledDifference(source, path), "");
    EXPECT_TRUE(waitForEvent("rotate 3"));
    EXPECT_TRUE(source.isWatching());
    source.setSwapHookForTest(nullptr);
}

TEST_F(WatchedSource, ResolvesASuspectedRotationWithoutWatchingAgainWhenStopped) {
    openWatched(lines(5));
    source.stopWatching();
    EXPECT_FALSE(source.isWatching());
    rotate("next\n");
    source.onFileChange(FileChangeType::Rename);  // reported just before the stop
    ASSERT_TRUE(waitForEvent("rotate 2"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_FALSE(source.isWatching());
    // Lines written meanwhile are found as soon as watching starts again, later ones as they
    // come.
    test::appendTo(path, "more\n");
    source.startWatching();
    ASSERT_TRUE(waitForEvent("append gen 2 5->10 first 1"));
    test::appendTo(path, "last\n");
    ASSERT_TRUE(waitForEvent("append gen 2 10->15 first 2"));
    EXPECT_EQ(line(2), "last");
}

TEST_F(WatchedSource, PollingFindsGrowthWhenNotWatching) {
    openWatched("a\n");
    source.stopWatching();
    test::appendTo(path, "b\n");
    source.pollForChanges();
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"append gen 1 2->4 first 1"});
    source.pollForChanges();
    EXPECT_EQ(recorder.events().size(), 1u);
}

TEST_F(WatchedSource, QuiescedSourceNoLongerReactsToItsFile) {
    openWatched(lines(5));
    source.quiesce();
    EXPECT_FALSE(source.isWatching());
    // A watcher of the same file registered now is told of a change after any earlier one.
    std::atomic<int> changes{0};
    FileWatcher sentinel;
    ASSERT_TRUE(sentinel.watch(path, [&](FileChangeType, const std::string&) { ++changes; }));
    test::appendTo(path, "more\n");
    ASSERT_TRUE(waitFor([&] { return changes.load() >= 1; }));
    rotate("next\n");
    source.onFileChange(FileChangeType::Rename);
    std::this_thread::sleep_for(50ms);  // time enough for a resolver that should not run
    EXPECT_EQ(source.rotationAttemptsForTest(), 0);
    EXPECT_EQ(source.generationId(), 1u);
    EXPECT_TRUE(recorder.events().empty());
    sentinel.stop();
}

// The threads of the process, as the kernel counts them.
int threadCount() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
}

// The same, without the index builds: each source builds on a thread of its own while its file
// grows or is replaced. A thread gone before its name was read is not counted either.
int threadCountBesideBuilds() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = test::threadName(task.path().filename().c_str());
        if (!name.empty() && name != "ombrix-index") ++count;
    }
    return count;
}

// However many sources follow their files, their resolvers share a few threads between them,
// while they work as well as between times, and none is left once the sources are gone. Each log
// here is longer than the text a look compares whole, so that growing it leaves a check of its
// whole text to the resolver; then every log is rotated at once, which each resolver follows.
TEST(WatchedSources, ShareAFewThreadsHoweverMany) {
    // Fewer under ThreadSanitizer, where each follows slowly: still many more than the threads.
    constexpr int kSources = kThreadSanitizer ? 250 : 1000;
    const std::string text = lines(8000);
    ASSERT_GT(text.size(), SparseLineIndex::kWholeTextBytes);
    test::TempDir dir;
    // ThreadSanitizer starts a thread of its own with the first thread made: it is counted here.
    std::thread([] {}).join();
    const int before = threadCount();
    // The resolvers' threads, as the kernel lists them, all along.
    test::ThreadSampler resolvers("ombrix-timer");
    // The watch's reader, the resolvers' and the sampler.
    const int bound = before + 1 + TimerPool::kMostThreads + 1;
    int most = before;
    const auto counted = [&] {
        most = std::max(most, threadCountBesideBuilds());
        return true;
    };
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<LocalFileSource>> sources;
    for (int i = 0; i < kSources; ++i) {
        paths.push_back(dir.write("app-" + std::to_string(i) + ".log", text));
        sources.push_back(std::make_unique<LocalFileSource>());
        LocalFileSource& source = *sources.back();
        source.setRotationTimingForTest(5ms, 3);
        ASSERT_TRUE(source.open(paths.back()));
        source.startIndexing(nullptr, nullptr);
        source.waitForIndex();
        source.startWatching();
        test::appendTo(paths.back(), "more\n");
        counted();
    }
    const auto settled = [&](uint64_t generation, uint64_t lineCount) {
        return std::all_of(sources.begin(), sources.end(), [&](const auto& source) {
            return source->generationId() == generation &&
                   source->estimatedLineCount() == lineCount && source->isIndexComplete() &&
                   source->resolverQuietForTest();
        });
    };
    EXPECT_TRUE(waitFor([&] { return counted() && settled(1, 8001); }));
    for (const std::string& path : paths) {
        ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
        test::writeFile(path, lines(10, "next"));
        counted();
    }
    EXPECT_TRUE(waitFor([&] { return counted() && settled(2, 10); }));
    EXPECT_LE(most, bound);
    resolvers.stop();
    EXPECT_LE(resolvers.most(), TimerPool::kMostThreads) << resolvers.seen() << " in all";
    // A thread stays while work keeps coming: a few start, not one for each look.
    EXPECT_LE(resolvers.seen(), 3 * TimerPool::kMostThreads) << resolvers.most() << " at once";
    sources.clear();
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; })) << threadCount() << " threads";
}

// Asking the shared pool for a resolver's time may start a pool thread, and join ended ones first:
// the source asks without its resolver's lock held, so a reader of the source (a close, a look)
// never waits for that start.
TEST_F(WatchedSource, AsksForItsResolverWithoutHoldingItsLock) {
    std::atomic<int> starts{0};
    std::atomic<int> blocked{0};
    // A reader blocked by the lock gets it once the start went on: joined at the end of the test.
    std::mutex readersMutex;
    std::vector<std::thread> readers;
    setThreadStartHookForTest([&] {
        ++starts;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> read = done->get_future();
        {
            const std::lock_guard lock(readersMutex);
            readers.emplace_back([&, done] {
                source.resolverQuietForTest();
                done->set_value();
            });
        }
        if (read.wait_for(2s) != std::future_status::ready) ++blocked;
    });
    openWatched(lines(10));
    rotate(lines(3, "next"));
    EXPECT_TRUE(waitForLines(3));
    EXPECT_TRUE(waitFor([&] { return source.resolverQuietForTest(); }));
    setThreadStartHookForTest(nullptr);
    for (std::thread& reader : readers) reader.join();
    ASSERT_GT(starts.load(), 0) << "no pool thread was started";
    EXPECT_EQ(blocked.load(), 0) << "of " << starts << " starts, waited on with the lock held";
}

// The rebuild after a truncation and a filter pass of the view start together; lines written
// meanwhile must reach the view whichever of them sees them first.
TEST_F(WatchedSource, AFilteredViewShowsLinesWrittenRightAfterATruncation) {
    openWatched("keep 0\ndrop\n");
    LogView view(&source);
    view.setFilter(std::make_unique<RegexFilter>("keep", true, false));
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        const uint64_t before = source.generationId();
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        // What a truncation promises is a new generation. A look that raced with the writes (its
        // stat before them, its reads after) may bring another, so none is waited for by number.
        ASSERT_TRUE(waitFor([&] { return source.generationId() > before; }));
        const std::string text = "keep " + std::to_string(round);
        test::appendTo(path, text + "\n");
        ASSERT_TRUE(waitFor([&] {
            return !view.isFiltering() && view.viewLineCount() == 1 &&
                   view.getViewLine(0).text == text;
        }));
    }
    source.quiesce();
}

// Lines counted by a build that the file no longer has must not survive it: a shrink seen
// while the build runs rebuilds at once.
TEST_F(WatchedSource, RebuildsWhenTheFileShrinksDuringABuild) {
    path = dir.write("app.log", lines(3000));
    ASSERT_TRUE(source.open(path));
    source.subscribe(&recorder);
    source.startWatching();
    std::atomic<bool> shrunk{false};
    source.startIndexing(
        [&](float, uint64_t) {
            if (shrunk.exchange(true)) return;
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            test::appendTo(path, "short\n");
            // Hold the build until the shrink was handled; the handler does not wait for us
            // before it raises the generation.
            EXPECT_TRUE(waitFor([&] { return source.generationId() == 2; }, 20s));
        },
        nullptr);
    ASSERT_TRUE(waitForEvent("truncate 2"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(line(0), "short");
}

// Truncation and rotation stop a build and join its thread while holding the change lock that
// the build wants for its catch-up when it ends. Here they strike while builds run and have
// appended lines to catch up on.
TEST_F(WatchedSource, TruncationAndRotationDuringBuildsDoNotDeadlock) {
    source.setRotationTimingForTest(5ms, 150);
    openWatched(lines(20000));
    uint64_t generation = 1;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> struck{false};
        const bool truncating = round % 2 == 0;
        source.startIndexing(
            [&](float, uint64_t) {
                if (struck.exchange(true)) return;
                test::appendTo(path, "caught up\n");
                if (truncating) {
                    (void)!truncate(path.c_str(), 0);
                    test::appendTo(path, lines(10));
                } else {
                    rotate(lines(20000));
                }
            },
            nullptr);
        ASSERT_TRUE(waitFor([&] { return source.generationId() == generation + 1; }));
        ++generation;
        if (truncating) {
            ASSERT_TRUE(waitForLines(10));
            // The next round starts from a long file again.
            test::appendTo(path, lines(20000));
            ASSERT_TRUE(waitForLines(20010));
        } else {
            ASSERT_TRUE(waitForLines(20000));
        }
    }
    EXPECT_EQ(line(19999), "line 19999");
}

}  // namespace
}  // namespace ombrix
