// ParallelLineScan: scans a large local file in line-aligned chunks on several worker threads
// and merges their results in file order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/util/cancellation_token.h"

namespace ombrix {

class MMapReader;
class MatchResult;

// The driver of a parallel full-file scan. The file is cut into chunks of at least 16 MiB
// (about four per worker, so faster workers take more), each starting at a line start; workers
// take chunks in turn and number the lines of each chunk from 0; the calling thread merges the
// chunks strictly in file order, raising each chunk's line numbers by the lines of all chunks
// before it, so the result is exactly that of a sequential scan. A scan starts after the file's
// byte-order mark, which is part of no line. Every worker opens a reader of its own on the
// source's path and checks that it reads the same file (device and inode); in UTF-16 files the
// chunk edges fall on code units.
//
// Stateless: run() creates, uses and joins its threads and readers within the call.
class ParallelLineScan {
  public:
    static constexpr uint64_t kMinParallelSize = 64ull << 20;
    static constexpr uint64_t kMinChunkSize = 16ull << 20;

    // Scans the lines starting in [start, end) of the worker's reader (its own, with 64 MiB
    // windows), adds the matching ones counted from 0 at `start` to `local` and returns the
    // number of lines it read, every line counted (an unterminated last one too), so that the
    // chunks after it are numbered right. Runs on a worker thread.
    using ChunkFunction = std::function<uint64_t(unsigned worker, MMapReader& reader,
                                                 uint64_t start, uint64_t end, MatchResult& local)>;
    // Called on the calling thread after each chunk was merged, with the output so far, the lines
    // merged and the end offset of the last merged chunk.
    using MergedFunction =
        std::function<void(const MatchResult& merged, uint64_t linesMerged, uint64_t mergedEnd)>;

    // The number of workers for a file of this size: 0 (scan sequentially) below 64 MiB or with
    // fewer than two hardware threads, else the number of hardware threads.
    static unsigned plan(uint64_t fileSize);
    static unsigned planForTest(uint64_t fileSize, unsigned hardwareThreads);
    // The nominal chunk size: max(size / (4 x workers) + 1, 16 MiB).
    static uint64_t chunkSize(uint64_t fileSize, unsigned workers);

    struct Options {
        // Held while a chunk's matches are added to the output, so that other threads may read
        // the output between merges. May be null.
        std::mutex* outputGuard = nullptr;
        // The chunk size instead of the computed one; 0 computes it.
        uint64_t chunkSizeForTest = 0;
    };

    // Scans the file of `reader` (the source's own; used to cut the chunks and for its path)
    // with `workers` threads and adds the matches to `out`, which it does not clear first.
    // True when every chunk was merged (also when there was nothing to scan); false for unusable
    // arguments, a worker reader that cannot be opened or reads another file, a chunk function
    // that threw, or a token found set during the merge. `linesScanned` and `bytesScanned` (may
    // be null) receive the lines merged and the end offset of the last merged chunk (the scan's
    // start when none was), or 0 when no worker ran.
    static bool run(MMapReader* reader, unsigned workers, MatchResult& out,
                    const CancellationTokenPtr& token, const ChunkFunction& chunkFunction,
                    const MergedFunction& merged, uint64_t* linesScanned, uint64_t* bytesScanned,
                    const Options& options);
    static bool run(MMapReader* reader, unsigned workers, MatchResult& out,
                    const CancellationTokenPtr& token, const ChunkFunction& chunkFunction,
                    const MergedFunction& merged, uint64_t* linesScanned = nullptr,
                    uint64_t* bytesScanned = nullptr) {
        return run(reader, workers, out, token, chunkFunction, merged, linesScanned, bytesScanned,
                   Options{});
    }
};

}  // namespace ombrix
