#include "engine/file/line_index.h"

#include <algorithm>

#include "engine/file/appended_text.h"
#include "engine/file/index_checks.h"
#include "engine/file/line_terminators.h"
#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

// The stride of the sampled blocks of a text ending at `textEnd`: one block while the text is
// short, doubled until no more than kSampledBlocks multiples of it fall within the text.
uint64_t sampleStrideFor(uint64_t textEnd) {
    uint64_t stride = SparseLineIndex::kDigestBytes;
    while (textEnd / stride > SparseLineIndex::kSampledBlocks) stride *= 2;
    return stride;
}

// Whether the unit before `unitAfter` ends a line: a line feed, or a carriage return (one
// followed by a line feed ends none, but a line never starts right after it).
[[maybe_unused]] bool followsATerminator(const uint8_t* unitAfter, TextEncoding encoding) {
    const uint16_t before = codeUnitAt(unitAfter - codeUnitSize(encoding), encoding);
    return before == kLineFeed || before == kCarriageReturn;
}

}  // namespace

std::vector<uint64_t> SparseLineIndex::sampleEnds(uint64_t textEnd) {
    const uint64_t stride = sampleStrideFor(textEnd);
    std::vector<uint64_t> ends;
    // The first block is the leading digest's.
    for (uint64_t end = stride; end <= textEnd; end += stride) {
        if (end > kDigestBytes) ends.push_back(end);
    }
    return ends;
}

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
    if (const Walk* walk = usableWalkLocked(*checkpoint, line)) {
        fromLine = walk->line;
        offset = walk->offset;
    }
    // Walking back from the next checkpoint, when that is nearer, halves the longest walks.
    const bool hasNext = checkpoint + 1 < checkpoints_.data() + checkpoints_.size();
    const LineCheckpoint* next = hasNext ? checkpoint + 1 : nullptr;
    bool arrived = false;
    if (next && checkpoint->line < line && next->line - line < line - fromLine) {
        offset =
            reader_->skipLinesBack(next->byteOffset, next->line - line, MMapReader::Access::Lookup,
                                   expectedBytesLocked(*checkpoint, next->line - line), &arrived);
    } else if (fromLine < line && offset < reader_->size()) {
        offset = reader_->skipLines(offset, line - fromLine, MMapReader::Access::Lookup,
                                    expectedBytesLocked(*checkpoint, line - fromLine), &arrived);
    }
    // A walk the file's end stopped short stands nowhere near its line once the file holds its
    // bytes again (written back as they were: no look finds anything to read afresh), and nor
    // does one past the lines counted: neither is started from.
    if (arrived && withinCountedLocked(next, line, offset)) {
        walk_ = {line, offset, layout_, *checkpoint};
    }
    return offset;
}

bool SparseLineIndex::withinCountedLocked(const LineCheckpoint* next, uint64_t line,
                                          uint64_t offset) const {
    if (next) return line < next->line && offset < next->byteOffset;
    return endKnown_ && line < totalLines_ && offset < textEnd_;
}

const SparseLineIndex::Walk* SparseLineIndex::usableWalkLocked(const LineCheckpoint& from,
                                                               uint64_t line) const {
    // A walk made under other checkpoints, another count or another end may have been made over
    // text the index no longer counts (a file that was empty or shorter while a build ran, or
    // written over before the build read it): it is never started from.
    if (walk_.layout != layout_ || walk_.line <= from.line || walk_.line > line) return nullptr;
    // Under the same layout, the walk lies in the stretch of the very checkpoint it came from.
    // (Where it ended depends on the file as the walk found it, which may have shrunk since the
    // index counted it: that is the next look's to find, not an invariant of the index.)
    OMBRIX_INDEX_CHECK(walk_.stretch.line == from.line &&
                       walk_.stretch.byteOffset == from.byteOffset);
    return &walk_;
}

void SparseLineIndex::changedLocked(size_t firstNew) {
    ++layout_;
    checkInvariantsLocked(firstNew);
}

