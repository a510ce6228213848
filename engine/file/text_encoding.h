// TextEncoding: how a file's bytes form code units, decided by its byte-order mark.
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix {

enum class TextEncoding : int {
    UTF8 = 0,  // also every file without a recognised byte-order mark
    UTF16LE = 1,
    UTF16BE = 2,
};

inline constexpr size_t codeUnitSize(TextEncoding encoding) {
    return encoding == TextEncoding::UTF8 ? 1 : 2;
}

// The value of the code unit at p, read in the byte order of the encoding.
inline uint16_t codeUnitAt(const uint8_t* p, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::UTF16LE:
            return static_cast<uint16_t>(p[0] | (p[1] << 8));
        case TextEncoding::UTF16BE:
            return static_cast<uint16_t>((p[0] << 8) | p[1]);
        case TextEncoding::UTF8:
            break;
    }
    return p[0];
}

// What a file's first bytes say of its text: the encoding, and the length of the byte-order
// mark that names it (0, 2 or 3).
struct TextMark {
    TextEncoding encoding = TextEncoding::UTF8;
    uint64_t length = 0;

    bool operator==(const TextMark&) const = default;
};

// The length of the longest byte-order mark, UTF-8's.
constexpr uint64_t kLongestMark = 3;

// The mark among the file's first `size` bytes at `head` (all of them when fewer than 3): UTF-8
// for a file without a recognised mark.
inline TextMark markOf(const uint8_t* head, size_t size) {
    if (size >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        return {TextEncoding::UTF8, 3};
    }
    if (size >= 2 && head[0] == 0xFF && head[1] == 0xFE) return {TextEncoding::UTF16LE, 2};
    if (size >= 2 && head[0] == 0xFE && head[1] == 0xFF) return {TextEncoding::UTF16BE, 2};
    return {};
}

constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kCarriageReturn = 13;

}  // namespace ombrix
