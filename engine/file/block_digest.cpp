#include "engine/file/block_digest.h"

#include <cstring>
#include <memory>

#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
// The longest block read onto the stack: a line index digests blocks of 4 KiB.
constexpr uint64_t kStackBytes = 4096;

uint64_t mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 29);
}

}  // namespace

BlockDigest BlockDigest::of(uint64_t begin, const uint8_t* bytes, size_t length) {
    // Eight bytes a step: a block of a few KiB costs about a microsecond, cheap enough for every
    // look at a followed file.
    uint64_t hash = mix(0, length);
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = mix(hash, word);
    }
    uint64_t rest = 0;
    if (at < length) std::memcpy(&rest, bytes + at, length - at);
    return {begin, begin + length, mix(hash, rest)};
}

std::optional<BlockDigest> BlockDigest::read(MMapReader& reader, uint64_t begin, uint64_t end) {
    if (end <= begin) return of(begin, nullptr, 0);
    const uint64_t length = end - begin;
    // The blocks an index compares at every look fit on the stack: no allocation, and no bytes
    // cleared only to be read over.
    uint8_t onStack[kStackBytes];
    std::unique_ptr<uint8_t[]> onHeap;
    uint8_t* bytes = onStack;
    if (length > kStackBytes) {
        onHeap.reset(new uint8_t[length]);
        bytes = onHeap.get();
    }
    if (reader.readFromFile(begin, bytes, length) < length) return std::nullopt;
    return of(begin, bytes, length);
}

bool BlockDigest::matches(MMapReader& reader) const {
    if (empty()) return true;
    const auto now = read(reader, begin, end);
    return now && *now == *this;
}

}  // namespace ombrix
