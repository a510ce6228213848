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

constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kCarriageReturn = 13;

}  // namespace ombrix
