/*
 * Searches a buffer for one byte string by testing two of its bytes first and comparing the whole
 * needle where both agree. The constructor ranks the needle's bytes by a rough frequency score and
 * fixes the two probe positions, bytes and masks that the three search loops share. find() settles
 * the empty and too-short cases, then runs one vector loop, which moves `from` forward by
 * reference, and the scalar loop takes over from there for the remaining starts.
 */
#include "engine/search/literal_finder.h"

#include <cstring>

#include "engine/search/ascii_fold.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define OMBRIX_X86 1
#endif

namespace ombrix {
namespace {

// How common a byte is in log text, lower = rarer: spaces, lower-case letters, digits and the
// usual separators are common; capitals, other punctuation and non-ASCII bytes are rare.
int commonness(uint8_t b, bool fold) {
    static constexpr std::string_view kLettersByFrequency = "etaoinsrhldcumfpgwybvkxjqz";
    if (fold) b = kLower[b];
    if (b == ' ') return 100;
    if (b >= 'a' && b <= 'z') {
        // Each place down the frequency order costs 2: e scores 90 and z, at index 25, scores 40,
        // so the rarest letters rank below digits and separators.
        return 90 - static_cast<int>(kLettersByFrequency.find(static_cast<char>(b))) * 2;
    }
    if (b >= '0' && b <= '9') return 60;
    if (b == ':' || b == '-' || b == '.' || b == '/' || b == '=' || b == '_' || b == ',') return 50;
    if (b >= 'A' && b <= 'Z') return 30;
    if (b < 0x80) return 20;
    return 10;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string_view needle, bool foldCase)
    : needle_(foldCase ? foldAscii(needle) : std::string(needle)), fold_(foldCase) {
#if OMBRIX_X86
    avx2_ = __builtin_cpu_supports("avx2");
#else
    avx2_ = false;
#endif
    // The probe setup below would wrap on size() - 1; find() answers for an empty needle before
    // any probe is used.
    if (needle_.empty()) return;
    // The rarest byte, then the rarest at another position (the same one for a single byte).
    auto rank = [&](size_t i) { return commonness(static_cast<uint8_t>(needle_[i]), fold_); };
    for (size_t i = 1; i < needle_.size(); ++i) {
        if (rank(i) < rank(probe1_)) probe1_ = i;
    }
    // Starts at a position other than probe1_ whenever there is one. For "error:", probe1_ is 5
    // (the colon, 50), and probe2_ moves from 0 (e, 90) to 1 (r, 76); the later r's tie and do not
    // replace it.
    probe2_ = probe1_ == 0 ? needle_.size() - 1 : 0;
    for (size_t i = 0; i < needle_.size(); ++i) {
        if (i != probe1_ && rank(i) < rank(probe2_)) probe2_ = i;
    }
    auto probe = [&](size_t i, uint8_t& byte, uint8_t& mask) {
        byte = static_cast<uint8_t>(needle_[i]);
        // Other bytes need a zero mask: '_' (0x5F) or 0x20 gives 0x7F, which would never equal the
        // needle's byte.
        mask = fold_ && isAsciiLetter(byte) ? 0x20 : 0;
    };
    probe(probe1_, byte1_, mask1_);
    probe(probe2_, byte2_, mask2_);
}

// Needs needle_.size() readable bytes at p, which holds for starts up to `last`.
bool LiteralFinder::matchesAt(const uint8_t* p) const {
    const auto* n = reinterpret_cast<const uint8_t*>(needle_.data());
    if (!fold_) return std::memcmp(p, n, needle_.size()) == 0;
    for (size_t i = 0; i < needle_.size(); ++i) {
        if (kLower[p[i]] != n[i]) return false;
    }
    return true;
}

size_t LiteralFinder::find(const uint8_t* data, size_t length, size_t from) const {
    const size_t n = needle_.size();
    if (n == 0) return from <= length ? from : npos;
    // The length test comes first so that length - n cannot wrap.
    if (length < n || from > length - n) return npos;
    const size_t last = length - n;  // the last possible start
#if OMBRIX_X86
    const size_t hit = avx2_ ? findAvx2(data, last, from) : findSse2(data, last, from);
    if (hit != npos) return hit;
#endif
    return findScalar(data, last, from);
}

size_t LiteralFinder::findScalar(const uint8_t* data, size_t last, size_t from) const {
    for (size_t i = from; i <= last; ++i) {
        if ((data[i + probe1_] | mask1_) == byte1_ && (data[i + probe2_] | mask2_) == byte2_ &&
            matchesAt(data + i)) {
            return i;
        }
    }
    return npos;
}

#if OMBRIX_X86
// Vector steps cover starts [from, from + 16) while from + 15 <= last, so that every probe load
// stays inside the buffer; `from` is left at the first start not yet covered.
size_t LiteralFinder::findSse2(const uint8_t* data, size_t last, size_t& from) const {
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(byte1_));
    const __m128i m1 = _mm_set1_epi8(static_cast<char>(mask1_));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(byte2_));
    const __m128i m2 = _mm_set1_epi8(static_cast<char>(mask2_));
    // With last = 40 and from = 0, steps run at 0 and 16, and starts 32 to 40 are left to
    // findScalar().
    for (; from + 15 <= last; from += 16) {
        const auto* p1 = reinterpret_cast<const __m128i*>(data + from + probe1_);
        const auto* p2 = reinterpret_cast<const __m128i*>(data + from + probe2_);
        const __m128i eq1 = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(p1), m1), b1);
        const __m128i eq2 = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(p2), m2), b2);
        // Bit k stands for start from + k; taking the lowest set bit first returns the earliest
        // occurrence.
        for (uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(eq1, eq2)));
             bits != 0; bits &= bits - 1) {
            const size_t start = from + static_cast<size_t>(__builtin_ctz(bits));
            if (matchesAt(data + start)) return start;
        }
    }
    return npos;
}

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// when avx2_ is set.
__attribute__((target("avx2"))) size_t LiteralFinder::findAvx2(const uint8_t* data, size_t last,
                                                               size_t& from) const {
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(byte1_));
    const __m256i m1 = _mm256_set1_epi8(static_cast<char>(mask1_));
    const __m256i b2 = _mm256_set1_epi8(static_cast<char>(byte2_));
    const __m256i m2 = _mm256_set1_epi8(static_cast<char>(mask2_));
    for (; from + 31 <= last; from += 32) {
        const auto* p1 = reinterpret_cast<const __m256i*>(data + from + probe1_);
        const auto* p2 = reinterpret_cast<const __m256i*>(data + from + probe2_);
        const __m256i eq1 = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(p1), m1), b1);
        const __m256i eq2 = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(p2), m2), b2);
        for (uint32_t bits =
                 static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(eq1, eq2)));
             bits != 0; bits &= bits - 1) {
            const size_t start = from + static_cast<size_t>(__builtin_ctz(bits));
            if (matchesAt(data + start)) return start;
        }
    }
    return npos;
}
#endif

}  // namespace ombrix
