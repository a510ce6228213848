#include "engine/watch/file_watcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::TempDir;
using test::waitFor;

// Collects what a watcher's callback was told.
class Changes {
  public:
    FileWatcher::Callback callback() {
        return [this](FileChangeType type, const std::string& path) {
            std::lock_guard lock(mutex_);
            seen_.emplace_back(type, path);
        };
    }
    std::vector<std::pair<FileChangeType, std::string>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() { return seen().size(); }
    bool waitForCount(size_t count) {
        return waitFor([&] { return this->count() >= count; });
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<FileChangeType, std::string>> seen_;
};

TEST(FileWatcher, ReportsEachKindOfChange) {
    struct Case {
        const char* name;
        void (*change)(const std::string& path, const std::string& other);
        FileChangeType expected;
    } cases[] = {
        {"append", [](const std::string& p, const std::string&) { test::appendTo(p, "more\n"); },
         FileChangeType::Modify},
        {"truncate",
         [](const std::string& p, const std::string&) { (void)!truncate(p.c_str(), 0); },
         FileChangeType::Modify},
        {"chmod", [](const std::string& p, const std::string&) { chmod(p.c_str(), 0600); },
         FileChangeType::Modify},
        {"rename", [](const std::string& p, const std::string& o) { rename(p.c_str(), o.c_str()); },
         FileChangeType::Rename},
        // Linux reports this as an attribute change with no link left.
        {"unlink", [](const std::string& p, const std::string&) { unlink(p.c_str()); },
         FileChangeType::Delete},
        {"replaced by a rename over it",
         [](const std::string& p, const std::string& o) {
             std::FILE* f = std::fopen(o.c_str(), "w");
             std::fclose(f);
             rename(o.c_str(), p.c_str());
         },
         FileChangeType::Delete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("log", "one\n");
        Changes changes;
        FileWatcher watcher;
        ASSERT_TRUE(watcher.watch(path, changes.callback()));
        EXPECT_TRUE(watcher.isWatching());
        EXPECT_EQ(watcher.path(), path);
        c.change(path, dir.file("other"));
        ASSERT_TRUE(changes.waitForCount(1));
        EXPECT_EQ(changes.seen().front(), std::make_pair(c.expected, path));
    }
}

TEST(FileWatcher, RefusesAMissingPathSilently) {
    TempDir dir;
    FileWatcher watcher;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watcher.watch(dir.file("missing"), [](FileChangeType, const std::string&) {}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(watcher.isWatching());
}

// A watcher registered later on the same file is told after an earlier one: once it has seen a
// change, a watcher that should have been told of the same change has been.
TEST(FileWatcher, StopFromItsOwnCallbackReturnsAtOnce) {
    TempDir dir;
    const std::string path = dir.write("log", "one\n");
    FileWatcher watcher;
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    ASSERT_TRUE(watcher.watch(path, [&](FileChangeType, const std::string&) {
        ++calls;
        watcher.stop();
        stopped = true;
    }));
    Changes later;
    FileWatcher sentinel;
    ASSERT_TRUE(sentinel.watch(path, later.callback()));
    test::appendTo(path, "two\n");
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
    EXPECT_FALSE(watcher.isWatching());
    ASSERT_TRUE(later.waitForCount(1));
    const size_t seen = later.count();
    test::appendTo(path, "three\n");
    ASSERT_TRUE(later.waitForCount(seen + 1));
    EXPECT_EQ(calls, 1);
}

TEST(FileWatcher, StopWaitsForARunningCallback) {
    TempDir dir;
    const std::string path = dir.write("log", "one\n");
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    FileWatcher watcher;
    ASSERT_TRUE(watcher.watch(path, [&](FileChangeType, const std::string&) {
        if (inside.exchange(true)) return;
        waitFor([&] { return release.load(); });
        note("callback ended");
    }));
    test::appendTo(path, "two\n");
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    std::thread stopper([&] {
        watcher.stop();
        note("stop returned");
    });
    // Give a stop that does not wait the chance to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    stopper.join();
    EXPECT_EQ(order, (std::vector<std::string>{"callback ended", "stop returned"}));
}

// The last watcher to go ends the shared reader thread, which may be waking for a recheck at that
// moment: the wake-up that ends it must not be taken for the recheck's.
TEST(FileWatcher, TheLastWatcherToGoEndsTheReaderThread) {
    auto dir = std::make_shared<TempDir>();
    const std::string path = dir->write("log", "one\n");
    auto rounds = std::make_shared<std::atomic<int>>(0);
    const bool returned = test::finishesWithin(std::chrono::seconds(60), [dir, path, rounds] {
        for (; *rounds < 1000; ++*rounds) {
            FileWatcher watcher;
            if (!watcher.watch(path, [](FileChangeType, const std::string&) {})) return;
            watcher.recheck();
        }
    });
    ASSERT_TRUE(returned) << "a watcher never went in round " << rounds->load();
    EXPECT_EQ(rounds->load(), 1000);
}

// A descriptor of a file, closed with it.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool sawType(Changes& changes, FileChangeType type) {
    return waitFor([&] {
        for (const auto& [seen, path] : changes.seen()) {
            if (seen == type) return true;
        }
        return false;
    });
}

// A followed path reports every change of the names that lead to its file: its own name in its
// folder, and each link's on the way, wherever it lies.
TEST(FileWatcher, AFollowedPathReportsChangesOfItsNames) {
    using Change = std::function<void(const std::string& dir)>;
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"the file deleted",
         [](const std::string& d) { ASSERT_EQ(unlink((d + "/current").c_str()), 0); }},
        {"another file renamed over the path",
         [](const std::string& d) {
             std::FILE* next = std::fopen((d + "/next").c_str(), "w");
             ASSERT_NE(next, nullptr);
             std::fclose(next);
             ASSERT_EQ(rename((d + "/next").c_str(), (d + "/current").c_str()), 0);
         }},
        {"a link on the way, in another folder, pointed elsewhere",
         [](const std::string& d) {
             ASSERT_EQ(unlink((d + "/links/mid").c_str()), 0);
             ASSERT_EQ(symlink((d + "/other.log").c_str(), (d + "/links/mid").c_str()), 0);
         }},
        {"a link on the way replaced by one renamed over it",
         [](const std::string& d) {
             ASSERT_EQ(symlink((d + "/other.log").c_str(), (d + "/links/next").c_str()), 0);
             ASSERT_EQ(rename((d + "/links/next").c_str(), (d + "/links/mid").c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string d = std::filesystem::path(dir.file("x")).parent_path().string();
        dir.write("app.log", "one\n");
        dir.write("other.log", "other\n");
        std::filesystem::create_directory(d + "/links");
        // current -> links/mid -> app.log
        ASSERT_EQ(symlink((d + "/app.log").c_str(), (d + "/links/mid").c_str()), 0);
        ASSERT_EQ(symlink((d + "/links/mid").c_str(), (d + "/current").c_str()), 0);
        const std::string path = d + "/current";
        OpenFile file(path);
        Changes changes;
        FileWatcher watcher;
        ASSERT_TRUE(watcher.follow(path, file.fd(), changes.callback()));
        EXPECT_TRUE(watcher.watchesPathEntries());
        // Other names in those folders are not the path's.
        dir.write("unrelated.log", "x\n");
        test::appendTo(path, "two\n");
        ASSERT_TRUE(changes.waitForCount(1));
        EXPECT_EQ(changes.seen().front(), std::make_pair(FileChangeType::Modify, path));
        c.change(d);
        EXPECT_TRUE(sawType(changes, FileChangeType::PathChanged));
    }
}

// Every folder on the way to a followed file counts, however high above it, and whether the path
// reaches it by its own name or through a folder link: pointed elsewhere, replaced by a link
// renamed over it, or a folder above the file moved away, the path names another file or none.
TEST(FileWatcher, AFollowedPathReportsChangesOfEveryFolderOnTheWay) {
    using Change = std::function<void(const std::string& dir)>;
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"the folder link pointed at another folder (ln -sfn)",
         [](const std::string& d) {
             ASSERT_EQ(unlink((d + "/current").c_str()), 0);
             ASSERT_EQ(symlink("pods/uid2", (d + "/current").c_str()), 0);
         }},
        {"a new folder link renamed over it (mv -T)",
         [](const std::string& d) {
             ASSERT_EQ(symlink("pods/uid2", (d + "/current.next").c_str()), 0);
             ASSERT_EQ(rename((d + "/current.next").c_str(), (d + "/current").c_str()), 0);
         }},
        {"the folder the link leads to moved away",
         [](const std::string& d) {
             ASSERT_EQ(rename((d + "/pods/uid1").c_str(), (d + "/pods/uid1.old").c_str()), 0);
         }},
        {"a folder two levels above the file's moved away",
         [](const std::string& d) {
             ASSERT_EQ(rename((d + "/pods").c_str(), (d + "/pods.old").c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string d = std::filesystem::path(dir.file("x")).parent_path().string();
        // current -> pods/uid1, and the file at pods/uid1/c/0.log
        for (const char* uid : {"uid1", "uid2"}) {
            std::filesystem::create_directories(d + "/pods/" + uid + "/c");
            dir.write(std::string("pods/") + uid + "/c/0.log", std::string(uid) + "\n");
        }
        ASSERT_EQ(symlink("pods/uid1", (d + "/current").c_str()), 0);
        const std::string path = d + "/current/c/0.log";
        OpenFile file(path);
        Changes changes;
        FileWatcher watcher;
        ASSERT_TRUE(watcher.follow(path, file.fd(), changes.callback()));
        EXPECT_TRUE(watcher.watchesPathEntries());
        c.change(d);
        EXPECT_TRUE(sawType(changes, FileChangeType::PathChanged));
        EXPECT_FALSE(watcher.watchesPathEntries());
    }
}

// The file followed is the one held open, whatever the path names: it is still reported once it
// left the path, and a path whose folder is missing is followed all the same, the folder's making
// reported.
TEST(FileWatcher, AFollowedFileIsReportedAfterItLeftThePath) {
    TempDir dir;
    const std::string path = dir.write("app.log", "one\n");
    OpenFile file(path);
    Changes changes;
    FileWatcher watcher;
    ASSERT_TRUE(watcher.follow(path, file.fd(), changes.callback()));
    ASSERT_EQ(rename(path.c_str(), dir.file("app.log.1").c_str()), 0);
    EXPECT_TRUE(sawType(changes, FileChangeType::PathChanged));
    test::appendTo(dir.file("app.log.1"), "two\n");
    EXPECT_TRUE(sawType(changes, FileChangeType::Modify));

    Changes lostChanges;
    FileWatcher lost;
    ASSERT_TRUE(lost.follow(dir.file("gone/app.log"), file.fd(), lostChanges.callback()));
    EXPECT_TRUE(lost.isWatching());
    EXPECT_TRUE(lost.watchesPathEntries());
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0700), 0);
    EXPECT_TRUE(sawType(lostChanges, FileChangeType::PathChanged));
    EXPECT_FALSE(lost.watchesPathEntries());
}

// Names that another program makes and removes beside the folders of many followed paths concern
// none of them: however many logs are followed, such an event looks at none of their
// registrations and wakes none of their watchers.
TEST(FileWatcher, AnEventOnANameNoPathTakesLooksAtNoRegistration) {
    constexpr int kLogs = 50;
    constexpr int kChurn = 100;  // files made and removed in the folder every path goes through
    TempDir dir;
    for (int i = 0; i < kLogs; ++i) {
        std::filesystem::create_directories(dir.file("x/a/" + std::to_string(i)));
        dir.write("x/a/" + std::to_string(i) + "/x.log", "one\n");
    }
    std::vector<std::unique_ptr<OpenFile>> files;
    std::vector<std::unique_ptr<Changes>> changes;
    std::vector<std::unique_ptr<FileWatcher>> watchers;
    for (int i = 0; i < kLogs; ++i) {
        const std::string path = dir.file("x/a/" + std::to_string(i) + "/x.log");
        files.push_back(std::make_unique<OpenFile>(path));
        changes.push_back(std::make_unique<Changes>());
        watchers.push_back(std::make_unique<FileWatcher>());
        ASSERT_TRUE(watchers.back()->follow(path, files.back()->fd(), changes.back()->callback()));
    }
    // Events are routed in order: once an append to the first log is reported, everything before
    // it has been.
    const std::string first = dir.file("x/a/0/x.log");
    const auto appendAndWait = [&] {
        const size_t seen = changes[0]->count();
        test::appendTo(first, "more\n");
        return changes[0]->waitForCount(seen + 1);
    };
    ASSERT_TRUE(appendAndWait());
    const uint64_t before = FileWatcher::registrationsVisited();
    for (int i = 0; i < kChurn; ++i) {
        const std::string churn = dir.write("x/churn" + std::to_string(i), "");
        ASSERT_EQ(unlink(churn.c_str()), 0);
    }
    ASSERT_TRUE(appendAndWait());
    // Only the append's event looks at a registration: the first log's own.
    EXPECT_LE(FileWatcher::registrationsVisited() - before, 2u)
        << "registrations looked at for " << 2 * kChurn << " events on names no path takes and "
        << "one append, with " << kLogs << " paths followed";
    for (int i = 1; i < kLogs; ++i) EXPECT_EQ(changes[i]->count(), 0u) << "log " << i;
}

// When the kernel drops events (its queue overflowed while the reader thread was held up), the
// ones lost may have concerned any watcher: every one is told to look at its file again.
TEST(FileWatcher, LostEventsReachEveryWatcher) {
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    long queued = 0;
    if (!(limit >> queued) || queued > 100000) GTEST_SKIP() << "an inotify queue of " << queued;
    TempDir dir;
    std::filesystem::create_directories(dir.file("x/a"));
    const std::string held = dir.write("held.log", "one\n");
    const std::string followed = dir.write("x/a/followed.log", "one\n");
    const std::string watched = dir.write("x/a/watched.log", "one\n");
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    FileWatcher holder;
    ASSERT_TRUE(holder.watch(held, [&](FileChangeType, const std::string&) {
        if (inside.exchange(true)) return;
        waitFor([&] { return release.load(); });
    }));
    OpenFile file(followed);
    Changes followedChanges, watchedChanges;
    FileWatcher follower, watcher;
    ASSERT_TRUE(follower.follow(followed, file.fd(), followedChanges.callback()));
    ASSERT_TRUE(watcher.watch(watched, watchedChanges.callback()));
    test::appendTo(held, "two\n");
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    // Names no watcher takes, made and removed in a folder on the followed path: more events than
    // the queue holds.
    for (long i = 0; i <= queued / 2; ++i) {
        const std::string churn = dir.write("x/churn" + std::to_string(i), "");
        ASSERT_EQ(unlink(churn.c_str()), 0);
    }
    release = true;
    EXPECT_TRUE(sawType(followedChanges, FileChangeType::Modify));
    EXPECT_TRUE(sawType(watchedChanges, FileChangeType::Modify));
}

TEST(FileWatcher, WatchersOfOneFileAreToldApart) {
    TempDir dir;
    const std::string path = dir.write("log", "one\n");
    const std::string elsewhere = dir.write("other", "one\n");
    Changes first, second, other;
    FileWatcher a, b, c;
    ASSERT_TRUE(a.watch(path, first.callback()));
    ASSERT_TRUE(b.watch(path, second.callback()));
    ASSERT_TRUE(c.watch(elsewhere, other.callback()));
    test::appendTo(path, "two\n");
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));
    // Stopping one watcher of the file leaves the other watching it.
    a.stop();
    const size_t seenByFirst = first.count();
    const size_t seenBySecond = second.count();
    test::appendTo(path, "three\n");
    ASSERT_TRUE(second.waitForCount(seenBySecond + 1));
    EXPECT_EQ(first.count(), seenByFirst);
    test::appendTo(elsewhere, "two\n");
    ASSERT_TRUE(other.waitForCount(1));
    EXPECT_EQ(other.seen().front(), std::make_pair(FileChangeType::Modify, elsewhere));
}

TEST(FileWatcher, WatchingAnotherPathLeavesTheFirst) {
    TempDir dir;
    const std::string first = dir.write("first", "one\n");
    const std::string second = dir.write("second", "one\n");
    Changes changes;
    FileWatcher watcher;
    ASSERT_TRUE(watcher.watch(first, changes.callback()));
    ASSERT_TRUE(watcher.watch(second, changes.callback()));
    Changes later;
    FileWatcher sentinel;
    ASSERT_TRUE(sentinel.watch(first, later.callback()));
    test::appendTo(first, "two\n");
    ASSERT_TRUE(later.waitForCount(1));
    EXPECT_EQ(changes.count(), 0u);
    test::appendTo(second, "two\n");
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_EQ(changes.seen().front().second, second);
    // A failed watch leaves the watcher idle.
    EXPECT_FALSE(watcher.watch(dir.file("missing"), changes.callback()));
    EXPECT_FALSE(watcher.isWatching());
}

}  // namespace
}  // namespace ombrix
