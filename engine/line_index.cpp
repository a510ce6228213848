/*
 * Translates line numbers to byte offsets and back for a file read through an MMapReader, without
 * storing an offset for each line. It keeps a list of checkpoints (line, offset), finds the one
 * before the wanted place by binary search and walks the remaining lines in the file. The list is
 * filled by addCheckpoint and addCheckpoints, closed off by setComplete and carried on by
 * extendFrom when the file grows. mutex_ guards the list, the totals and a one-entry cache of the
 * last lookup; helpers ending in Locked expect the caller to hold it.
 */
#include "engine/line_index.h"

#include <algorithm>

#include "engine/mmap_reader.h"

namespace ombrix {

// An interval of 0 becomes 1, because extendFrom takes line numbers modulo interval_.
SparseLineIndex::SparseLineIndex(MMapReader* reader, uint64_t interval)
    : reader_(reader), interval_(interval ? interval : 1) {
    checkpoints_.reserve(1024);
}

bool SparseLineIndex::readerOpen() const {
    return reader_ && reader_->isOpen();
}

const LineCheckpoint* SparseLineIndex::nearestLocked(uint64_t line) const {
    if (checkpoints_.empty()) return nullptr;
    auto after =
        std::upper_bound(checkpoints_.begin(), checkpoints_.end(), line,
                         [](uint64_t wanted, const LineCheckpoint& c) { return wanted < c.line; });
    return after == checkpoints_.begin() ? &checkpoints_.front() : &*(after - 1);
}

uint64_t SparseLineIndex::offsetOfLine(uint64_t line) {
    std::lock_guard lock(mutex_);
    if (!readerOpen()) return 0;
    if (line == 0) return reader_->bomLength();
    const LineCheckpoint* checkpoint = nearestLocked(line);
    if (!checkpoint) return 0;
    if (checkpoint->line == line) return checkpoint->byteOffset;
    uint64_t fromLine = checkpoint->line;
    uint64_t offset = checkpoint->byteOffset;
    // Reading lines in order walks one line each time instead of from the checkpoint.
    if (cacheValid_ && cachedLine_ > fromLine && cachedLine_ <= line) {
        fromLine = cachedLine_;
        offset = cachedOffset_;
    }
    // Walking back from the next checkpoint, when that is nearer, halves the longest walks.
    const bool hasNext = checkpoint + 1 < checkpoints_.data() + checkpoints_.size();
    const LineCheckpoint* next = hasNext ? checkpoint + 1 : nullptr;
    if (next && checkpoint->line < line && next->line - line < line - fromLine) {
        offset =
            reader_->skipLinesBack(next->byteOffset, next->line - line, MMapReader::Access::Lookup,
                                   expectedBytesLocked(*checkpoint, next->line - line));
    } else if (fromLine < line && offset < reader_->size()) {
        offset = reader_->skipLines(offset, line - fromLine, MMapReader::Access::Lookup,
                                    expectedBytesLocked(*checkpoint, line - fromLine));
    }
    cachedLine_ = line;
    cachedOffset_ = offset;
    cacheValid_ = true;
    return offset;
}

// `from` must be an element of checkpoints_ itself, not a copy, since its index comes from its
// address. The last checkpoint has no successor, so its stretch runs to the indexed end once that
// is known; otherwise the estimate is 0.
uint64_t SparseLineIndex::expectedBytesLocked(const LineCheckpoint& from, uint64_t lines) const {
    // The average line length of the stretch that holds the walk.
    uint64_t stretchLines = 0, stretchBytes = 0;
    const size_t i = static_cast<size_t>(&from - checkpoints_.data());
    if (i + 1 < checkpoints_.size()) {
        stretchLines = checkpoints_[i + 1].line - from.line;
        stretchBytes = checkpoints_[i + 1].byteOffset - from.byteOffset;
    } else if (endKnown_ && totalLines_ > from.line && lastIndexedOffset_ > from.byteOffset) {
        stretchLines = totalLines_ - from.line;
        stretchBytes = lastIndexedOffset_ - from.byteOffset;
    }
    // Divides first, so the average is rounded down: 80500 bytes over 1000 lines give 80 a line,
    // and 8000 for 100 lines.
    return stretchLines ? stretchBytes / stretchLines * lines : 0;
}

uint64_t SparseLineIndex::lineAtOffset(uint64_t byteOffset) {
    std::lock_guard lock(mutex_);
    if (!readerOpen() || checkpoints_.empty()) return 0;
    // Offsets past the end of the file are treated as its end.
    const uint64_t wanted = std::min(byteOffset, reader_->size());
    auto after = std::upper_bound(
        checkpoints_.begin(), checkpoints_.end(), wanted,
        [](uint64_t offset, const LineCheckpoint& c) { return offset < c.byteOffset; });
    uint64_t line = 0;
    uint64_t offset = 0;
    if (after != checkpoints_.begin()) {
        line = (after - 1)->line;
        offset = (after - 1)->byteOffset;
    } else {
        // Before the first checkpoint: count the lines from the start of the file.
        uint64_t starts = 0;
        while (offset < wanted) {
            const uint64_t next = reader_->nextLineStart(offset);
            if (next <= offset) break;
            offset = next;
            ++starts;
        }
        return starts ? starts - 1 : 0;
    }
    while (offset < wanted) {
        const uint64_t next = reader_->nextLineStart(offset);
        if (next <= offset || next > wanted) break;
        offset = next;
        ++line;
    }
    return line;
}

uint64_t SparseLineIndex::totalLines() const {
    std::lock_guard lock(mutex_);
    return totalLines_;
}

bool SparseLineIndex::isComplete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

size_t SparseLineIndex::checkpointCount() const {
    std::lock_guard lock(mutex_);
    return checkpoints_.size();
}

size_t SparseLineIndex::memoryUsage() const {
    std::lock_guard lock(mutex_);
    return checkpoints_.capacity() * sizeof(LineCheckpoint);
}

// Checkpoints must arrive in ascending order of line and offset: both binary searches rely on it
// and nothing here sorts.
void SparseLineIndex::addCheckpoint(uint64_t line, uint64_t byteOffset) {
    std::lock_guard lock(mutex_);
    checkpoints_.push_back({line, byteOffset});
}

void SparseLineIndex::addCheckpoints(const std::vector<LineCheckpoint>& checkpoints) {
    std::lock_guard lock(mutex_);
    checkpoints_.insert(checkpoints_.end(), checkpoints.begin(), checkpoints.end());
}

void SparseLineIndex::setComplete(uint64_t total) {
    std::lock_guard lock(mutex_);
    totalLines_ = total;
    complete_ = true;
}

// Recording the end makes extendFrom resume at endOffset instead of at its caller's offset.
// `provisional` says that the last counted line has no terminator yet.
void SparseLineIndex::setComplete(uint64_t total, uint64_t endOffset, bool provisional) {
    std::lock_guard lock(mutex_);
    totalLines_ = total;
    lastIndexedOffset_ = endOffset;
    provisionalTail_ = provisional;
    complete_ = true;
    endKnown_ = true;
}

// The cached offset has to go too, as it belongs to the lines being dropped.
void SparseLineIndex::clear() {
    std::lock_guard lock(mutex_);
    checkpoints_.clear();
    totalLines_ = 0;
    lastIndexedOffset_ = 0;
    cacheValid_ = false;
    complete_ = false;
    provisionalTail_ = false;
    endKnown_ = false;
}

void SparseLineIndex::reopenForAppend() {
    std::lock_guard lock(mutex_);
    complete_ = false;
}

// Indexes the bytes up to `to` and returns how many lines are new. A provisional line that is
// scanned again counts as new: 10 lines with an open last one, which is then completed and
// followed by one more, give a total of 11 and a result of 2.
uint64_t SparseLineIndex::extendFrom(uint64_t from, uint64_t to) {
    std::lock_guard lock(mutex_);
    if (!reader_ || from >= to || !reader_->isOpen()) return 0;
    uint64_t old = totalLines_;
    if (endKnown_) {
        from = lastIndexedOffset_;
        // A lookup beyond the old last line may have cached the old file end as that line's start,
        // which is wrong once the file has grown.
        cacheValid_ = false;
        if (provisionalTail_) {
            // The provisional line is scanned again: it may have been completed or grown.
            provisionalTail_ = false;
            if (old > 0) --old;
            // The rescan adds a checkpoint for this line again when it is due, so keeping the old
            // one would leave a duplicate.
            while (!checkpoints_.empty() && checkpoints_.back().line >= old)
                checkpoints_.pop_back();
        }
    }
    uint64_t n = old;
    uint64_t k = n % interval_;
    while (from < to) {
        bool terminated = false;
        const uint64_t next = reader_->nextLineStart(from, &terminated);
        // A line that is still open, or ends past `to`, is not stepped over, so `from` stays at
        // its start for the next call.
        if (!terminated || next > to) break;
        if (k == 0) checkpoints_.push_back({n, from});
        ++n;
        k = (k + 1) % interval_;
        from = next;
    }
    lastIndexedOffset_ = from;
    // Bytes left over form a provisional line that counts in the total. With terminators ending at
    // 10 and 20 and `to` at 25, the indexed end is 20 and the total is 3.
    provisionalTail_ = from < to;
    totalLines_ = n + (provisionalTail_ ? 1 : 0);
    complete_ = true;
    endKnown_ = true;
    return totalLines_ > old ? totalLines_ - old : 0;
}

bool SparseLineIndex::hasProvisionalTail() const {
    std::lock_guard lock(mutex_);
    return provisionalTail_;
}

uint64_t SparseLineIndex::lastIndexedOffset() const {
    std::lock_guard lock(mutex_);
    return lastIndexedOffset_;
}

// Copies the checkpoint out, because a pointer into the list could dangle once the lock is
// released. `checkpoint` may be null when only the existence matters.
bool SparseLineIndex::getNearestCheckpoint(uint64_t line, LineCheckpoint* checkpoint) const {
    std::lock_guard lock(mutex_);
    const LineCheckpoint* found = nearestLocked(line);
    if (found && checkpoint) *checkpoint = *found;
    return found != nullptr;
}

// Walks from the caller's own offset and uses neither the checkpoints nor the cache; a target not
// after fromLine gives byteOffset back.
uint64_t SparseLineIndex::scanToLine(uint64_t byteOffset, uint64_t fromLine, uint64_t toLine) {
    if (!readerOpen() || toLine <= fromLine) return byteOffset;
    return reader_->skipLines(byteOffset, toLine - fromLine);
}

}  // namespace ombrix
