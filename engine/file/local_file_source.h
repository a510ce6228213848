// LocalFileSource: a memory-mapped local log file with a line index built in the background,
// which follows its path as it grows, shrinks, is written over or is replaced, as `tail -F` does.
//
// Thread-safe. Readers (any thread) copy the index pointer under the index lock and read through
// the thread-safe reader and index. Every look at the file (the watcher's, a build's catch-up,
// the resolver's, a poll) gathers what it found into a FileLook and takes the one FileVerdict
// decided from it; what follows a verdict (extending the index, reading afresh under a new
// generation, swapping over to another file, watching again) is done here. The builder's thread
// runs builds, their callbacks and the catch-up after a build; the file watcher's thread handles
// changes of the file; the resolver follows changes of the path (a file deleted, moved away or
// replaced, a link or a folder on the way pointed elsewhere or replaced) and reads a file written
// over in place afresh a settle time after a look first saw it. The resolver is work that the
// process's shared TimerPool runs when it is due, on one of a few threads shared by every source,
// never on two at once. Lock order: change lock -> index lock (only to copy or replace the index
// pointer) -> observer lock (held while observers run); change lock -> rotation lock -> the pool's
// lock. The watch lock is taken alone: while it is held the watcher may wait for a change handler
// to end. The build lock is taken alone, never around another lock. Nothing thrown on those threads
// ends the process: a change that could not be taken up is taken up again by indexing the file
// afresh, now or at the next look, and reported to the observers (onError).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/file_verdict.h"
#include "engine/file/index_builder.h"
#include "engine/file/log_source.h"
#include "engine/file/mmap_reader.h"
#include "engine/util/cancellable_mutex.h"
#include "engine/util/cancellation_token.h"
#include "engine/util/timer_pool.h"
#include "engine/watch/file_watcher.h"

namespace ombrix {

class SparseLineIndex;

class LocalFileSource : public ILogSource, private ITimedWork {
  public:
    LocalFileSource();
    ~LocalFileSource() override;  // closes: no engine thread works for the source any more
    LocalFileSource(const LocalFileSource&) = delete;
    LocalFileSource& operator=(const LocalFileSource&) = delete;

    // Opens `path` (closing first) with a new, empty index; false when the file cannot be opened,
    // is not a regular file or cannot be stat'ed. The generation is kept across reopening.
    [[nodiscard]] bool open(const std::string& path);

    // Cancels and joins a running build, then rebuilds the index on the builder's thread. Lines
    // appended during the build are indexed and announced (onAppend) when it ends, before `done`
    // runs. Both callbacks run on the builder's thread and may be empty. Nothing when not open.
    void startIndexing(IndexProgressCallback progress, IndexDoneCallback done);

    // Brings the index in line with the file, under the change lock, as the catch-up after a
    // build does: indexes and announces what was appended since the size last seen; a file that
    // shrank, no longer holds the text indexed, or was written over in place (a new modification
    // time at the same size, read afresh a settle time after a look first saw it) is indexed afresh
    // under a new generation (onTruncate), encoding and byte-order mark included.
    void catchUpAfterIndexBuild();

    LineSlice getLine(uint64_t line) override;
    void readLine(uint64_t line, std::string& text) override;
    uint64_t estimatedLineCount() const override;
    bool isIndexComplete() const override;
    std::optional<int64_t> getTimestamp(uint64_t line) override;
    uint32_t sourceId() const override { return sourceId_; }
    SourceState state() const override;
    uint64_t generationId() const override { return generation_.load(std::memory_order_acquire); }
    void subscribe(ISourceObserver* observer) override;
    void unsubscribe(ISourceObserver* observer) override;
    void close() override;
    bool isOpen() const override { return reader_.isOpen(); }

    // The builds started on this source so far, and whether the last one has settled: ended and
    // run its catch-up (or ended without one). A scan that reads the file itself while a build is
    // unsettled, or while one starts, may read other text than the build counts.
    struct BuildMark {
        uint64_t started = 0;
        bool settled = true;
    };
    BuildMark buildMark() const;

    // The builder's progress in [0, 1]; 0 without a builder.
    float indexingProgress() const;
    bool isIndexing() const;
    // Joins the builder's thread. Never call it from a build callback.
    void waitForIndex();

    // For the engine's scans: the reader (lives as long as the source) and the current index
    // (null when closed; a rotation may replace it, so callers keep the copy they got).
    MMapReader& reader() { return reader_; }
    std::shared_ptr<SparseLineIndex> index() const;
    TextEncoding encoding() const { return reader_.encoding(); }
    // Runs `body` holding the change lock, as file-change handling does.
    void withChangeLockForTest(const std::function<void()>& body);
    uint64_t fileSize() const { return reader_.size(); }
    uint64_t inode() const { return inode_.load(std::memory_order_acquire); }

