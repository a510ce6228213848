/*
 * Cuts a byte range of a file into windows over one reused buffer: runs of whole lines, the first
 * bytes of a line too long to hold, and the unterminated text at the range's end. next() consumes
 * from begin_ and calls refill() once the unread bytes settle nothing more, so a window's text
 * holds only until the next call to next() or finishLine(). After a LongLine window, skipping_
 * stays set until that line's terminator is found, by whichever of the two runs next.
 */
#include "engine/file/line_block_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/file/line_terminators.h"
#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

constexpr size_t npos = ~size_t{0};

bool isLineEndUnit(uint16_t unit) {
    return unit == kLineFeed || unit == kCarriageReturn;
}

}  // namespace

size_t lineEndOffset(const uint8_t* data, size_t length, TextEncoding encoding) {
    const uint8_t* end = terminators::findLineEnd(data, length, encoding);
    return end ? static_cast<size_t>(end - data) : npos;
}

// For UTF-8 a CR can only be the last line end if it follows the last LF, so just the bytes after
// that LF are searched for one. For a CR LF pair the result is the offset of the LF, not of the
// CR.
size_t findLastLineEnd(const uint8_t* data, size_t length, TextEncoding encoding) {
    if (encoding == TextEncoding::UTF8) {
        const auto* lf = static_cast<const uint8_t*>(memrchr(data, '\n', length));
        const size_t afterLf = lf ? static_cast<size_t>(lf - data) + 1 : 0;
        const auto* cr =
            static_cast<const uint8_t*>(memrchr(data + afterLf, '\r', length - afterLf));
        if (cr) return static_cast<size_t>(cr - data);
        return lf ? afterLf - 1 : npos;
    }
    for (size_t units = length / 2; units > 0; --units) {
        if (isLineEndUnit(codeUnitAt(data + 2 * (units - 1), encoding))) return 2 * (units - 1);
    }
    return npos;
}

// `at` must be the offset of a terminator. A CR whose LF lies beyond `length` counts as a lone CR,
// so callers pass everything read, the held-back unit included.
size_t terminatorLength(const uint8_t* data, size_t length, size_t at, TextEncoding encoding) {
    const size_t unit = codeUnitSize(encoding);
    if (codeUnitAt(data + at, encoding) == kCarriageReturn && at + 2 * unit <= length &&
        codeUnitAt(data + at + unit, encoding) == kLineFeed) {
        return 2 * unit;
    }
    return unit;
}

LineBlockReader::LineBlockReader(int fd, TextEncoding encoding, uint64_t start, uint64_t end,
                                 bool endIsFileEnd)
    : fd_(fd),
      encoding_(encoding),
      unit_(codeUnitSize(encoding)),
      endIsFileEnd_(endIsFileEnd),
      readOffset_(start),
      end_(std::max(start, end)),
      buffer_(new uint8_t[kMaxLineLength + kBlockSize + 4]),
      // A partial line below 1 MiB, the unit held back and one block always fit.
      capacity_(kMaxLineLength + kBlockSize + 4),
      bufferOffset_(start) {}

bool LineBlockReader::next(Window& window) {
    while (true) {
        const bool atEnd = readOffset_ >= end_;
        const size_t limit = heldBackLimit(atEnd);
        if (skipping_) skipLongLineRest(limit, atEnd);
        // `limit` can now lie behind begin_: the skip may have consumed a CR LF whose LF was the
        // held-back unit.
        if (!skipping_ && limit > begin_) {
            const uint8_t* p = buffer_.get() + begin_;
            const uint64_t offset = bufferOffset_ + begin_;
            const size_t available = limit - begin_;
            const size_t first = lineEndOffset(p, available, encoding_);
            // A line of exactly kMaxLineLength bytes is long too, even with its terminator in
            // view; the skip then finds that terminator at once.
            if ((first == npos ? available : first) >= kMaxLineLength) {
                window = {
                    {reinterpret_cast<const char*>(p), kMaxLineLength}, offset, Kind::LongLine};
                begin_ += kMaxLineLength;
                skipping_ = true;
                return true;
            }
            if (first != npos) {
                const size_t cut = wholeLinesEnd(limit, atEnd);
                if (cut > begin_) {
                    window = {
                        {reinterpret_cast<const char*>(p), cut - begin_}, offset, Kind::WholeLines};
                    begin_ = cut;
                    return true;
                }
            }
            if (atEnd) {
                size_t length = filled_ - begin_;
                // The open line is returned without a CR that ends the file, since an LF may still
                // follow it.
                if (length >= unit_ && isFinalCarriageReturn(filled_ - unit_)) length -= unit_;
                window = {{reinterpret_cast<const char*>(p), length}, offset, Kind::OpenLine};
                begin_ = filled_;
                return true;
            }
        }
        if (atEnd) return false;
        refill();
    }
}

