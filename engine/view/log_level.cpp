#include "engine/view/log_level.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrix {
namespace {

struct LevelWord {
    const char* lower;
    size_t length;
    LogLevel level;
};

// WARNING needs no entry of its own: every WARNING begins with WARN.
constexpr LevelWord kWords[] = {
    {"", 0, LogLevel::None},       {"trace", 5, LogLevel::Trace}, {"debug", 5, LogLevel::Debug},
    {"info", 4, LogLevel::Info},   {"warn", 4, LogLevel::Warn},   {"error", 5, LogLevel::Error},
    {"fatal", 5, LogLevel::Fatal},
};

// kStarts[b]: the index in kWords of the word whose first letter is b in either case, else 0.
// kWordByte[b]: b is an ASCII letter or digit, which may not stand right before a level word.
struct ByteTables {
    std::array<uint8_t, 256> starts{};
    std::array<bool, 256> wordByte{};
};

constexpr ByteTables kTables = [] {
    ByteTables t;
    for (uint8_t w = 1; w < std::size(kWords); ++w) {
        const char first = kWords[w].lower[0];
        t.starts[static_cast<uint8_t>(first)] = w;
        t.starts[static_cast<uint8_t>(first - ('a' - 'A'))] = w;
    }
    for (int b = 0; b < 256; ++b) {
        t.wordByte[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    }
    return t;
}();

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the letters at p (at least word.length readable bytes) spell the word in any case.
// OR-ing 0x20 lowers a letter and turns no other byte into a lower-case letter, so the
// comparison is exact for letters; the first four letters are compared at once.
bool spellsWord(const uint8_t* p, const LevelWord& word) {
    if ((load32(p) | 0x20202020u) != load32(reinterpret_cast<const uint8_t*>(word.lower))) {
        return false;
    }
    return word.length == 4 || (p[4] | 0x20) == static_cast<uint8_t>(word.lower[4]);
}

// The level word starting at p, if one does: p starts a word and the word ends within `width`.
inline const LevelWord* wordAt(const uint8_t* bytes, size_t p, size_t width) {
    const LevelWord& word = kWords[kTables.starts[bytes[p]]];
    if (word.length == 0 || (p > 0 && kTables.wordByte[bytes[p - 1]])) return nullptr;
    if (p + word.length > width || !spellsWord(bytes + p, word)) return nullptr;
    return &word;
}

LogLevel detectScalar(const uint8_t* bytes, size_t from, size_t width) {
    for (size_t p = from; p < width; ++p) {
        if (const LevelWord* word = wordAt(bytes, p, width)) return word->level;
    }
    return LogLevel::None;
}

#if defined(__SSE2__)
// Positions among bytes[at, at + 16) that may start a level word: the byte is, in either case, the
// first letter of one, and the byte before it (at >= 1) is no ASCII letter or digit. One bit per
// position. OR-ing 0x20 folds exactly the letters compared against, and maps A-Z onto a-z for
// the letter test.
unsigned wordStartMask(const uint8_t* bytes, size_t at) {
    const __m128i folded = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)), _mm_set1_epi8(0x20));
    __m128i first = _mm_cmpeq_epi8(folded, _mm_set1_epi8('t'));
    first = _mm_or_si128(first, _mm_cmpeq_epi8(folded, _mm_set1_epi8('d')));
    first = _mm_or_si128(first, _mm_cmpeq_epi8(folded, _mm_set1_epi8('i')));
    first = _mm_or_si128(first, _mm_cmpeq_epi8(folded, _mm_set1_epi8('w')));
    first = _mm_or_si128(first, _mm_cmpeq_epi8(folded, _mm_set1_epi8('e')));
    first = _mm_or_si128(first, _mm_cmpeq_epi8(folded, _mm_set1_epi8('f')));
    // Letters and digits of the previous bytes, tested as unsigned ranges by a signed compare
    // after a shift of the range's start to -128.
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - 1));
    const __m128i letter = _mm_cmplt_epi8(
        _mm_sub_epi8(_mm_or_si128(before, _mm_set1_epi8(0x20)), _mm_set1_epi8('a' + 128 - 256)),
        _mm_set1_epi8(-128 + 26));
    const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(before, _mm_set1_epi8('0' + 128 - 256)),
                                         _mm_set1_epi8(-128 + 10));
    const __m128i blocked = _mm_or_si128(letter, digit);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(blocked, first)));
}
#endif

}  // namespace

LogLevel detectLevel(std::string_view text) {
    const size_t width = std::min(text.size(), kLevelSearchWidth);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t at = 0;
#if defined(__SSE2__)
    // Fast path: find the positions that may start a word 16 at a time (most bytes before a
    // line's level word are digits and separators) and look closer only there. The first block
    // starts at 1, so that every block has a byte before it to test.
    if (width >= 17) {
        if (const LevelWord* word = wordAt(bytes, 0, width)) return word->level;
        for (at = 1; at + 16 <= width; at += 16) {
            for (unsigned mask = wordStartMask(bytes, at); mask != 0; mask &= mask - 1) {
                const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
                if (const LevelWord* word = wordAt(bytes, p, width)) return word->level;
            }
        }
        // The rest in one vector that ends at the width, without the positions already seen: a
        // line without a level word would else end in a byte-by-byte loop.
        if (at < width) {
            const size_t last = width - 16;
            for (unsigned mask = wordStartMask(bytes, last) & (~0u << (at - last)); mask != 0;
                 mask &= mask - 1) {
                const size_t p = last + static_cast<size_t>(__builtin_ctz(mask));
                if (const LevelWord* word = wordAt(bytes, p, width)) return word->level;
            }
        }
        return LogLevel::None;
    }
#endif
    // The plain path, for lines too short for a vector.
    return detectScalar(bytes, at, width);
}

}  // namespace ombrix
