#include "mcp/text_digest.h"

#include <algorithm>
#include <cstring>

namespace ombrix::mcp {

namespace {

constexpr std::uint64_t kC1 = 0x87c37b91114253d5ull;
constexpr std::uint64_t kC2 = 0x4cf5ad432745937full;

constexpr std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Spreads every input bit over every output bit.
constexpr std::uint64_t finalMix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

constexpr std::uint64_t mixK1(std::uint64_t k1) {
    return rotl(k1 * kC1, 31) * kC2;
}

constexpr std::uint64_t mixK2(std::uint64_t k2) {
    return rotl(k2 * kC2, 33) * kC1;
}

// Bytes [from, to) of `bytes` as a little-endian number.
std::uint64_t littleEndian(const unsigned char* bytes, std::size_t from, std::size_t to) {
    std::uint64_t k = 0;
    for (std::size_t i = to; i > from; --i) k = (k << 8) | bytes[i - 1];
    return k;
}

}  // namespace

void TextDigest::mixBlock(const unsigned char* block) {
    std::uint64_t k1, k2;
    // A digest only has to agree with others made in the same process, so the machine's byte
    // order serves as well as any.
    std::memcpy(&k1, block, 8);
    std::memcpy(&k2, block + 8, 8);
    h1_ ^= mixK1(k1);
    h1_ = rotl(h1_, 27) + h2_;
    h1_ = h1_ * 5 + 0x52dce729;
    h2_ ^= mixK2(k2);
    h2_ = rotl(h2_, 31) + h1_;
    h2_ = h2_ * 5 + 0x38495ab5;
}

void TextDigest::update(std::string_view piece) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t size = piece.size();
    length_ += size;
    if (tailSize_ > 0) {
        const std::size_t taken = std::min(size, kBlock - tailSize_);
        std::memcpy(tail_ + tailSize_, bytes, taken);
        tailSize_ += taken;
        bytes += taken;
        size -= taken;
        if (tailSize_ < kBlock) return;
        mixBlock(tail_);
        tailSize_ = 0;
    }
    for (; size >= kBlock; bytes += kBlock, size -= kBlock) mixBlock(bytes);
    std::memcpy(tail_, bytes, size);
    tailSize_ = size;
}

Digest128 TextDigest::value() const {
    std::uint64_t h1 = h1_, h2 = h2_;
    if (tailSize_ > 8) h2 ^= mixK2(littleEndian(tail_, 8, tailSize_));
    if (tailSize_ > 0) h1 ^= mixK1(littleEndian(tail_, 0, std::min<std::size_t>(tailSize_, 8)));
    h1 ^= length_;
    h2 ^= length_;
    h1 += h2;
    h2 += h1;
    h1 = finalMix(h1);
    h2 = finalMix(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

}  // namespace ombrix::mcp