void LineBlockReader::finishLine() {
    while (skipping_) {
        const bool atEnd = readOffset_ >= end_;
        skipLongLineRest(heldBackLimit(atEnd), atEnd);
        // At the range's end skipping_ can stay set, so this exit is what ends the loop.
        if (!skipping_ || atEnd) return;
        refill();
    }
}

size_t LineBlockReader::heldBackLimit(bool atEnd) const {
    // Until the range's end, the last unit read is held back, so that a CR is only judged with
    // the unit after it in view.
    if (atEnd) return filled_;
    // When a cut took the held-back unit too, begin_ equals filled_; the limit is then begin_, an
    // empty stretch.
    return filled_ >= begin_ + unit_ ? filled_ - unit_ : begin_;
}

void LineBlockReader::skipLongLineRest(size_t limit, bool atEnd) {
    if (limit <= begin_) return;
    const size_t found = lineEndOffset(buffer_.get() + begin_, limit - begin_, encoding_);
    if (found == npos) {
        begin_ = atEnd ? filled_ : limit;
        longLineEnd_ = bufferOffset_ + begin_;
        return;
    }
    const size_t at = begin_ + found;
    longLineEnd_ = bufferOffset_ + at;
    if (isFinalCarriageReturn(at)) {
        // Not a terminator yet: the range ends inside the line.
        begin_ = filled_;
        return;
    }
    skipping_ = false;
    begin_ = at + terminatorLength(buffer_.get(), filled_, at, encoding_);
}

size_t LineBlockReader::wholeLinesEnd(size_t limit, bool atEnd) const {
    const uint8_t* p = buffer_.get() + begin_;
    size_t last = findLastLineEnd(p, limit - begin_, encoding_);
    if (last != npos && atEnd && isFinalCarriageReturn(begin_ + last)) {
        // With "ab" and a CR ending the file, `last` is 2 and this search sees only "ab", so
        // nothing is cut and next() returns an open line.
        last = findLastLineEnd(p, last, encoding_);
    }
    if (last == npos) return begin_;
    // With UTF-8 "ab" CR LF and the LF held back, `limit` is 3 and `last` is 2, but the cut is 4:
    // measuring up to filled_ keeps the pair together.
    return begin_ + last + terminatorLength(buffer_.get(), filled_, begin_ + last, encoding_);
}

// Where the range stops before the file's end, a last CR counts as an ordinary terminator.
bool LineBlockReader::isFinalCarriageReturn(size_t at) const {
    return endIsFileEnd_ && readOffset_ >= end_ && at + unit_ == filled_ &&
           codeUnitAt(buffer_.get() + at, encoding_) == kCarriageReturn;
}

void LineBlockReader::refill() {
    // What is left (part of a line and the held-back unit) moves to the front.
    const size_t keep = filled_ - begin_;
    std::memmove(buffer_.get(), buffer_.get() + begin_, keep);
    bufferOffset_ += begin_;
    begin_ = 0;
    filled_ = keep;
    // Callers refill only while readOffset_ is below end_, so the subtraction cannot wrap.
    size_t wanted = static_cast<size_t>(
        std::min<uint64_t>({kBlockSize, end_ - readOffset_, capacity_ - filled_}));
    while (wanted > 0) {
        const ssize_t n =
            pread(fd_, buffer_.get() + filled_, wanted, static_cast<off_t>(readOffset_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The file ended early (it shrank) or cannot be read: the range ends here.
            failed_ = true;
            end_ = readOffset_;
            return;
        }
        filled_ += static_cast<size_t>(n);
        readOffset_ += static_cast<uint64_t>(n);
        wanted -= static_cast<size_t>(n);
    }
}

}  // namespace ombrix
