#include "engine/file/index_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/file/block_digest.h"
#include "engine/file/index_checks.h"
#include "engine/file/line_index.h"
#include "engine/file/line_terminators.h"
#include "engine/file/mmap_reader.h"
#include "engine/util/named_thread.h"

namespace ombrix {
namespace {

constexpr uint64_t kBlockSize = 4096;        // terminators are counted per block
constexpr size_t kBlocksPerTask = 64;        // 256 KiB of text read and counted per task
constexpr uint64_t kParallelFrom = 8 << 20;  // smaller files are counted on the worker alone
constexpr size_t kParallelPlacingFrom = 16;  // blocks with checkpoints worth sharing out
// Each round ends in a wait for its slowest thread, which on a busy machine may have been
// preempted: rounds are long, and bound the per-block counts kept in memory (256 KiB).
constexpr uint64_t kDefaultRoundSize = 256ull << 20;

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

// A stretch of the file read into a buffer of the calling thread: [from, to) plus the unit after
// `to` when the file has one, which decides whether a CR in the last unit ends a line. Reading
// instead of mapping keeps the build away from page-table work, which costs more than the scan
// itself, and from faults when the file shrinks meanwhile. A read that comes back short is where
// the file ends now: nothing past it exists, and a CR just before it ends no line yet.
class Span {
  public:
    Span(int fd, uint64_t from, uint64_t to, uint64_t fileSize, TextEncoding encoding)
        : from_(from), to_(to), fileSize_(fileSize), encoding_(encoding) {
        static thread_local std::vector<uint8_t> buffer;
        const uint64_t unit = codeUnitSize(encoding);
        const uint64_t want = std::min(to + unit, fileSize) - from;
        buffer.resize(want);
        uint64_t got = 0;
        while (got < want) {
            const ssize_t n =
                pread(fd, buffer.data() + got, want - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        if (got < want) {
            // The file is no longer than what came back; it may have shrunk further before it.
            fileSize_ = from + got;
            struct stat st {};
            if (fstat(fd, &st) == 0) {
                fileSize_ = std::min(fileSize_, static_cast<uint64_t>(st.st_size));
            }
        }
        data_ = buffer.data();
    }

    // Where the file ended when the read came back short; no end otherwise.
    uint64_t liveEnd() const { return fileSize_ < to_ ? fileSize_ : kNoEnd; }

    const uint8_t* at(uint64_t offset) const { return data_ + (offset - from_); }

    // What follows the bytes [begin, end) of this span, a range that ends at or before `to`.
    terminators::Follow followOf(uint64_t begin, uint64_t end) const {
        if (!terminators::endsWithCarriageReturn(at(begin), end - begin, encoding_)) {
            return terminators::Follow::Other;
        }
        if (end == fileSize_) return terminators::Follow::LineFeedOrEnd;
        if (end + codeUnitSize(encoding_) > fileSize_) return terminators::Follow::Other;
        return codeUnitAt(at(end), encoding_) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                           : terminators::Follow::Other;
    }

    // Terminators in [begin, end): counted as if anything but LF followed, then corrected, so the
    // pass over the bytes stays sequential. Bytes past the file's end count for nothing.
    uint64_t count(uint64_t begin, uint64_t end) const {
        end = std::min(end, fileSize_);
        if (begin >= end) return 0;
        const uint64_t n =
            terminators::count(at(begin), end - begin, encoding_, terminators::Follow::Other);
        return n > 0 && followOf(begin, end) == terminators::Follow::LineFeedOrEnd ? n - 1 : n;
    }

    // Where the line after the `lines`-th terminator from `begin` starts, within [begin, end);
    // `found` (optional) tells whether there were that many.
    uint64_t lineStart(uint64_t begin, uint64_t end, uint64_t lines, bool* found = nullptr) const {
        end = std::min(end, std::max(begin, fileSize_));
        const uint64_t start = begin + terminators::skip(at(begin), end - begin, encoding_,
                                                         followOf(begin, end), lines);
        if (found) *found = lines == 0;
        return start;
    }

    // Whether the unit before `offset`, one of the span's, ends a line.
    bool followsATerminator(uint64_t offset) const {
        const uint16_t before = codeUnitAt(at(offset) - codeUnitSize(encoding_), encoding_);
        return before == kLineFeed || before == kCarriageReturn;
    }

    static constexpr uint64_t kNoEnd = UINT64_MAX;

  private:
    const uint8_t* data_ = nullptr;
    uint64_t from_, to_, fileSize_;
    TextEncoding encoding_;
};

}  // namespace

// Chosen stretches of a file's text, taken from the very reads that count it: the digests an
// index keeps of them then describe the text it counted, even when the file was written over and
// back while the build ran. Each byte is written by the one task that read it.
class CountedStretches {
  public:
    // Keeps [begin, end).
    void keep(uint64_t begin, uint64_t end) {
        stretches_.push_back({begin, end, std::vector<uint8_t>(end - begin)});
    }
    // The file's bytes [from, from + length), as a read found them.
    void take(uint64_t from, const uint8_t* bytes, uint64_t length) {
        for (Stretch& s : stretches_) {
            const uint64_t begin = std::max(s.begin, from);
            const uint64_t end = std::min(s.end, from + length);
            if (begin < end)
                std::memcpy(&s.bytes[begin - s.begin], bytes + (begin - from), end - begin);
        }
    }
    BlockDigest digest(size_t stretch) const {
        const Stretch& s = stretches_[stretch];
        return BlockDigest::of(s.begin, s.bytes.data(), s.bytes.size());
    }
    // The byte-order mark the stretch's first bytes name.
    TextMark markAt(size_t stretch) const {
        const Stretch& s = stretches_[stretch];
        return markOf(s.bytes.data(), s.bytes.size());
    }
    size_t count() const { return stretches_.size(); }

