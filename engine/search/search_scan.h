// searchFileRange: the search engine's scan of a byte range of a local file.
#pragma once

#include <cstdint>

#include "engine/file/text_encoding.h"
#include "engine/util/cancellation_token.h"

namespace ombrix {

class LineMatcher;
class MatchResult;

// What one range scan read.
struct RangeScan {
    uint64_t lines = 0;          // lines read, an open last line included
    uint64_t end = 0;            // file offset just past the last line read
    bool endsOpen = false;       // the last line read has no terminator yet
    uint64_t openLineStart = 0;  // where that line starts, when endsOpen
    bool cancelled = false;      // the token stopped the scan before the range's end
};

// Tests every line that starts in [start, end) of the file open as `fd` and adds the number of
// each matching line, counting from 0 at `start`, to `out`, which it finalises. Lines are tested
// whole, as UTF-8 text (UTF-16 lines are converted first) without their terminators, also those
// longer than the 1 MiB handed out; most lines of a UTF-8 file are never looked at one by one,
// because the matcher searches whole blocks of lines for candidates.
//
// `start` must be a line start and `end` a line start or the end of the file as the scan sees it
// (endIsFileEnd), where a final CR ends no line yet. The token (may be null) is looked at before
// every block, so a cancelled scan stops within about a quarter of a MiB (or one long line); `out`
// then holds the matches of the lines counted so far. Reading from `fd` (with pread, and a long
// line through a mapping of its own), the scan shares nothing and may run on any thread; the
// matcher is only read.
RangeScan searchFileRange(int fd, TextEncoding encoding, uint64_t start, uint64_t end,
                          bool endIsFileEnd, const LineMatcher& matcher,
                          const CancellationToken* token, MatchResult& out);

}  // namespace ombrix
