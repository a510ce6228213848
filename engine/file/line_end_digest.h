// LineEndDigest: where lines end in a stretch of a file, folded into one number, so that a file
// source can tell whether the text its index describes is still what the file holds.
//
// A value; any thread. Two stretches digest alike when their CR and LF units lie at the same
// places, whatever their other bytes: rewriting a line's text without moving any line end leaves
// the index right, and goes unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/file/text_encoding.h"

namespace ombrix {

class MMapReader;

struct LineEndDigest {
    uint64_t begin = 0;  // the stretch [begin, end) of the file
    uint64_t end = 0;
    uint64_t value = 0;

    // The digest of [begin, begin + length) given its bytes. `bytes` may hold one unit more, the
    // one after the stretch (`available` counts it): when the stretch ends with a CR, whether an
    // LF follows decides how that CR ends its line.
    static LineEndDigest of(uint64_t begin, const uint8_t* bytes, size_t length, size_t available,
                            TextEncoding encoding);
    // Reads [begin, end) and the unit after it straight from the file; nothing when the file no
    // longer holds the whole stretch.
    static std::optional<LineEndDigest> read(MMapReader& reader, uint64_t begin, uint64_t end);

    bool empty() const { return begin >= end; }
    // Whether the file still holds the stretch with its lines ending where they did.
    bool matches(MMapReader& reader) const;

    bool operator==(const LineEndDigest&) const = default;
};

}  // namespace ombrix