void SparseLineIndex::checkInvariantsLocked(size_t firstNew) const {
    if constexpr (OMBRIX_INDEX_CHECKS_ON) {
        // Only the checkpoints added since the last check are compared with those before them,
        // so that each change costs what it added.
        OMBRIX_INDEX_CHECK(checkpoints_.empty() || checkpoints_.front().line == 0);
        for (size_t i = std::max<size_t>(firstNew, 1); i < checkpoints_.size(); ++i) {
            const LineCheckpoint& before = checkpoints_[i - 1];
            const LineCheckpoint& c = checkpoints_[i];
            OMBRIX_INDEX_CHECK(before.line < c.line);
            OMBRIX_INDEX_CHECK(before.byteOffset < c.byteOffset);
            OMBRIX_INDEX_CHECK(c.line % interval_ == 0);
        }
        // An index found written over holds whatever an extension left halfway until it is read
        // afresh; an index still being built, or of an empty file, knows no end.
        if (!complete_ || !endKnown_ || !leading_ || !trailing_) return;
        OMBRIX_INDEX_CHECK(lastIndexedOffset_ <= textEnd_);
        OMBRIX_INDEX_CHECK(provisionalTail_ == (lastIndexedOffset_ < textEnd_));
        OMBRIX_INDEX_CHECK(!provisionalTail_ || totalLines_ > 0);
        if (checkpoints_.empty()) return;
        // A checkpoint lies within the text counted; one at the line after the last terminated
        // line (a build places it where a multiple of the interval ends) starts where the
        // terminated text ends.
        const LineCheckpoint& last = checkpoints_.back();
        const uint64_t terminated = totalLines_ - (provisionalTail_ ? 1 : 0);
        OMBRIX_INDEX_CHECK(last.line <= terminated || (last.line == 0 && terminated == 0));
        OMBRIX_INDEX_CHECK(last.byteOffset <= lastIndexedOffset_);
        OMBRIX_INDEX_CHECK(last.line != terminated || last.byteOffset == lastIndexedOffset_);
    } else {
        (void)firstNew;
    }
}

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
    return stretchLines ? stretchBytes / stretchLines * lines : 0;
}

