#include "engine/search/parallel_line_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/file/mmap_reader.h"
#include "engine/search/match_result.h"

namespace ombrix {
namespace {

// One chunk of the file. Its result and line count are written by the one worker that takes it
// and read by the merger after `done` (release/acquire).
struct Chunk {
    Chunk(uint64_t s, uint64_t e) : start(s), end(e) {}
    const uint64_t start;  // a line start
    const uint64_t end;    // the next chunk's start, or the file's size
    MatchResult local;     // lines counted from the chunk's first line
    uint64_t lines = 0;
    std::atomic<bool> done{false};
};

using ChunkList = std::vector<std::unique_ptr<Chunk>>;

// Cuts [byte-order mark, size) at the line starts that follow each multiple of the chunk size;
// the line holding (or starting at) a nominal edge belongs to the earlier chunk. A line longer
// than a chunk leaves empty chunks behind, which are skipped.
ChunkList cutChunks(MMapReader& reader, uint64_t chunkSize) {
    const uint64_t size = reader.size();
    const uint64_t unit = reader.unitSize();
    ChunkList chunks;
    uint64_t from = reader.bomLength();
    for (uint64_t nominal = chunkSize; from < size; nominal += chunkSize) {
        uint64_t edge = size;
        if (nominal < size) {
            edge = std::min(size, reader.nextLineStart(nominal - nominal % unit));
        }
        if (edge > from) {
            chunks.push_back(std::make_unique<Chunk>(from, edge));
            from = edge;
        }
    }
    return chunks;
}

// Whether `reader` has the file `source` has open. Compared by the identity the source read when
// it opened: its descriptor may be closed and reopened meanwhile.
bool sameFile(const MMapReader& reader, const MMapReader& source) {
    return reader.inode() == source.inode() && reader.device() == source.device();
}

// A reader of the very file `source` has open, through its descriptor: the path may name another
// file by now, or none (the log removed, a folder or a FIFO there), while that file's lines are
// still shown. Through the path where /proc is missing; null when neither opens that file.
std::unique_ptr<MMapReader> openWorkerReader(MMapReader& source) {
    auto reader = std::make_unique<MMapReader>(kDefaultWindowSize);
    const int fd = source.descriptor();
    // The descriptor may be closed and reused meanwhile: the identity tells.
    if (fd >= 0 && reader->open("/proc/self/fd/" + std::to_string(fd)) &&
        sameFile(*reader, source)) {
        return reader;
    }
    if (reader->open(source.path()) && sameFile(*reader, source)) return reader;
    return nullptr;
}

// Readers of the source's file for the workers; empty when one cannot be opened.
std::vector<std::unique_ptr<MMapReader>> openWorkerReaders(MMapReader& source, unsigned count) {
    std::vector<std::unique_ptr<MMapReader>> readers;
    for (unsigned w = 0; w < count; ++w) {
        auto reader = openWorkerReader(source);
        if (!reader) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

// Chunk sets that have been merged, kept for the workers to fill again. A set of a large chunk
// holds megabytes of ranges: reusing its storage saves the page faults (and, once the set is
// freed, the unmapping) of a fresh one for every chunk, which cost more than filling it.
class RecycledSets {
  public:
    MatchResult take() {
        std::lock_guard lock(mutex_);
        if (sets_.empty()) return {};
        MatchResult set = std::move(sets_.back());
        sets_.pop_back();
        set.clear();  // keeps the storage
        return set;
    }
    void give(MatchResult&& set) {
        std::lock_guard lock(mutex_);
        sets_.push_back(std::move(set));
    }

  private:
    std::mutex mutex_;
    std::vector<MatchResult> sets_;
};

// Room for the whole output once the first chunks are in, estimated from the bytes merged so
// far, so that a result of millions of ranges is not copied at every doubling.
void reserveForWholeFile(MatchResult& out, uint64_t mergedBytes, uint64_t fileSize) {
    if (mergedBytes == 0 || mergedBytes >= fileSize) return;
    const double scale = static_cast<double>(fileSize) / static_cast<double>(mergedBytes);
    const size_t entries = out.isRangeForm() ? out.ranges().size() : out.lines().size();
    out.reserve(static_cast<size_t>(static_cast<double>(entries) * scale * 1.1));
}

// Joins the workers on every way out of run(), after telling them to skip what is left.
class WorkerThreads {
  public:
    explicit WorkerThreads(std::atomic<bool>& stop) : stop_(stop) {}
    ~WorkerThreads() { joinAll(); }
    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void joinAll() {
        stop_.store(true, std::memory_order_release);
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

  private:
    std::atomic<bool>& stop_;
    std::vector<std::thread> threads_;
};

}  // namespace

uint64_t ParallelLineScan::chunkSize(uint64_t fileSize, unsigned workers) {
    return std::max<uint64_t>(fileSize / (uint64_t{4} * workers) + 1, kMinChunkSize);
}

unsigned ParallelLineScan::planForTest(uint64_t fileSize, unsigned hardwareThreads) {
    if (fileSize < kMinParallelSize || hardwareThreads < 2) return 0;
    return hardwareThreads;
}

unsigned ParallelLineScan::plan(uint64_t fileSize) {
    return planForTest(fileSize, std::thread::hardware_concurrency());
}

bool ParallelLineScan::run(MMapReader* reader, unsigned workers, MatchResult& out,
                           const CancellationTokenPtr& token, const ChunkFunction& chunkFunction,
                           const MergedFunction& merged, uint64_t* linesScanned,
                           uint64_t* bytesScanned, const Options& options) {
    if (linesScanned) *linesScanned = 0;
    if (bytesScanned) *bytesScanned = 0;
    if (!reader || !reader->isOpen() || workers == 0 || !chunkFunction || !token) return false;
    ChunkList chunks =
        cutChunks(*reader, options.chunkSizeForTest ? options.chunkSizeForTest
                                                    : chunkSize(reader->size(), workers));
    if (chunks.empty()) return true;
    workers = static_cast<unsigned>(std::min<size_t>(workers, chunks.size()));
    std::vector<std::unique_ptr<MMapReader>> readers = openWorkerReaders(*reader, workers);
    if (readers.empty()) return false;

    // Set by a worker whose chunk function threw, and by the merger when it stops early.
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<size_t> nextChunk{0};
    RecycledSets recycled;
    auto work = [&](unsigned w) {
        for (size_t k; (k = nextChunk.fetch_add(1)) < chunks.size();) {
            Chunk& chunk = *chunks[k];
            if (!token->isCancelled() && !stop.load(std::memory_order_acquire)) {
                try {
                    chunk.local = recycled.take();
                    chunk.lines =
                        chunkFunction(w, *readers[w], chunk.start, chunk.end, chunk.local);
                } catch (...) {
                    failed.store(true);
                    stop.store(true);
                }
            }
            chunk.done.store(true, std::memory_order_release);
        }
    };

    uint64_t lines = 0;
    uint64_t mergedEnd = chunks.front()->start;
    bool complete = true;
    bool reserved = false;
    {
        WorkerThreads threads(stop);
        for (unsigned w = 0; w < workers; ++w) threads.start([&work, w] { work(w); });
        for (const auto& chunk : chunks) {
            while (!chunk->done.load(std::memory_order_acquire) && !token->isCancelled()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (token->isCancelled() || failed.load()) {
                complete = false;
                break;
            }
            {
                std::unique_lock<std::mutex> guard;
                if (options.outputGuard) guard = std::unique_lock(*options.outputGuard);
                out.append(chunk->local, lines);
                if (!reserved && out.isRangeForm() && chunk->end < reader->size()) {
                    reserveForWholeFile(out, chunk->end - chunks.front()->start, reader->size());
                    reserved = true;
                }
            }
            recycled.give(std::move(chunk->local));
            lines += chunk->lines;
            mergedEnd = chunk->end;
            if (merged) merged(out, lines, mergedEnd);
        }
    }
    if (linesScanned) *linesScanned = lines;
    if (bytesScanned) *bytesScanned = mergedEnd;
    return complete;
}

}  // namespace ombrix
