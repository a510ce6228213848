#include "engine/diff/line_classifier.h"

#include <algorithm>
#include <cstring>

namespace ombrix {
namespace {

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kOdd1 = 0xA0761D6478BD642Full;
constexpr uint64_t kOdd2 = 0xE7037ED1A0B428DBull;

// Multiplies into 128 bits and folds the halves: every input bit reaches most output bits.
uint64_t fold(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t load(const char* p, size_t n) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
}

}  // namespace

uint64_t hashLine(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = kSeed ^ fold(n ^ kOdd1, kOdd2);
    for (; n >= 16; p += 16, n -= 16) h = fold(load(p, 8) ^ kOdd1 ^ h, load(p + 8, 8) ^ kOdd2);
    if (n > 8) {
        h = fold(load(p, 8) ^ kOdd1 ^ h, load(p + 8, n - 8) ^ kOdd2);
    } else {
        h = fold(load(p, n) ^ kOdd1 ^ h, kOdd2);
    }
    return fold(h ^ kSeed, kOdd1);
}

LineClassifier::LineClassifier(uint64_t maxTexts) {
    // At most two thirds full, so that a probe for a new text ends after a few slots.
    slots_.resize(std::max<uint64_t>(16, maxTexts + maxTexts / 2), 0);
    keys_.reserve(maxTexts);
}

}  // namespace ombrix
