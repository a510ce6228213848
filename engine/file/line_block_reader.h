// LineBlockReader: reads a byte range of a file in blocks and hands it out as windows of whole
// lines, for scans that test many lines at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/file/text_encoding.h"

namespace ombrix {

// Offset of the first CR or LF code unit in [data, data + length), or npos (an offset form of
// terminators::findLineEnd).
size_t lineEndOffset(const uint8_t* data, size_t length, TextEncoding encoding);
// Offset of the last CR or LF code unit in [data, data + length), or npos.
size_t findLastLineEnd(const uint8_t* data, size_t length, TextEncoding encoding);
// Bytes of the terminator whose first unit is at `at`: two units for CR LF, else one. A CR that
// is the last unit of [data, data + length) counts one unit.
size_t terminatorLength(const uint8_t* data, size_t length, size_t at, TextEncoding encoding);

// Reads [start, end) of a file with pread, in blocks that stay in the processor's cache, and
// hands it out as windows. Reading copies the bytes once but avoids the cost of faulting in
// mapped pages, which dominates a scan of a warm file. Each window holds either
// - whole lines with their terminators (the last one terminated), or
// - an open last line: the bytes from the last terminator to the range's end, or
// - a long line: the first 1 MiB of a line of 1 MiB or more, whose remaining bytes and
//   terminator the reader skips, as the engine hands out no longer line; longLineEnd() then
//   tells where its text ends, for a caller that tests it whole.
// A window of whole lines never holds a line of 1 MiB or more. `start` must be a line start and
// `end` a line start or the file's end; a CR that is the file's last unit ends no line yet.
// Confined to one thread; the descriptor must stay open while the reader is used.
class LineBlockReader {
  public:
    static constexpr size_t kBlockSize = 256 << 10;

    enum class Kind { WholeLines, OpenLine, LongLine };
    struct Window {
        std::string_view bytes;  // an open line without a final CR that is not a terminator yet
        uint64_t offset = 0;     // file offset of bytes[0]
        Kind kind = Kind::WholeLines;
    };

    // endIsFileEnd: whether `end` is the end of the file as the scan sees it, where a final CR
    // is no terminator; otherwise `end` follows a complete terminator.
    LineBlockReader(int fd, TextEncoding encoding, uint64_t start, uint64_t end, bool endIsFileEnd);

    // The next window; false at the end of the range. A failed read ends the range early.
    bool next(Window& window);
    // After a long-line window: moves past the rest of that line (its first 1 MiB, in the
    // window, is overwritten). Call it once done with the window, before position().
    void finishLine();
    // The range ended inside a long line, before its terminator.
    bool endedInsideLine() const { return skipping_; }
    // After finishLine(): the file offset just past the long line's text, where its terminator
    // (or a final CR) starts or the range ended.
    uint64_t longLineEnd() const { return longLineEnd_; }
    // A read failed or came back short: the file shrank under the scan.
    bool failed() const { return failed_; }
    // The file offset just past everything handed out so far (skipped long-line bytes included).
    uint64_t position() const { return bufferOffset_ + begin_; }

  private:
    void refill();
    // The end of the bytes that may be judged now.
    size_t heldBackLimit(bool atEnd) const;
    // Moves past the rest of a long line once its terminator is in view.
    void skipLongLineRest(size_t limit, bool atEnd);
    // Offset just past the last terminator in [begin_, limit), or begin_ when there is none.
    size_t wholeLinesEnd(size_t limit, bool atEnd) const;
    bool isFinalCarriageReturn(size_t at) const;

    // Constant after construction.
    const int fd_;
    const TextEncoding encoding_;
    const size_t unit_;
    const bool endIsFileEnd_;

    uint64_t readOffset_;  // next file offset to read
    uint64_t end_;         // lowered when the file turns out shorter
    bool failed_ = false;
    bool skipping_ = false;  // inside a long line after its first 1 MiB
    uint64_t longLineEnd_ = 0;

    std::unique_ptr<uint8_t[]> buffer_;  // never zeroed: only bytes read are looked at
    size_t capacity_;
    uint64_t bufferOffset_;  // file offset of buffer_[0]
    size_t begin_ = 0;       // first byte not handed out yet
    size_t filled_ = 0;      // bytes read into buffer_
};

}  // namespace ombrix
