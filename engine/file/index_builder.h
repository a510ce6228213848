// Builds a file's sparse line index on a background thread.
//
// IIndexBuilder: what a file source needs of a builder. IndexBuilder: thread-safe; its mutex
// serialises starting, joining and destroying the worker thread, whose callbacks run on that
// thread. A build started from inside those callbacks runs next on the same thread. The worker
// splits the file into blocks whose terminators are counted on every hardware thread, then
// places the checkpoints from the running line count, so the result is exactly that of one
// sequential scan. It reads the file with pread: where a read comes back short the file ends, and
// so does the build.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/file/block_digest.h"
#include "engine/util/cancellation_token.h"

namespace ombrix {

class CountedStretches;
class ILineLocator;
class MMapReader;
class SparseLineIndex;

// (fraction of the file indexed in [0, 1], lines counted so far)
using IndexProgressCallback = std::function<void(float, uint64_t)>;
// (success, null on success or the reason: "Cancelled")
using IndexDoneCallback = std::function<void(bool, const char*)>;

class IIndexBuilder {
  public:
    virtual ~IIndexBuilder() = default;
    // Clears the index and rebuilds it from the start of the text; returns at once. A null token
    // gets a fresh one. Callbacks run on the builder's thread; either may be empty.
    virtual void buildAsync(CancellationTokenPtr token, IndexProgressCallback progress,
                            IndexDoneCallback done) = 0;
    // Indexes from `offset`, which starts line `firstLine`, without clearing the index.
    virtual void continueAsync(uint64_t offset, uint64_t firstLine, CancellationTokenPtr token,
                               IndexProgressCallback progress, IndexDoneCallback done) = 0;
    virtual float progress() const = 0;
    virtual bool isBuilding() const = 0;
    virtual std::shared_ptr<ILineLocator> getLocator() const = 0;
    virtual void setCheckpointInterval(uint64_t lines) = 0;
    virtual uint64_t checkpointInterval() const = 0;
};

class IndexBuilder : public IIndexBuilder {
  public:
    // `reader` must outlive the builder; the index is shared with the file source.
    IndexBuilder(MMapReader* reader, std::shared_ptr<SparseLineIndex> index);
    ~IndexBuilder() override;  // joins the worker
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    void buildAsync(CancellationTokenPtr token, IndexProgressCallback progress,
                    IndexDoneCallback done) override;
    void continueAsync(uint64_t offset, uint64_t firstLine, CancellationTokenPtr token,
                       IndexProgressCallback progress, IndexDoneCallback done) override;
    float progress() const override { return progress_.load(std::memory_order_acquire); }
    bool isBuilding() const override { return building_.load(std::memory_order_acquire); }
    std::shared_ptr<ILineLocator> getLocator() const override;
    void setCheckpointInterval(uint64_t lines) override { interval_ = lines ? lines : 1; }
    uint64_t checkpointInterval() const override { return interval_; }

    // Joins the worker thread when there is one, which ends once the builds started from its
    // callbacks have run too. From the worker's own callbacks it returns at once.
    void waitForCompletion();

    // Terminators in a buffer of UTF-8 text: CR LF once, a lone CR once, LF once.
    static uint64_t countNewlines(const char* bytes, size_t length);

    // Threads that count terminators (the worker included); 0 means one per hardware thread.
    // Also makes every file, however small, take the multi-threaded path.
    void setWorkerCountForTest(unsigned workers);
    // Bytes counted between two waits for all threads, rounded up to whole 4 KiB blocks; 0 means
    // the default.
    void setRoundSizeForTest(uint64_t bytes);
    // Runs `hook` in each round of the builds to come, on the builder's thread, after the round's
    // terminators were counted and before the blocks holding checkpoints are read again to place
    // them.
    void setPlacementHookForTest(std::function<void()> hook);

  private:
    // One build: from `offset`, which starts line `firstLine`; `fromScratch` clears the index
    // first.
    struct Build {
        uint64_t offset = 0;
        uint64_t firstLine = 0;
        bool fromScratch = false;
        CancellationTokenPtr token;
        IndexProgressCallback progress;
        IndexDoneCallback done;
        uint64_t size = 0;  // the text ends here, as the reader's size said when it was started
        // For a build from the start: the stretches of the text the index digests (its first
        // bytes and the last ones before `size`), kept from the very reads that count them.
        // None when the file's first bytes, as it was started, did not name the mark the reader
        // has: the text would be counted in another encoding than its own.
        std::shared_ptr<CountedStretches> counted;
    };

    // A build of the text from `offset`, which starts line `firstLine`, up to the reader's size.
    Build startingBuild(uint64_t offset, uint64_t firstLine, CancellationTokenPtr token,
                        IndexProgressCallback progress, IndexDoneCallback done) const;
    // Notes the stretches a build from the start digests (see Build).
    void prepareDigests(Build& build) const;

    // Starts `build` on a new worker thread, after the earlier one ended; from the worker's own
    // callbacks, hands it to that worker to run next instead.
    void launch(Build build);
    bool onWorkerThread() const;
    void markBuilding();
    void joinLocked();  // never joins the calling thread
    // The worker thread: runs `build`, then every build started from its callbacks. Nothing
    // thrown there, callbacks included, leaves the thread.
    void work(Build build);
    // Runs `build` and its callbacks.
    void run(const Build& build);
    // Indexes as `build` says; the lines counted, or none when cancelled.
    std::optional<uint64_t> index(const Build& build);
    void raiseProgress(float fraction);

    // Constant after construction.
    MMapReader* const reader_;
    const std::shared_ptr<SparseLineIndex> index_;

    // Set before a build starts; read by its worker.
    uint64_t interval_ = 1000;
    unsigned workersForTest_ = 0;
    uint64_t roundSizeForTest_ = 0;
    std::function<void()> placementHookForTest_;

    // Published by the worker for any thread: the fraction indexed and whether a build runs.
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> building_{false};

    // Guarded by mutex_: the worker thread object. The worker never takes mutex_, so it may be
    // joined with mutex_ held.
    std::mutex mutex_;
    std::thread worker_;

    // Guarded by nextMutex_: a build started from the worker's own callbacks, for it to run next.
    std::mutex nextMutex_;
    std::optional<Build> next_;
};

}  // namespace ombrix
