// BlockDigest: the bytes of a stretch of a file folded into one number, so that a file source can
// tell whether the text its index describes is still what the file holds.
//
// A value; any thread. Two stretches digest alike when they hold the same bytes (barring a 64-bit
// collision), so text rewritten there is told apart even where every line still ends where it
// did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ombrix {

class MMapReader;

struct BlockDigest {
    uint64_t begin = 0;  // the stretch [begin, end) of the file
    uint64_t end = 0;
    uint64_t value = 0;

    // The digest of the `length` bytes at `bytes`, which the file holds at `begin`.
    static BlockDigest of(uint64_t begin, const uint8_t* bytes, size_t length);
    // Reads [begin, end) straight from the file; nothing when the file no longer holds all of it.
    static std::optional<BlockDigest> read(MMapReader& reader, uint64_t begin, uint64_t end);

    bool empty() const { return begin >= end; }
    // Whether the file still holds the same bytes there.
    bool matches(MMapReader& reader) const;

    bool operator==(const BlockDigest&) const = default;
};

}  // namespace ombrix
