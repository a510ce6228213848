#include "engine/index_builder.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <vector>

#include "engine/line_index.h"
#include "engine/line_terminators.h"
#include "engine/mmap_reader.h"

namespace ombrix {
namespace {

constexpr uint64_t kBlockSize = 4096;        // terminators are counted per block
constexpr size_t kBlocksPerTask = 256;       // 1 MiB of text per counting task
constexpr uint64_t kParallelFrom = 8 << 20;  // smaller files are counted on the worker alone
constexpr size_t kParallelPlacingFrom = 16;  // blocks with checkpoints worth sharing out

// A few helper threads that run the tasks of one job together with the calling thread.
// The calling thread owns the gang; the helpers are joined by its destructor.
class WorkerGang {
  public:
    explicit WorkerGang(unsigned helpers) {
        try {
            for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { helperLoop(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for only make the work slower.
        }
    }
    ~WorkerGang() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    WorkerGang(const WorkerGang&) = delete;
    WorkerGang& operator=(const WorkerGang&) = delete;

    // Runs task(i) for every i in [0, count) and returns when all have finished.
    void run(size_t count, const std::function<void(size_t)>& task) {
        if (threads_.empty() || count < 2) {
            for (size_t i = 0; i < count; ++i) task(i);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            task_ = &task;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            busy_ = threads_.size();
            ++job_;
        }
        wake_.notify_all();
        drain(task, count);
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
    }

  private:
    void drain(const std::function<void(size_t)>& task, size_t count) {
        for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
    }

    void helperLoop() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || job_ != seen; });
            if (stop_) return;
            seen = job_;
            const auto* task = task_;
            const size_t count = count_;
            lock.unlock();
            drain(*task, count);
            lock.lock();
            if (--busy_ == 0) finished_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<size_t> next_{0};  // the next task index; tasks are taken lock-free

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    size_t busy_ = 0;
    uint64_t job_ = 0;
    bool stop_ = false;
};

// The text of one mapped window, [begin, end), cut into blocks at multiples of kBlockSize.
struct Round {
    std::shared_ptr<MMapWindow> window;
    uint64_t begin = 0;
    uint64_t end = 0;
    terminators::Follow after = terminators::Follow::Other;  // what follows `end`
    TextEncoding encoding = TextEncoding::UTF8;
    std::vector<uint32_t> counts;  // terminators per block

    uint64_t blockBegin(size_t b) const {
        return std::max(begin, begin - begin % kBlockSize + b * kBlockSize);
    }
    uint64_t blockEnd(size_t b) const {
        return std::min(end, begin - begin % kBlockSize + (b + 1) * kBlockSize);
    }
    size_t blocks() const {
        const uint64_t base = begin - begin % kBlockSize;
        return static_cast<size_t>((end - base + kBlockSize - 1) / kBlockSize);
    }
    const uint8_t* at(uint64_t offset) const { return window->data + (offset - window->offset); }