uint64_t SparseLineIndex::lineAtOffset(uint64_t byteOffset) {
    std::lock_guard lock(mutex_);
    if (!readerOpen() || checkpoints_.empty()) return 0;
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

void SparseLineIndex::addCheckpoint(uint64_t line, uint64_t byteOffset) {
    std::lock_guard lock(mutex_);
    const size_t firstNew = checkpoints_.size();
    checkpoints_.push_back({line, byteOffset});
    changedLocked(firstNew);
}

void SparseLineIndex::addCheckpoints(const std::vector<LineCheckpoint>& checkpoints) {
    std::lock_guard lock(mutex_);
    const size_t firstNew = checkpoints_.size();
    checkpoints_.insert(checkpoints_.end(), checkpoints.begin(), checkpoints.end());
    changedLocked(firstNew);
}

void SparseLineIndex::setComplete(uint64_t total) {
    std::lock_guard lock(mutex_);
    totalLines_ = total;
    complete_ = true;
    changedLocked(checkpoints_.size());
}

void SparseLineIndex::setComplete(uint64_t total, uint64_t endOffset, bool provisional,
                                  uint64_t textEnd) {
    std::lock_guard lock(mutex_);
    totalLines_ = total;
    lastIndexedOffset_ = endOffset;
    textEnd_ = textEnd;
    provisionalTail_ = provisional;
    complete_ = true;
    endKnown_ = true;
    sampleStride_ = sampleStrideFor(textEnd);
    if (!digestsKept_) takeDigestsLocked();
    digestsKept_ = false;
    changedLocked(checkpoints_.size());
}

void SparseLineIndex::clear() {
    std::lock_guard lock(mutex_);
    checkpoints_.clear();
    totalLines_ = 0;
    lastIndexedOffset_ = 0;
    textEnd_ = 0;
    complete_ = false;
    provisionalTail_ = false;
    endKnown_ = false;
    leading_ = trailing_ = BlockDigest{};
    samples_.clear();
    sampleStride_ = kDigestBytes;
    digestsKept_ = false;
    changedLocked();
}

void SparseLineIndex::setEndDigests(std::optional<BlockDigest> leading,
                                    std::optional<BlockDigest> trailing,
                                    std::vector<BlockDigest> samples) {
    std::lock_guard lock(mutex_);
    leading_ = std::move(leading);
    trailing_ = std::move(trailing);
    samples_ = std::move(samples);
    digestsKept_ = true;
}

void SparseLineIndex::takeDigestsLocked() {
    if (!readerOpen()) return;
    leading_ = BlockDigest::read(*reader_, 0, std::min(textEnd_, kDigestBytes));
    trailing_ = BlockDigest::read(*reader_, textEnd_ - std::min(textEnd_, kDigestBytes), textEnd_);
    samples_.clear();
    for (const uint64_t end : sampleEnds(textEnd_)) {
        const auto sample = BlockDigest::read(*reader_, end - kDigestBytes, end);
        // The file ends before the text indexed: it matches nothing.
        if (!sample) trailing_ = std::nullopt;
        if (!sample) break;
        samples_.push_back(*sample);
    }
}

bool SparseLineIndex::matchesFile(Sample sample, bool* whole) const {
    std::lock_guard lock(mutex_);
    return matchesFileLocked(sample, whole);
}

bool SparseLineIndex::rewriteFound() const {
    std::lock_guard lock(mutex_);
    return endKnown_ && (!leading_ || !trailing_);
}

bool SparseLineIndex::matchesFileLocked(Sample sample, bool* whole) const {
    if (whole) *whole = false;
    if (!endsMatchLocked()) return false;
    const size_t blocks = samples_.size();
    size_t count = blocks;
    if (sample == Sample::Ends) {
        count = 0;
    } else if (sample == Sample::InTurn && sampleStride_ != kDigestBytes) {
        // With a stride of one block, the blocks and the ends cover the whole text: all are read.
        count = std::min<size_t>(blocks, kBlocksInTurn);
    }
    if (endKnown_ && readerOpen() && count > 0) {
        const size_t first = count < blocks ? sampleTurn_ % blocks : 0;
        for (size_t i = 0; i < count; ++i) {
            if (!samples_[(first + i) % blocks].matches(*reader_)) return false;
        }
        if (count < blocks) sampleTurn_ = (first + count) % blocks;
    }
    if (whole) *whole = count == blocks;
    return true;
}

bool SparseLineIndex::endsMatchLocked() const {
    if (!endKnown_ || !readerOpen()) return true;
    return leading_ && leading_->matches(*reader_) && trailing_ && trailing_->matches(*reader_);
}

LineCheckpoint SparseLineIndex::dropCheckpointsAfter(uint64_t offset) {
    std::lock_guard lock(mutex_);
    while (checkpoints_.size() > 1 && checkpoints_.back().byteOffset > offset) {
        checkpoints_.pop_back();
    }
    changedLocked(checkpoints_.size());
    if (checkpoints_.empty()) return {0, readerOpen() ? reader_->bomLength() : 0};
    return checkpoints_.back();
}

void SparseLineIndex::reopenForAppend() {
    std::lock_guard lock(mutex_);
    complete_ = false;
    changedLocked(checkpoints_.size());
}

uint64_t SparseLineIndex::extendFrom(uint64_t from, uint64_t to) {
    std::lock_guard lock(mutex_);
    if (!reader_ || from >= to || !reader_->isOpen()) return 0;
    // Found written over already: nothing is added until the text is read afresh.
    if (endKnown_ && (!leading_ || !trailing_)) return 0;
    // A stride that doubles drops every other sampled block: each is compared before it goes,
    // as the comparisons to come read only the blocks kept.
    if (endKnown_ && !samplesLeavingMatchLocked(sampleStrideFor(to))) return rewrittenLocked();
    if (extensionHookForTest_) extensionHookForTest_();
    uint64_t old = totalLines_;
    if (endKnown_) {
        from = lastIndexedOffset_;  // the argument is ignored
        if (provisionalTail_) {
            // The provisional line is scanned again: it may have been completed or grown.
            provisionalTail_ = false;
            if (old > 0) --old;
            while (!checkpoints_.empty() && checkpoints_.back().line >= old)
                checkpoints_.pop_back();
        }
    } else if (old == 0) {
        // Nothing indexed yet (an empty file): the text starts after the mark the reader found.
        checkpoints_.clear();
        from = std::max(from, reader_->bomLength());
    }
    // Whatever happens below changes what the index counts: a walk remembered from before (made
    // while the file was empty, say) is forgotten, on every way out.
    const size_t firstNew = checkpoints_.size();
    struct Changed {
        SparseLineIndex& index;
        size_t firstNew;
        ~Changed() { index.changedLocked(firstNew); }
    } changed{*this, firstNew};
    // The new ends' digests come from the bytes read here, which must still hold the old text's
    // ends: those are compared with the very same bytes, so that text written over there since
    // the caller compared them does not pass into the new digests unseen.
    const BlockDigest leadingBefore = endKnown_ ? *leading_ : BlockDigest{};
    const BlockDigest trailingBefore = endKnown_ ? *trailing_ : BlockDigest{};
    AppendedText text(*reader_, from, std::max(from, to), kDigestBytes);
    // The file ends before the indexed text did.
    if (!text.intact()) return rewrittenLocked();
    const std::optional<uint64_t> end = walkLocked(text, old, from, trailingBefore);
    if (!end || !takeNewEndsLocked(text, leadingBefore)) return rewrittenLocked();
    lastIndexedOffset_ = *end;
    textEnd_ = text.end();
    provisionalTail_ = *end < text.end();
    complete_ = true;
    endKnown_ = true;
    return totalLines_ > old ? totalLines_ - old : 0;
}

uint64_t SparseLineIndex::rewrittenLocked() {
    // Nothing is added, and every comparison fails from now on: the text is to be read afresh,
    // which clears whatever an extension left halfway.
    leading_ = trailing_ = std::nullopt;
    return 0;
}

bool SparseLineIndex::samplesLeavingMatchLocked(uint64_t stride) const {
    if (stride <= sampleStride_) return true;
    return std::all_of(samples_.begin(), samples_.end(), [&](const BlockDigest& sample) {
        return sample.end % stride == 0 || sample.matches(*reader_);
    });
}

std::optional<uint64_t> SparseLineIndex::walkLocked(AppendedText& text, uint64_t line,
                                                    uint64_t lineStart,
                                                    const BlockDigest& trailingBefore) {
    const TextEncoding encoding = reader_->encoding();
    bool oldEndSeen = trailingBefore.empty();
    while (text.next()) {
        const uint64_t begin = text.chunkBegin();
        const uint64_t end = text.chunkEnd();
        // The old text ends in the first chunk, but for a provisional line longer than a chunk.
        if (!oldEndSeen && trailingBefore.end <= end) {
            if (text.digestBefore(trailingBefore.end) != trailingBefore) return std::nullopt;
            oldEndSeen = true;
        }
        sampleLocked(text);
        const terminators::Follow follow = text.follow();
        const uint64_t found = terminators::count(text.at(begin), end - begin, encoding, follow);
        if (found == 0) continue;
        // Lines line .. line + found - 1 end in this chunk: each due one gets its checkpoint. A
        // build that counted a multiple of the interval placed one where the next line would
        // start, which is where this walk starts.
        if (line % interval_ == 0 && (checkpoints_.empty() || checkpoints_.back().line < line)) {
            checkpoints_.push_back({line, lineStart});
        }
        OMBRIX_INDEX_CHECK(checkpoints_.empty() || checkpoints_.back().line < line ||
                           checkpoints_.back().byteOffset == lineStart);
        uint64_t at = begin;
        uint64_t passed = line;
        for (uint64_t due = (line / interval_ + 1) * interval_; due < line + found;
             due += interval_) {
            uint64_t lines = due - passed;
            at += terminators::skip(text.at(at), end - at, encoding, follow, lines);
            passed = due;
            // Counted and placed in the same bytes: the checkpoint starts a line of them.
            OMBRIX_INDEX_CHECK(lines == 0 && followsATerminator(text.at(at), encoding));
            checkpoints_.push_back({due, at});
        }
        uint64_t lines = line + found - passed;
        lineStart = at + terminators::skip(text.at(at), end - at, encoding, follow, lines);
        line += found;
    }
    // The file now ends before the old text did.
    if (!oldEndSeen) return std::nullopt;
    totalLines_ = line + (lineStart < text.end() ? 1 : 0);
    return lineStart;
}

bool SparseLineIndex::takeNewEndsLocked(const AppendedText& text,
                                        const BlockDigest& leadingBefore) {
    trailing_ = text.digestBefore(text.end());
    // The first bytes change only while the text is shorter than a digest; the reads then began
    // at the start of the file, and hold the old first bytes too.
    if (leading_ && leading_->end >= std::min(text.end(), kDigestBytes)) return true;
    if (!leadingBefore.empty()) {
        const std::optional<BlockDigest> held = text.leadingDigest(leadingBefore.end);
        if (held ? *held != leadingBefore : !leadingBefore.matches(*reader_)) return false;
    }
    leading_ = text.leadingDigest(text.end());
    if (!leading_) leading_ = BlockDigest::read(*reader_, 0, std::min(text.end(), kDigestBytes));
    return true;
}

void SparseLineIndex::sampleLocked(const AppendedText& text) {
    // Blocks ending up to the end of the text indexed so far were sampled already.
    const uint64_t from = std::max(textEnd_, text.chunkBegin());
    uint64_t end = (from / sampleStride_ + 1) * sampleStride_;
    while (end <= text.chunkEnd()) {
        if (end / sampleStride_ > kSampledBlocks) {
            // Every other block is dropped: those left stay spread evenly over the text.
            sampleStride_ *= 2;
            std::erase_if(samples_,
                          [&](const BlockDigest& sample) { return sample.end % sampleStride_; });
            if (end % sampleStride_ != 0) {
                end += sampleStride_ / 2;
                continue;
            }
        }
        if (end > kDigestBytes) samples_.push_back(text.digestBefore(end));
        end += sampleStride_;
    }
}

void SparseLineIndex::setExtensionHookForTest(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    extensionHookForTest_ = std::move(hook);
}

bool SparseLineIndex::hasProvisionalTail() const {
    std::lock_guard lock(mutex_);
    return provisionalTail_;
}

uint64_t SparseLineIndex::lastIndexedOffset() const {
    std::lock_guard lock(mutex_);
    return lastIndexedOffset_;
}

uint64_t SparseLineIndex::textEnd() const {
    std::lock_guard lock(mutex_);
    return textEnd_;
}

bool SparseLineIndex::getNearestCheckpoint(uint64_t line, LineCheckpoint* checkpoint) const {
    std::lock_guard lock(mutex_);
    const LineCheckpoint* found = nearestLocked(line);
    if (found && checkpoint) *checkpoint = *found;
    return found != nullptr;
}

uint64_t SparseLineIndex::scanToLine(uint64_t byteOffset, uint64_t fromLine, uint64_t toLine) {
    if (!readerOpen() || toLine <= fromLine) return byteOffset;
    return reader_->skipLines(byteOffset, toLine - fromLine);
}

}  // namespace ombrix
