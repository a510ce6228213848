/*
 * Yields the lines of a byte range one at a time, mapping a window of the file at the scan
 * position and searching it for the next terminator. A line whose end is not in the window, though
 * the range goes on, is fetched through the reader instead. Lines taken from a window pass a last
 * check that cuts them, and the range, if the file shrank meanwhile.
 */
#include "engine/file/line_scanner.h"

#include <algorithm>

#include "engine/file/line_terminators.h"

namespace ombrix {

// The size is read here, so later growth is not scanned. unit_ is computed from encoding_, which
// must stay declared before it.
LineScanner::LineScanner(MMapReader* reader, uint64_t start, uint64_t end)
    : reader_(reader),
      end_(reader ? std::min(end, reader->size()) : 0),
      position_(start),
      fileSize_(reader ? reader->size() : 0),
      encoding_(reader ? reader->encoding() : TextEncoding::UTF8),
      unit_(codeUnitSize(encoding_)) {}

bool LineScanner::loadChunk() {
    chunk_.reset();
    if (position_ >= end_) return false;
    auto window = reader_->getWindow(position_);
    if (!window) return false;
    chunk_ = std::move(window);
    chunkStart_ = position_;
    chunkEnd_ = std::min(end_, chunk_->offset + chunk_->length);
    lineOwner_ = chunk_;
    return chunkEnd_ > chunkStart_;
}

void LineScanner::setLine(const uint8_t* from, uint64_t length) {
    // Only the view is cut: next() moves on by the terminator's place, not by this length.
    line_ = {reinterpret_cast<const char*>(from), std::min(length, kMaxLineLength)};
    lineOwner_ = chunk_;
}

bool LineScanner::next() {
    if (!reader_ || position_ >= end_) return false;
    if (!chunk_ || position_ < chunkStart_ || position_ >= chunkEnd_) {
        if (!loadChunk()) return false;
    }
    lineStart_ = position_;
    const uint8_t* from = chunk_->data + (position_ - chunk_->offset);
    const uint64_t available = chunkEnd_ - position_;
    const uint8_t* end = terminators::findLineEnd(from, available, encoding_);
    if (!end) {
        if (chunkEnd_ < end_) return slowLine();
        setLine(from, available);
        terminated_ = false;
        position_ = end_;
        return keepWithinLiveSize();
    }
    const uint64_t t = position_ + static_cast<uint64_t>(end - from);
    const bool isCr = codeUnitAt(end, encoding_) == kCarriageReturn;
    setLine(from, static_cast<uint64_t>(end - from));
    if (isCr && t + unit_ == fileSize_) {
        // A CR as the file's last unit may still become CR LF.
        terminated_ = false;
        position_ = end_;
        return keepWithinLiveSize();
    }
    uint64_t terminator = unit_;
    if (isCr) {
        // The unit after the CR may lie outside the chunk: in UTF-8, a CR at 99 with chunkEnd_ 100
        // needs byte 100, so the reader is asked.
        if (t + 2 * unit_ <= chunkEnd_) {
            if (codeUnitAt(end + unit_, encoding_) == kLineFeed) terminator = 2 * unit_;
        } else if (const uint64_t ending = reader_->lineEndingSize(t)) {
            terminator = ending;
        }
    }
    terminated_ = true;
    position_ = t + terminator;
    return keepWithinLiveSize();
}

bool LineScanner::slowLine() {
    LineSlice slice = reader_->getLine(position_, kMaxLineLength);
    if (!slice.exists()) return false;
    lineStart_ = position_;
    line_ = slice.text;
    lineOwner_ = std::move(slice.owner);
    const uint64_t next = reader_->nextLineStart(position_, &terminated_);
    // Moves at least one unit, so the scan cannot stall here.
    position_ = next > position_ ? next : position_ + unit_;
    chunk_.reset();  // the following line maps afresh
    return true;
}

bool LineScanner::keepWithinLiveSize() {
    if (!chunk_->faulted()) return true;
    // The file shrank under the scan and the bytes read came from zero pages: keep only what
    // still exists and end the scan there.
    const uint64_t live = reader_->refreshAfterFault();
    end_ = std::min(end_, live);
    if (lineStart_ >= live) {
        position_ = std::max(position_, end_);
        line_ = {};
        return false;
    }
    // With a line at 100 of 50 bytes and a live size of 120, 20 bytes stay.
    line_ = line_.substr(0, std::min<uint64_t>(line_.size(), live - lineStart_));
    return true;
}

}  // namespace ombrix