    // ---- Watching and following ----
    // Watches the file and its path (nothing when closed) and looks at both at once on the
    // watcher's thread. Growth is then indexed and announced (onAppend) on the watcher's thread;
    // a shrink, or text rewritten under the index, rebuilds the index under a new generation
    // (onTruncate); another file at the path (the file deleted or moved away and created again
    // however late, a file renamed over it, a symbolic link on the way pointed elsewhere) is
    // opened under a new generation (onRotate, on a thread of the resolvers). While the path names
    // no file, the last file's lines are kept.
    void startWatching();
    // Stops watching; a change of the path already noted is still followed, without watching.
    void stopWatching();
    bool isWatching() const { return watcher_.isWatching(); }
    // Stops the rotation resolver for good (until close) and the watcher; when it returns, no
    // watcher or resolver work runs. For tearing the source down.
    void quiesce();
    // A change the watcher reported; on the watcher's thread.
    void onFileChange(FileChangeType type);
    // When not watching, looks at the file and its path now, as a reported modification does;
    // another file at the path is opened afresh under a new generation (onRotate) before this
    // returns.
    void pollForChanges();
    // The counting threads and the bytes per round of the builds to come, as
    // IndexBuilder::setWorkerCountForTest and setRoundSizeForTest; call it between builds.
    void setIndexingForTest(unsigned workers, uint64_t roundBytes);
    // The resolver's pause before each retry (and after a burst of events) and before it reads
    // a file written over in place afresh, and how many failed attempts in a row make it give
    // up until the path's next change (a watched path's entries report one).
    void setRotationTimingForTest(std::chrono::milliseconds settle, int attempts);
    // Looks the resolver made at a changed path since the source was made.
    int rotationAttemptsForTest();
    // Whether the resolver has nothing to do: no change of the path, rewrite or check of the
    // text waits, and none is under way.
    bool resolverQuietForTest();
    // Runs `hook` in each swap over to another file, on the resolver's thread, right after the
    // swap let the change lock go and told the observers.
    void setSwapHookForTest(std::function<void()> hook);
    // Runs `hook` in each swap over to another file, on the thread that swaps, right after the
    // file the path names was opened and before the change lock is taken.
    void setSwapOpenedHookForTest(std::function<void()> hook);
    // Runs `hook` each time the generation rises (the file read afresh, or another file swapped
    // in), on that thread, with the change lock held: right after the rise, before the new
    // generation's build starts.
    void setGenerationHookForTest(std::function<void()> hook);

  private:
    // Who looks at the file; what follows a verdict on its path depends on it.
    enum class Looker {
        Write,     // the watcher's thread, told the file was written (also after watching starts)
        Watcher,   // the watcher's thread, after it took up a new watch
        Build,     // the catch-up after a build
        Resolver,  // the resolver, after a change of the path or a suspected rewrite
        Poll,      // pollForChanges, on the caller's thread
    };
    // A rewrite suspected at `size` in `generation`, whose settle time passed; not `suspected`:
    // a check of every sampled block of the text, which looks in turn left in part.
    struct DueRewrite {
        uint64_t size;
        uint64_t generation;
        bool suspected;
    };
    // What one look found the path naming, and the verdict it took.
    struct Looked {
        FileVerdict verdict = FileVerdict::Nothing;
        FileLook::Path path = FileLook::Path::NotLooked;
    };
    // What the resolver's look at a changed path came to.
    enum class PathTaken {
        Done,    // the path names the file read (perhaps after a swap)
        NotYet,  // it names none yet; a change of its entries will be reported
        Unseen   // watching was asked for, and not every name of the path is watched: a change
                 // there would go unreported, so the path is looked at again, whatever it named
    };
    // What the resolver is doing.
    enum class Resolving { Nothing, Path, Rewrite };

    std::shared_ptr<IndexBuilder> currentBuilder() const;
    // Cancels the current build and joins its thread. The builder's catch-up may be waiting for
    // the change lock that our caller holds; cancelling its token and waking the lock's waiters
    // lets it give up, so the join cannot deadlock.
    void stopBuild();
    // Called once the build of `token` has run its catch-up: the index is complete if it is.
    void settle(const CancellationToken& token);
    // Called before a new generation begins, whose build starts right after: from then on the
    // last build counts as unsettled, so that a scan that notes the new generation before its
    // build starts is compared once that build has settled, as one beside it is.
    void noteBuildDue();
    void stopRotationResolver();
    // Gives the open reader a new, empty index and builder.
    void attachIndex();
    void watchFileLocked();  // watch lock held
    // What the source's path names now, through its links.
    FileLook::Path pathNames() const;