  private:
    struct Stretch {
        uint64_t begin;
        uint64_t end;
        std::vector<uint8_t> bytes;
    };
    std::vector<Stretch> stretches_;
};

namespace {

// A stretch of text, [begin, end), cut into blocks at multiples of kBlockSize.
struct Round {
    uint64_t begin = 0;
    uint64_t end = 0;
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
};

// Checkpoints that fall into one block: lines first, first + interval, ... up to `count` of them.
struct Placement {
    size_t block;
    uint64_t linesBefore;  // lines counted before the block
    uint64_t first;        // the first checkpoint's line number
    size_t count;
    size_t slot;  // where its checkpoints go in the round's list
};

// One build's walk over the text, a round of bytes at a time: every block's
// terminators are counted by the gang, the running line count then tells which blocks hold
// checkpoints, and only those blocks are read again to place them. A round in which a read came
// back short is counted again up to where the file ends now, and the build ends there. Confined
// to the builder's thread, whose gang helps inside each step.
class BuildPass {
  public:
    // `counted` (may be null) takes the bytes the pass counts.
    BuildPass(MMapReader& reader, SparseLineIndex& index, uint64_t interval, uint64_t offset,
              uint64_t firstLine, uint64_t size, uint64_t roundSize, unsigned helpers,
              const CancellationToken& token, CountedStretches* counted,
              const std::function<void()>& placementHook)
        : index_(index),
          counted_(counted),
          roundSize_(roundSize),
          fd_(reader.descriptor()),
          encoding_(reader.encoding()),
          interval_(interval),
          token_(token),
          gang_(helpers),
          size_(size),
          lines_(firstLine),
          lastLineEnd_(offset),
          placementHook_(placementHook) {}

