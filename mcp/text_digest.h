// A 128-bit digest of a text handed in piece by piece, to key a table by texts of any length
// with 16 bytes each: MurmurHash3's x64 128-bit variant, which gives the same digest however
// the text is split into pieces. Not cryptographic; among the few hundred thousand texts a table
// holds, two that differ share a digest with a chance of about one in 10^28. A value type; each
// object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ombrix::mcp {

struct Digest128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Digest128&) const = default;
};

class TextDigest {
  public:
    // Adds the next piece of the text.
    void update(std::string_view piece);
    // The digest of everything added so far; more may be added afterwards.
    Digest128 value() const;

  private:
    static constexpr std::size_t kBlock = 16;

    void mixBlock(const unsigned char* block);

    std::uint64_t h1_ = 0;
    std::uint64_t h2_ = 0;
    std::uint64_t length_ = 0;
    unsigned char tail_[kBlock] = {};  // the bytes past the last whole block
    std::size_t tailSize_ = 0;
};

}  // namespace ombrix::mcp

template <>
struct std::hash<ombrix::mcp::Digest128> {
    // Every bit of a digest is as good as any other: one half is a hash already.
    std::size_t operator()(const ombrix::mcp::Digest128& digest) const noexcept {
        return static_cast<std::size_t>(digest.low);
    }
};
