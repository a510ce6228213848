/*
 * Reads a byte range of a file chunk by chunk, keeping some of the bytes before each chunk in the
 * same buffer so that digests can reach back past its start. The constructor reads the first
 * chunk, and the first call of next() only hands it out; later calls slide the buffer forward and
 * read more. A read that comes back short lowers the end of the range, which ends the loop early.
 */
#include "engine/file/appended_text.h"

#include <algorithm>
#include <utility>

#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

constexpr uint64_t kChunkBytes = 1 << 20;

}  // namespace

AppendedText::AppendedText(MMapReader& reader, uint64_t from, uint64_t to, uint64_t keep)
    : reader_(reader),
      encoding_(reader.encoding()),
      unit_(codeUnitSize(encoding_)),
      keep_(keep),
      heldBegin_(from - std::min(from, keep)),
      chunkBegin_(from),
      chunkEnd_(from),
      end_(to) {
    // The bytes kept before `from` come in the same read as the first chunk: the digests of the
    // old text's end are then compared with the very bytes the new lines are counted after.
    const uint64_t kept = from - heldBegin_;
    const uint64_t asked = chunkSize(from);
    bytes_.resize(kept + asked);
    const uint64_t got = reader_.readFromFile(heldBegin_, bytes_.data(), kept + asked);
    bytes_.resize(got);
    intact_ = got >= kept;
    // The chunk stays empty at `from`, beyond the lowered end, so next() returns false.
    if (!intact_) {
        end_ = heldBegin_ + got;  // the file ends before the new text
        return;
    }
    takeChunk(from, got - kept, asked);
    firstRead_ = true;
}

uint64_t AppendedText::chunkSize(uint64_t begin) const {
    // The inner min gives 0 instead of wrapping when `begin` lies past the end.
    const uint64_t want = std::min(kChunkBytes, end_ - std::min(begin, end_));
    // With the unit after the chunk, which decides a CR at its end.
    return want + (begin + want + unit_ <= end_ ? unit_ : 0);
}

void AppendedText::takeChunk(uint64_t begin, uint64_t got, uint64_t asked) {
    const uint64_t want = std::min(kChunkBytes, end_ - std::min(begin, end_));
    // Must come before chunkEnd_ is set: with begin 100, 50 bytes asked and 30 got, both ends
    // become 130.
    if (got < asked) end_ = begin + got;
    chunkBegin_ = begin;
    chunkEnd_ = std::min(begin + want, end_);
    // Copied while the buffer still starts at byte 0, since next() later erases its front.
    if (head_.empty() && heldBegin_ == 0) {
        head_.assign(bytes_.begin(), bytes_.begin() + std::min<uint64_t>(bytes_.size(), keep_));
    }
}

bool AppendedText::next() {
    if (std::exchange(firstRead_, false)) return chunkEnd_ > chunkBegin_;
    const uint64_t begin = chunkEnd_;
    if (begin >= end_) return false;
    const uint64_t kept = std::min(begin - heldBegin_, keep_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + (begin - kept - heldBegin_));
    // Drops the unit read past the old chunk; it is read again as the start of the new one.
    bytes_.resize(kept);
    heldBegin_ = begin - kept;
    const uint64_t asked = chunkSize(begin);
    bytes_.resize(kept + asked);
    const uint64_t got = reader_.readFromFile(begin, bytes_.data() + kept, asked);
    bytes_.resize(kept + got);
    takeChunk(begin, got, asked);
    return chunkEnd_ > chunkBegin_;
}

terminators::Follow AppendedText::follow() const {
    if (chunkEnd_ >= end_) return terminators::Follow::LineFeedOrEnd;
    return codeUnitAt(at(chunkEnd_), encoding_) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                             : terminators::Follow::Other;
}

BlockDigest AppendedText::digestBefore(uint64_t end) const {
    // Covers at most keep_ bytes: with keep_ 64 and all bytes held from 0, an `end` of 100 gives
    // 36 to 100. `end` must not lie before heldBegin_, or the length would wrap.
    const uint64_t begin = std::max(heldBegin_, end - std::min(end, keep_));
    return BlockDigest::of(begin, at(begin), end - begin);
}

std::optional<BlockDigest> AppendedText::leadingDigest(uint64_t end) const {
    // The start of the file was never in the buffer, so there is nothing to digest.
    if (heldBegin_ > 0 && head_.empty()) return std::nullopt;
    const std::vector<uint8_t>& head = head_.empty() ? bytes_ : head_;
    const uint64_t length = std::min({end, keep_, static_cast<uint64_t>(head.size())});
    return BlockDigest::of(0, head.data(), length);
}

}  // namespace ombrix