    // Indexes the round from `begin` and returns where the next round starts.
    // `onCounted` gets the bytes of each counted task, from any thread of the gang.
    uint64_t indexRound(uint64_t begin, const std::function<void(uint64_t)>& onCounted) {
        while (true) {
            round_.begin = begin;
            round_.end = std::min(size_, begin - begin % kBlockSize + roundSize_);
            const uint64_t linesBefore = lines_;
            const uint64_t lastLineEndBefore = lastLineEnd_;
            countBlocks(onCounted);
            if (token_.isCancelled()) return round_.end;
            if (!shrankBefore(round_.end)) {
                collectPlacements();
                if (placementHook_) placementHook_();
                placeCheckpoints();
                findLastLineEnd();
                if (!shrankBefore(round_.end)) {
                    keepPlacedCheckpoints();
                    index_.addCheckpoints(found_);
                    return round_.end;
                }
                lines_ = linesBefore;
                lastLineEnd_ = lastLineEndBefore;
            }
            // The file ends earlier now: count the round again over the bytes it still has.
            size_ = liveEnd_.load();
            if (size_ < begin) return rewind();
            if (begin >= size_) return begin;
        }
    }

    uint64_t lines() const { return lines_; }
    // Whether a block read again to place checkpoints no longer held the lines its first read
    // counted: the text was written over under the build, which counted neither text whole.
    bool textMoved() const { return textMoved_; }
    // End of the last terminated line: what follows it is the provisional last line.
    uint64_t lastLineEnd() const { return lastLineEnd_; }
    // Where the text ends: the file's size when the build began, or where a read found the file
    // ending since.
    uint64_t size() const { return size_; }

  private:
    // Reads [from, to) and notes where the file ended when the read came back short.
    Span read(uint64_t from, uint64_t to) {
        Span span(fd_, from, to, size_, encoding_);
        const uint64_t end = span.liveEnd();
        for (uint64_t seen = liveEnd_.load(); end < seen;) {
            if (liveEnd_.compare_exchange_weak(seen, end)) break;
        }
        return span;
    }
    bool shrankBefore(uint64_t end) const { return liveEnd_.load() < end; }

    // Earlier rounds counted bytes the file no longer has: forgets what they found past its end
    // and returns where to count on from, the last checkpoint before it.
    uint64_t rewind() {
        const LineCheckpoint kept = index_.dropCheckpointsAfter(size_);
        lines_ = kept.line;
        lastLineEnd_ = kept.byteOffset;
        return kept.byteOffset;
    }

    void countBlocks(const std::function<void(uint64_t)>& onCounted) {
        round_.counts.assign(round_.blocks(), 0);
        const size_t blocks = round_.counts.size();
        gang_.run((blocks + kBlocksPerTask - 1) / kBlocksPerTask, [&](size_t task) {
            if (token_.isCancelled()) return;
            const size_t first = task * kBlocksPerTask;
            const size_t last = std::min(blocks, first + kBlocksPerTask);
            const uint64_t from = round_.blockBegin(first);
            const uint64_t to = round_.blockEnd(last - 1);
            const Span span = read(from, to);
            if (counted_) counted_->take(from, span.at(from), std::min(to, span.liveEnd()) - from);
            for (size_t b = first; b < last; ++b) {
                round_.counts[b] =
                    static_cast<uint32_t>(span.count(round_.blockBegin(b), round_.blockEnd(b)));
            }
            onCounted(round_.blockEnd(last - 1) - round_.blockBegin(first));
        });
    }

    void collectPlacements() {
        placements_.clear();
        size_t checkpoints = 0;
        lastBlockWithLines_ = round_.counts.size();
        for (size_t b = 0; b < round_.counts.size(); ++b) {
            const uint64_t c = round_.counts[b];
            if (c == 0) continue;
            const uint64_t due = (lines_ / interval_ + 1) * interval_;
            if (due <= lines_ + c) {
                const size_t n = static_cast<size_t>((lines_ + c) / interval_ - lines_ / interval_);
                placements_.push_back({b, lines_, due, n, checkpoints});
                checkpoints += n;
            }
            lastBlockWithLines_ = b;
            linesBeforeLast_ = lines_;
            lines_ += c;
        }
        found_.resize(checkpoints);
    }

