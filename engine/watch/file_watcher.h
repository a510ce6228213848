// FileWatcher: turns the kernel's change notifications for one file, and for the names that lead
// to it, into calls of a callback.
//
// Thread-safe, with one rule: calls of `watch` and `stop` on one watcher must not overlap (its
// owner serialises them). Every watcher of the process shares one inotify descriptor and one
// reader thread, on which all callbacks run, one at a time. `stop` from any other thread returns
// only once no callback of this watcher runs or will run; from inside its own callback it
// returns at once. A watcher must not be destroyed from inside any watcher's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

enum class FileChangeType : int {
    Modify = 0,  // written, extended, or its attributes changed
    Delete = 1,  // its last link went (Linux reports this while the file is still open)
    Rename = 3,  // moved to another name
    // A name on the way to the file (a folder of the path at any depth, the file's own name, a
    // symbolic link it goes through or one of its target's names) was created, removed or
    // replaced, or a folder holding one went: the path may name another file now, or none. Only
    // for a watch made by `follow`.
    PathChanged = 4,
};

class FileWatcher {
  public:
    // (what happened, the watched path). Runs on the watchers' reader thread.
    using Callback = std::function<void(FileChangeType, const std::string&)>;

    FileWatcher();
    ~FileWatcher();  // stops
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Stops any earlier watch, then watches the file at `path` (following symbolic links). False
    // when the path does not exist (silently) or cannot be watched (one line on stderr).
    [[nodiscard]] bool watch(const std::string& path, Callback callback);
    // Watches the file open at `descriptor` (the caller keeps its own; the watch holds a
    // duplicate) in place of any earlier watch, which it stops, isWatching staying true while the
    // one takes the other's place; and the entries of `path`, which named it: every name the path
    // goes through from the root down, a symbolic link's target's names where a link lies (see
    // walkPath), each in its folder, for creations, removals and renames (PathChanged). The file
    // may since have left the path, which may name nothing now. False (one line on stderr) when
    // the file cannot be watched; entries that cannot all be (a folder that may not be read, a
    // path of more than kMostPathEntries names, no inotify watch left) leave watchesPathEntries
    // false.
    //
    // Cost: one inotify watch per folder on the way, shared by every watcher whose path goes
    // through that folder, and a registration per name (the path's depth plus the names of the
    // links' targets); made again only when the owner follows afresh, never per event. An event
    // looks up the registrations of its folder and name only: names the path does not take cost
    // no watcher anything, however many there are.
    [[nodiscard]] bool follow(const std::string& path, int descriptor, Callback callback);
    void stop();
    // While watching: soon calls the callback with Modify on the reader thread, as if the file
    // had been written, so that its owner looks at the file again (after a pause, say).
    void recheck();
    bool isWatching() const { return watching_.load(std::memory_order_acquire); }
    // Whether a watch made by `follow` watches every name that decides what its path names, so
    // that whatever changes that is reported, however late. False from the first such report on
    // until the next `follow`: the path may lead through other names by then.
    bool watchesPathEntries() const { return watchingEntries_.load(std::memory_order_acquire); }
    std::string path() const;

    // How many registrations the watchers' reader thread has looked at, since the process
    // started, to find whom its events concern: the work that routing events costs, for tests.
    static uint64_t registrationsVisited();

    class Impl;  // the watch itself; named here for the shared reader thread

  private:
    bool start(const std::string& path, int descriptor, Callback callback);

    // Owned; touched by the reader thread only between registration and unregistration.
    std::unique_ptr<Impl> impl_;

    // Set only while a watch succeeded, and while it watches every entry of its path.
    std::atomic<bool> watching_{false};
    std::atomic<bool> watchingEntries_{false};

    // Guarded by mutex_; copied out by the reader thread before a callback runs.
    mutable std::mutex mutex_;
    std::string path_;
    Callback callback_;
};

}  // namespace ombrix
