// ASCII case folding for case-insensitive matching: our own table, so that no result depends on
// the process locale (the application sets one). Constants and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

// kLower[b] is b with A-Z mapped to a-z; every other byte, UTF-8 bytes included, maps to itself.
inline constexpr std::array<uint8_t, 256> kLower = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return table;
}();

inline uint8_t foldAscii(uint8_t byte) {
    return kLower[byte];
}
inline char foldAscii(char c) {
    return static_cast<char>(kLower[static_cast<uint8_t>(c)]);
}

inline bool isAsciiLetter(uint8_t byte) {
    return kLower[byte] >= 'a' && kLower[byte] <= 'z';
}

// The text with A-Z lowered.
inline std::string foldAscii(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = foldAscii(c);
    return folded;
}

// Whether a and b (of equal length) are equal after folding A-Z.
inline bool equalsFolded(const uint8_t* a, const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (kLower[a[i]] != kLower[b[i]]) return false;
    }
    return true;
}

}  // namespace ombrix