    void placeCheckpoints() {
        const auto place = [&](size_t i) {
            const Placement& p = placements_[i];
            const uint64_t from = round_.blockBegin(p.block);
            const uint64_t to = round_.blockEnd(p.block);
            const Span span = read(from, to);
            uint64_t at = from;
            uint64_t passed = p.linesBefore;
            for (size_t j = 0; j < p.count; ++j) {
                const uint64_t line = p.first + j * interval_;
                bool found = false;
                at = span.lineStart(at, to, line - passed, &found);
                passed = line;
                // Lines counted in the first read and not there in this one: the block was
                // written over between the two reads.
                if (!found) roundMoved_.store(true, std::memory_order_relaxed);
                OMBRIX_INDEX_CHECK(!found || span.followsATerminator(at));
                found_[p.slot + j] = {line, found ? at : kNotPlaced};
            }
        };
        roundMoved_.store(false, std::memory_order_relaxed);
        if (placements_.size() >= kParallelPlacingFrom) {
            gang_.run(placements_.size(), place);
        } else {
            for (size_t i = 0; i < placements_.size(); ++i) place(i);
        }
    }

    // Finds where the last line counted so far ends.
    void findLastLineEnd() {
        if (lastBlockWithLines_ >= round_.counts.size()) return;
        const uint64_t from = round_.blockBegin(lastBlockWithLines_);
        const uint64_t to = round_.blockEnd(lastBlockWithLines_);
        bool found = false;
        lastLineEnd_ = read(from, to).lineStart(from, to, lines_ - linesBeforeLast_, &found);
        if (!found) roundMoved_.store(true, std::memory_order_relaxed);
    }

    // Keeps the round's checkpoints up to the first one that could not be placed: those after it
    // would stand where the text no longer has them. The index is then read afresh (textMoved).
    void keepPlacedCheckpoints() {
        if (!roundMoved_.load(std::memory_order_relaxed)) return;
        textMoved_ = true;
        const auto placed = std::find_if(found_.begin(), found_.end(), [](const LineCheckpoint& c) {
            return c.byteOffset == kNotPlaced;
        });
        found_.erase(placed, found_.end());
    }

    static constexpr uint64_t kNotPlaced = UINT64_MAX;

    SparseLineIndex& index_;
    CountedStretches* const counted_;
    const uint64_t roundSize_;  // a multiple of kBlockSize
    const int fd_;
    const TextEncoding encoding_;
    const uint64_t interval_;
    const CancellationToken& token_;
    WorkerGang gang_;
    // Lowered by any thread of the gang whose read came back short.
    std::atomic<uint64_t> liveEnd_{Span::kNoEnd};
    // Set by any thread of the gang that placed a checkpoint of this round where its block no
    // longer held the lines counted.
    std::atomic<bool> roundMoved_{false};
    bool textMoved_ = false;