    // What follows block b: only a CR in its last unit makes that matter.
    terminators::Follow followOf(size_t b) const {
        const uint64_t from = blockBegin(b), to = blockEnd(b);
        if (!terminators::endsWithCarriageReturn(at(from), to - from, encoding)) {
            return terminators::Follow::Other;
        }
        if (to == end) return after;
        if (to + codeUnitSize(encoding) > end) return terminators::Follow::Other;
        return codeUnitAt(at(to), encoding) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                         : terminators::Follow::Other;
    }
    uint64_t count(size_t b) const {
        const uint64_t from = blockBegin(b);
        return terminators::count(at(from), blockEnd(b) - from, encoding, followOf(b));
    }
    // Offset of the line start after the `lines`-th terminator of block b (1-based), walking on
    // from `from` where `linesBefore` of them lie behind.
    uint64_t lineStart(size_t b, uint64_t from, uint64_t linesBefore, uint64_t lines) const {
        uint64_t wanted = lines - linesBefore;
        return from +
               terminators::skip(at(from), blockEnd(b) - from, encoding, followOf(b), wanted);
    }
};

// Checkpoints that fall into one block: lines first, first + interval, ... up to `count` of them.
struct Placement {
    size_t block;
    uint64_t linesBefore;  // lines counted before the block
    uint64_t first;        // the first checkpoint's line number
    size_t count;
    size_t slot;  // where its checkpoints go in the round's list
};

}  // namespace

IndexBuilder::IndexBuilder(MMapReader* reader, std::shared_ptr<SparseLineIndex> index)
    : reader_(reader), index_(std::move(index)) {}

IndexBuilder::~IndexBuilder() {
    std::lock_guard lock(mutex_);
    joinLocked();
}

std::shared_ptr<ILineLocator> IndexBuilder::getLocator() const {
    return index_;
}

void IndexBuilder::setWorkerCountForTest(unsigned workers) {
    workersForTest_ = workers;
}

void IndexBuilder::joinLocked() {
    if (worker_.joinable()) worker_.join();
}

void IndexBuilder::waitForCompletion() {
    std::lock_guard lock(mutex_);
    joinLocked();
}

void IndexBuilder::buildAsync(CancellationTokenPtr token, IndexProgressCallback progress,
                              IndexDoneCallback done) {
    std::lock_guard lock(mutex_);
    // An earlier build must have ended before the index is cleared: its late checkpoints would
    // otherwise land in the new index as duplicates.
    joinLocked();
    const uint64_t start = reader_ ? reader_->bomLength() : 0;
    index_->clear();
    index_->addCheckpoint(0, start);
    startWorkerLocked(start, 0, std::move(token), std::move(progress), std::move(done));
}

void IndexBuilder::continueAsync(uint64_t offset, uint64_t firstLine, CancellationTokenPtr token,
                                 IndexProgressCallback progress, IndexDoneCallback done) {
    std::lock_guard lock(mutex_);
    joinLocked();
    startWorkerLocked(offset, firstLine, std::move(token), std::move(progress), std::move(done));
}

void IndexBuilder::startWorkerLocked(uint64_t offset, uint64_t firstLine,
                                     CancellationTokenPtr token, IndexProgressCallback progress,
                                     IndexDoneCallback done) {
    if (!token) token = std::make_shared<CancellationToken>();
    building_.store(true, std::memory_order_release);
    progress_.store(0.0f, std::memory_order_release);
    worker_ = std::thread(
        [this, offset, firstLine, token = std::move(token), progress = std::move(progress),
         done = std::move(done)] { run(offset, firstLine, token, progress, done); });
}

void IndexBuilder::raiseProgress(float fraction) {
    // Counting tasks finish out of order: keep the published fraction monotone.
    float seen = progress_.load(std::memory_order_relaxed);
    while (seen < fraction &&
           !progress_.compare_exchange_weak(seen, fraction, std::memory_order_acq_rel)) {
    }
}

void IndexBuilder::run(uint64_t offset, uint64_t firstLine, const CancellationTokenPtr& token,
                       const IndexProgressCallback& progress, const IndexDoneCallback& done) {
    const auto finish = [&](bool success, const char* message) {
        building_.store(false, std::memory_order_release);
        if (done) done(success, message);
    };
    const uint64_t size = reader_ ? reader_->size() : 0;
    if (size == 0) {
        index_->setComplete(0);
        progress_.store(1.0f, std::memory_order_release);
        building_.store(false, std::memory_order_release);
        if (done) done(true, nullptr);
        return;
    }
    try {
        const bool parallel =
            workersForTest_ != 0 || size - std::min(offset, size) >= kParallelFrom;
        const unsigned workers =
            workersForTest_ ? workersForTest_ : std::max(1u, std::thread::hardware_concurrency());
        WorkerGang gang(parallel ? workers - 1 : 0);
        const uint64_t interval = interval_;
        const TextEncoding encoding = reader_->encoding();
        std::atomic<uint64_t> bytesCounted{offset};

        uint64_t lines = firstLine;
        uint64_t lastLineEnd = offset;  // end of the last terminated line
        std::vector<LineCheckpoint> found;
        std::vector<Placement> placements;
        Round round;
        round.encoding = encoding;
        for (uint64_t begin = offset; begin < size;) {
            round.window = reader_->getWindow(begin);
            if (!round.window) break;  // unmappable: the text ends here, as for a scan
            round.begin = begin;
            round.end = std::min(size, round.window->offset + round.window->length);
            round.after = reader_->followingUnit(round.end);
            round.counts.assign(round.blocks(), 0);

            // Count every block's terminators, a task of kBlocksPerTask blocks per thread at a
            // time.
            const size_t blocks = round.counts.size();
            gang.run((blocks + kBlocksPerTask - 1) / kBlocksPerTask, [&](size_t task) {
                if (token->isCancelled()) return;
                const size_t first = task * kBlocksPerTask;
                const size_t last = std::min(blocks, first + kBlocksPerTask);
                for (size_t b = first; b < last; ++b) {
                    round.counts[b] = static_cast<uint32_t>(round.count(b));
                }
                const uint64_t bytes = round.blockEnd(last - 1) - round.blockBegin(first);
                raiseProgress(static_cast<float>(bytesCounted.fetch_add(bytes) + bytes) /
                              static_cast<float>(size));
            });
            if (token->isCancelled()) return finish(false, "Cancelled");

            // Running line numbers tell which blocks hold the next checkpoints.
            placements.clear();
            size_t checkpoints = 0;
            size_t lastBlockWithLines = blocks;
            uint64_t linesBeforeLast = 0;
            for (size_t b = 0; b < blocks; ++b) {
                const uint64_t c = round.counts[b];
                if (c == 0) continue;
                const uint64_t due = (lines / interval + 1) * interval;
                if (due <= lines + c) {
                    const size_t n = static_cast<size_t>((lines + c) / interval - lines / interval);
                    placements.push_back({b, lines, due, n, checkpoints});
                    checkpoints += n;
                }
                lastBlockWithLines = b;
                linesBeforeLast = lines;
                lines += c;
            }
            found.resize(checkpoints);
            const auto place = [&](size_t i) {
                const Placement& p = placements[i];
                uint64_t at = round.blockBegin(p.block);
                uint64_t passed = p.linesBefore;
                for (size_t j = 0; j < p.count; ++j) {
                    const uint64_t line = p.first + j * interval;
                    at = round.lineStart(p.block, at, passed - p.linesBefore, line - p.linesBefore);
                    passed = line;
                    found[p.slot + j] = {line, at};
                }
            };
            if (placements.size() >= kParallelPlacingFrom) {
                gang.run(placements.size(), place);
            } else {
                for (size_t i = 0; i < placements.size(); ++i) place(i);
            }
            index_->addCheckpoints(found);
            if (lastBlockWithLines < blocks) {
                lastLineEnd =
                    round.lineStart(lastBlockWithLines, round.blockBegin(lastBlockWithLines), 0,
                                    lines - linesBeforeLast);
            }
            if (progress) progress(progress_.load(std::memory_order_acquire), lines);
            begin = round.end;
        }
        round.window.reset();

        // The text after the last terminator is the provisional last line.
        const bool provisional = lastLineEnd < size;
        const uint64_t total = lines + (provisional ? 1 : 0);
        index_->setComplete(total, lastLineEnd, provisional);
        progress_.store(1.0f, std::memory_order_release);
        building_.store(false, std::memory_order_release);
        if (progress) progress(1.0f, total);
        if (done) done(true, nullptr);
    } catch (const std::exception&) {
        // Out of memory or threads: the index stays incomplete, as after a cancellation.
        finish(false, "Indexing failed");
    }
}

uint64_t IndexBuilder::countNewlines(const char* bytes, size_t length) {
    if (!bytes) return 0;
    return terminators::count(reinterpret_cast<const uint8_t*>(bytes), length, TextEncoding::UTF8,
                              terminators::Follow::Other);
}

}  // namespace ombrix
