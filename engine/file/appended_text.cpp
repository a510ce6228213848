#include "engine/file/appended_text.h"

#include <algorithm>

#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

constexpr uint64_t kChunkBytes = 1 << 20;

}  // namespace

AppendedText::AppendedText(MMapReader& reader, uint64_t held, uint64_t from, uint64_t to,
                           uint64_t keep)
    : reader_(reader),
      encoding_(reader.encoding()),
      unit_(codeUnitSize(encoding_)),
      first_(reader.bomLength()),
      keep_(keep),
      heldBegin_(held),
      chunkBegin_(from),
      chunkEnd_(from),
      end_(to) {
    const uint64_t want = from - held + (from + unit_ <= to ? unit_ : 0);
    bytes_.resize(want);
    bytes_.resize(reader_.readFromFile(held, bytes_.data(), want));
    intact_ = bytes_.size() >= from - held;
    if (!intact_) end_ = held + bytes_.size();  // the file ends before the new text
}

bool AppendedText::next() {
    const uint64_t begin = chunkEnd_;
    if (begin >= end_) return false;
    const uint64_t kept = std::min(begin - heldBegin_, keep_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + (begin - kept - heldBegin_));
    bytes_.resize(kept);
    heldBegin_ = begin - kept;
    const uint64_t want = std::min(kChunkBytes, end_ - begin);
    const uint64_t ask = want + (begin + want + unit_ <= end_ ? unit_ : 0);
    bytes_.resize(kept + ask);
    const uint64_t got = reader_.readFromFile(begin, bytes_.data() + kept, ask);
    bytes_.resize(kept + got);
    if (got < ask) end_ = begin + got;
    chunkBegin_ = begin;
    chunkEnd_ = std::min(begin + want, end_);
    if (head_.empty() && heldBegin_ == first_) {
        head_.assign(bytes_.begin(),
                     bytes_.begin() + std::min<uint64_t>(bytes_.size(), keep_ + unit_));
    }
    return chunkEnd_ > chunkBegin_;
}

terminators::Follow AppendedText::follow() const {
    if (chunkEnd_ >= end_) return terminators::Follow::LineFeedOrEnd;
    return codeUnitAt(at(chunkEnd_), encoding_) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                             : terminators::Follow::Other;
}

LineEndDigest AppendedText::digest(uint64_t begin, uint64_t end) const {
    return LineEndDigest::of(begin, at(begin), end - begin, heldBegin_ + bytes_.size() - begin,
                             encoding_);
}

LineEndDigest AppendedText::digestBefore(uint64_t end) const {
    return digest(std::max(heldBegin_, end - std::min(end, keep_)), end);
}

std::optional<LineEndDigest> AppendedText::leadingDigest(uint64_t end) const {
    if (head_.empty() || end < first_) return std::nullopt;
    const uint64_t length = std::min({end - first_, keep_, static_cast<uint64_t>(head_.size())});
    return LineEndDigest::of(first_, head_.data(), length, head_.size(), encoding_);
}

}  // namespace ombrix