    uint64_t size_;
    Round round_;
    std::vector<Placement> placements_;
    std::vector<LineCheckpoint> found_;
    uint64_t lines_;
    uint64_t lastLineEnd_;
    size_t lastBlockWithLines_ = 0;
    uint64_t linesBeforeLast_ = 0;
    const std::function<void()>& placementHook_;
};

// The builder whose worker runs on this thread, if any: a build started from inside its own
// callbacks is run next by the same thread, which cannot join itself.
thread_local const IndexBuilder* tlsWorkerOf = nullptr;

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

void IndexBuilder::setRoundSizeForTest(uint64_t bytes) {
    roundSizeForTest_ = (bytes + kBlockSize - 1) / kBlockSize * kBlockSize;
}

void IndexBuilder::setPlacementHookForTest(std::function<void()> hook) {
    placementHookForTest_ = std::move(hook);
}

bool IndexBuilder::onWorkerThread() const {
    return tlsWorkerOf == this;
}

void IndexBuilder::joinLocked() {
    if (worker_.joinable() && !onWorkerThread()) worker_.join();
}

void IndexBuilder::waitForCompletion() {
    // The worker's own callbacks wait for nothing: their build is over.
    if (onWorkerThread()) return;
    std::lock_guard lock(mutex_);
    joinLocked();
}

void IndexBuilder::buildAsync(CancellationTokenPtr token, IndexProgressCallback progress,
                              IndexDoneCallback done) {
    const uint64_t start = reader_ ? reader_->bomLength() : 0;
    Build build = startingBuild(start, 0, std::move(token), std::move(progress), std::move(done));
    build.fromScratch = true;
    prepareDigests(build);
    launch(std::move(build));
}

void IndexBuilder::continueAsync(uint64_t offset, uint64_t firstLine, CancellationTokenPtr token,
                                 IndexProgressCallback progress, IndexDoneCallback done) {
    launch(
        startingBuild(offset, firstLine, std::move(token), std::move(progress), std::move(done)));
}

IndexBuilder::Build IndexBuilder::startingBuild(uint64_t offset, uint64_t firstLine,
                                                CancellationTokenPtr token,
                                                IndexProgressCallback progress,
                                                IndexDoneCallback done) const {
    Build build;
    build.offset = offset;
    build.firstLine = firstLine;
    build.token = std::move(token);
    build.progress = std::move(progress);
    build.done = std::move(done);
    build.size = reader_ ? reader_->size() : 0;
    return build;
}

void IndexBuilder::prepareDigests(Build& build) const {
    if (!reader_ || build.size == 0) return;
    const uint64_t bytes = std::min(build.size, SparseLineIndex::kDigestBytes);
    std::vector<uint8_t> head(bytes);
    // Text written over since the reader found its mark would be counted in the wrong
    // encoding; without digests, it is read afresh. The mark itself is not counted: its bytes
    // are taken from here.
    if (reader_->readFromFile(0, head.data(), head.size()) < head.size() ||
        markOf(head.data(), head.size()) != reader_->mark()) {
        return;
    }
    build.counted = std::make_shared<CountedStretches>();
    build.counted->keep(0, bytes);
    build.counted->keep(build.size - bytes, build.size);
    for (const uint64_t end : SparseLineIndex::sampleEnds(build.size)) {
        build.counted->keep(end - SparseLineIndex::kDigestBytes, end);
    }
    build.counted->take(0, head.data(), std::min(build.offset, bytes));
}

void IndexBuilder::launch(Build build) {
    if (!build.token) build.token = std::make_shared<CancellationToken>();
    if (onWorkerThread()) {
        // From a callback of the build that runs on this thread: it runs next, once that build's
        // callbacks have returned, and clears the index only then.
        std::lock_guard lock(nextMutex_);
        markBuilding();
        next_ = std::move(build);
        return;
    }
    std::lock_guard lock(mutex_);
    // An earlier build must have ended before the index is cleared: its late checkpoints would
    // otherwise land in the new index as duplicates.
    joinLocked();
    if (build.fromScratch) {
        index_->clear();
        index_->addCheckpoint(0, build.offset);
        build.fromScratch = false;
    }
    markBuilding();
    try {
        // Often started on a resolver's thread: not to be counted as one of them.
        worker_ = startNamedThread(
            "ombrix-index", [this, build = std::move(build)]() mutable { work(std::move(build)); });
    } catch (...) {
        building_.store(false, std::memory_order_release);
        throw;
    }
}

void IndexBuilder::markBuilding() {
    building_.store(true, std::memory_order_release);
    progress_.store(0.0f, std::memory_order_release);
}

void IndexBuilder::work(Build build) {
    tlsWorkerOf = this;
    while (true) {
        try {
            if (build.fromScratch) {
                index_->clear();
                index_->addCheckpoint(0, build.offset);
            }
            run(build);
        } catch (...) {
            // A callback failed. Nothing thrown on this thread may end the process; the callbacks'
            // owner answers for its own failures.
            building_.store(false, std::memory_order_release);
        }
        std::lock_guard lock(nextMutex_);
        if (!next_) break;
        build = std::move(*next_);
        next_.reset();
    }
    tlsWorkerOf = nullptr;
}

void IndexBuilder::raiseProgress(float fraction) {
    // Counting tasks finish out of order: keep the published fraction monotone.
    float seen = progress_.load(std::memory_order_relaxed);
    while (seen < fraction &&
           !progress_.compare_exchange_weak(seen, fraction, std::memory_order_acq_rel)) {
    }
}

void IndexBuilder::run(const Build& build) {
    const char* failure = nullptr;
    std::optional<uint64_t> total;
    try {
        total = index(build);
        if (!total) failure = "Cancelled";
    } catch (const std::exception&) {
        // Out of memory or threads: the index stays incomplete, as after a cancellation.
        failure = "Indexing failed";
    }
    building_.store(false, std::memory_order_release);
    // An empty file is complete at once, without a report of progress.
    if (total && build.size > 0 && build.progress) build.progress(1.0f, *total);
    if (build.done) build.done(failure == nullptr, failure);
}

std::optional<uint64_t> IndexBuilder::index(const Build& build) {
    const uint64_t size = build.size;
    if (size == 0) {
        index_->setComplete(0);
        progress_.store(1.0f, std::memory_order_release);
        return 0;
    }
    const bool fromStart = build.firstLine == 0 && build.offset == reader_->bomLength();
    const bool parallel =
        workersForTest_ != 0 || size - std::min(build.offset, size) >= kParallelFrom;
    const unsigned workers =
        workersForTest_ ? workersForTest_ : std::max(1u, std::thread::hardware_concurrency());
    const uint64_t roundSize = roundSizeForTest_ ? roundSizeForTest_ : kDefaultRoundSize;
    BuildPass pass(*reader_, *index_, interval_, build.offset, build.firstLine, size, roundSize,
                   parallel ? workers - 1 : 0, *build.token, build.counted.get(),
                   placementHookForTest_);
    std::atomic<uint64_t> counted{build.offset};
    const auto onCounted = [&](uint64_t bytes) {
        // A round counted again after the file shrank counts its bytes twice.
        raiseProgress(std::min(
            1.0f, static_cast<float>(counted.fetch_add(bytes) + bytes) / static_cast<float>(size)));
    };
    for (uint64_t begin = build.offset; begin < pass.size();) {
        begin = pass.indexRound(begin, onCounted);
        if (build.token->isCancelled()) return std::nullopt;
        if (build.progress) build.progress(progress_.load(std::memory_order_acquire), pass.lines());
    }
    const uint64_t end = pass.lastLineEnd();
    const bool provisional = end < pass.size();
    if (fromStart) {
        // A file that ended early under the build was counted in part, and one whose first bytes
        // counted name another mark than the reader read it with (written over with a mark
        // meanwhile) was counted in the wrong encoding: no digests, and the next look reads it
        // afresh.
        const bool whole = pass.size() == size && !pass.textMoved() && build.counted &&
                           build.counted->markAt(0) == reader_->mark();
        std::vector<BlockDigest> samples;
        for (size_t s = 2; whole && s < build.counted->count(); ++s) {
            samples.push_back(build.counted->digest(s));
        }
        index_->setEndDigests(whole ? std::optional(build.counted->digest(0)) : std::nullopt,
                              whole ? std::optional(build.counted->digest(1)) : std::nullopt,
                              std::move(samples));
    }
    const uint64_t total = pass.lines() + (provisional ? 1 : 0);
    index_->setComplete(total, end, provisional, pass.size());
    progress_.store(1.0f, std::memory_order_release);
    return total;
}

uint64_t IndexBuilder::countNewlines(const char* bytes, size_t length) {
    if (!bytes) return 0;
    return terminators::count(reinterpret_cast<const uint8_t*>(bytes), length, TextEncoding::UTF8,
                              terminators::Follow::Other);
}

}  // namespace ombrix