    // ---- Looking and acting ----
    // Looks at the file (and its path, unless a build's catch-up of an unwatched source looks),
    // decides, and acts on the verdict: on the text at once, on the path as `who` may.
    void lookFrom(Looker who);
    // Looks, decides and acts on the text under the change lock; returns the verdict, whose
    // following of the path is the caller's, and what the path named.
    Looked look(Looker who, const DueRewrite* due = nullptr);
    Looked lookLocked(Looker who, const DueRewrite* due);  // change lock held
    FileLook gatherLocked(Looker who, const DueRewrite* due, const SparseLineIndex& index);
    // Whether a look by `who` asks what the path names now; `watchWanted`: the owner wants the
    // file watched.
    bool pathLookWanted(Looker who, bool watchWanted);
    void actOnTextLocked(FileVerdict verdict, const FileLook& look, SparseLineIndex& index);
    // What follows a verdict on the path for a looker other than the resolver.
    void followPathVerdict(Looker who, FileVerdict verdict);
    // Indexes and announces what was appended; change lock held.
    void takeUpGrowthLocked(const FileLook& look, SparseLineIndex& index);
    // Extends the index over [last, size) and tells the observers; change lock held.
    void announceGrowth(SparseLineIndex& index, uint64_t last, uint64_t size);
    // The file no longer holds the indexed text: rebuilds the index under a new generation,
    // after dropping the reader's copies of the old bytes and detecting the encoding again.
    // Change lock held.
    void readAfreshLocked();
    // Runs `body`, recovering from whatever it throws (see recoverLocked). Change lock held.
    template <typename Body>
    void recoveringLocked(Body body) noexcept;
    // A change was taken up halfway: the file is indexed afresh, now or at the next look.
    void recoverLocked(std::string_view cause) noexcept;
    // Tells the observers "cannot <action> <path>: <cause>".
    void report(std::string_view action, std::string_view cause) noexcept;
    template <typename Tell>
    void notifyObservers(Tell tell);
    // The catch-up of a build that ended, unless a newer operation cancelled it meanwhile.
    void catchUpAfterBuild(const CancellationToken& token);
    // Records `stamp` as what the index was last brought in line with. Change lock held.
    void noteSeen(const MMapReader::Stamp& stamp);
    // Begins the next generation and returns it; change lock held. Called once noteBuildDue has
    // marked its build unsettled: a scan that notes the new generation must find it so.
    uint64_t raiseGenerationLocked();

    // ---- The resolver ----
    // The path may name another file, or none: the resolver looks at it (after a settle time).
    void notePathChanged();
    // Has the resolver look at the file a settle time from now, or sooner when a look is due
    // already: read afresh unless it has grown past `size` since, and still holds the text
    // indexed.
    void noteRewriteSuspected(uint64_t size);
    // Has the resolver check every sampled block of the text a settle time from now, or sooner
    // when a look is due already; a rewrite suspected at `size` stays suspected.
    void noteCheckDue(uint64_t size);
    // Marks the resolver's look at the file pending, due at `due` unless it is due earlier.
    void dueNoLaterLocked(TimerPool::Clock::time_point due);
    // The resolver, on a thread of the shared pool when its time came: follows a change of the
    // path once it settled, else takes up a rewrite or check that fell due.
    void runDue() override;
    // One look at the changed path, and when to look again; `lock` holds the rotation lock, let
    // go during the look.
    void attemptPath(std::unique_lock<std::mutex>& lock);
    // The look at a noted rewrite or check that fell due; `lock` as for attemptPath.
    void takeUpDueRewrite(std::unique_lock<std::mutex>& lock);
    // Looks at the file for the rewrite `due` and follows what it found on the path.
    void lookAtDueRewrite(const DueRewrite& due) noexcept;
    // The time to ask the pool to run the resolver at, and the pool: taken under the rotation lock,
    // asked for once it is let go (askResolvers).
    struct ResolverAsk {
        std::shared_ptr<TimerPool> pool;
        TimerPool::Clock::time_point when;
    };
    // When the resolver's next work falls due, unless the pool was asked for that time already.
    // Rotation lock held; a time returned counts as an ask under way until askResolvers made it.
    std::optional<ResolverAsk> scheduleLocked();
    // Asks the pool for `ask`, if any, with `lock` (the rotation lock) let go meanwhile.
    void askResolvers(std::unique_lock<std::mutex>& lock, std::optional<ResolverAsk> ask);
    // Watches the path's entries afresh (its links may lead elsewhere now), looks, and swaps
    // over to another file the path names.
    PathTaken followPath();
    // followPath, reporting what it throws as a failed attempt.
    PathTaken followPathGuarded() noexcept;
    // Opens the file the path names now in place of the one read, under a new generation
    // (onRotate); true when the source reads the file the path names (after a swap, or already),
    // false when the path names none, or another each time it was opened.
    bool swapToPathFile();
    // What putting a file opened in the place of the one read came to.
    enum class Swap {
        Done,         // it is read now, under a new generation
        AlreadyRead,  // another look swapped over to it meanwhile
        PathMoved     // the path names another file by now: it was not taken up
    };
    // Under the change lock, puts `next` in the place of the file read unless that is no longer
    // wanted; `generation` gets the new generation.
    Swap swapIn(MMapReader& next, uint64_t& generation);
    // After a swap to `generation`: tells the observers, watches the new file and looks at it.
    void followSwap(uint64_t generation);
    // Runs the test hook `hook`, copied under the rotation lock.
    void runTestHook(std::function<void()> LocalFileSource::*hook);
    // swapToPathFile, reporting what it throws as a failed attempt.
    bool swapGuarded() noexcept;

    // Constant after construction.
    const uint32_t sourceId_;

    // Published to every thread.
    std::atomic<uint64_t> generation_{1};
    std::atomic<uint64_t> inode_{0};
    std::atomic<uint64_t> lastSeenSize_{0};  // indexed and announced up to here; moved only by CAS
    // Set when a change could not be taken up (something threw, a build failed): the next look
    // indexes the file afresh.
    std::atomic<bool> mustReread_{false};

    // Set by open, cleared by close, while no other thread of the source runs: the path
    // followed, which may come to name another file than the one read.
    std::string path_;

    // Provide their own synchronisation.
    MMapReader reader_;
    FileWatcher watcher_;

    // Held around every call of the watcher. Written under it, read by any look: whether the
    // owner wants the file watched (a swap watches the new file only then).
    std::mutex watchMutex_;
    std::atomic<bool> watchRequested_{false};
    // Set when watching starts, cleared by the first look at a written file after: the path may
    // have changed while nobody watched its entries.
    std::atomic<bool> pathLookDue_{false};

    // Serialises the catch-up after a build, file-change handling and the rotation swap.
    CancellableMutex changeLock_;
    // Guarded by changeLock_: the file's modification time when the index was last brought in
    // line with it (or its build started).
    int64_t seenModified_ = 0;
    // Guarded by changeLock_: when a look last compared sampled blocks of the text beyond its
    // ends, and the file's size then (see lookLocked).
    std::chrono::steady_clock::time_point betweenEndsComparedAt_{};
    uint64_t betweenEndsComparedSize_ = 0;

    // Guarded by indexMutex_: the pointer only; the index locks itself.
    mutable std::mutex indexMutex_;
    std::shared_ptr<SparseLineIndex> index_;

    // Guarded by buildMutex_: the builder and the token of its current build (pointers only),
    // the token of the last build started until its callbacks (the catch-up among them) have
    // run, how many builds were started, and how many threads are stopping builds (see
    // startIndexing).
    mutable std::mutex buildMutex_;
    std::shared_ptr<IndexBuilder> builder_;
    CancellationTokenPtr token_;
    CancellationTokenPtr unsettled_;
    uint64_t buildsStarted_ = 0;
    int stopsUnderWay_ = 0;
    unsigned workersForTest_ = 0;
    uint64_t roundSizeForTest_ = 0;

    // Guarded by observerMutex_, which is held while observers run.
    std::mutex observerMutex_;
    std::vector<ISourceObserver*> observers_;

    // Guarded by rotationMutex_: the resolver's work and the pool that runs it (held from the
    // first work noted until close). `stop` refuses new work; `pathPending` marks a change of the
    // path not yet followed, to be looked at from `pathDue` on; `rewritePending` a file written
    // over in place, to be read afresh from `rewriteDue` on, or a check of every sampled block,
    // made then. A due time once set is never moved later. `asked` is the time the pool will run
    // the resolver (none while it runs: it asks itself when it is done).
    std::mutex rotationMutex_;
    std::shared_ptr<TimerPool> resolvers_;
    bool rotationStop_ = false;
    bool pathPending_ = false;
    TimerPool::Clock::time_point pathDue_;
    int pathFailures_ = 0;  // looks in a row that found no file at the path
    bool rewritePending_ = false;
    DueRewrite rewrite_{0, 0, false};  // the last rewrite or check noted
    TimerPool::Clock::time_point rewriteDue_;
    Resolving resolving_ = Resolving::Nothing;
    std::optional<TimerPool::Clock::time_point> asked_;
    int asksUnderWay_ = 0;              // times taken to ask the pool for, not yet asked
    std::condition_variable asksDone_;  // told when asksUnderWay_ drops to 0
    std::chrono::milliseconds rotationSettle_{200};
    int rotationMaxFailures_ = 150;
    int rotationAttempts_ = 0;
    std::function<void()> swapHookForTest_;
    std::function<void()> swapOpenedHookForTest_;
    std::function<void()> generationHookForTest_;
};

}  // namespace ombrix
