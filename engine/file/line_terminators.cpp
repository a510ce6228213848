#include "engine/file/line_terminators.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrix::terminators {
namespace {

constexpr size_t kStride = 64;
constexpr size_t kPrefetchAhead = 1024;

// Bit i set when byte i of the 64 bytes at p equals c.
inline uint64_t byteMask(const uint8_t* p, uint8_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
        mask |= static_cast<uint64_t>(bits) << (16 * part);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (size_t i = 0; i < kStride; ++i) mask |= static_cast<uint64_t>(p[i] == c) << i;
    return mask;
#endif
}

// Terminator bits of `valid` bytes at p (a full stride, or a zero-padded tail): bit i set when the
// line after a terminator starts at i + 1. `nextIsLineFeedOrEnd` describes the byte after them.
inline uint64_t terminatorMask(const uint8_t* p, size_t valid, bool nextIsLineFeedOrEnd) {
    const uint64_t keep = valid >= kStride ? ~0ull : (1ull << valid) - 1;
    const uint64_t lf = byteMask(p, '\n') & keep;
    const uint64_t cr = byteMask(p, '\r') & keep;
    if (cr == 0) return lf;  // fast path: LF-only text never needs the look-ahead
    const uint64_t lastBit = 1ull << (valid - 1);
    const uint64_t crBeforeLf = (lf >> 1) | (nextIsLineFeedOrEnd ? lastBit : 0);
    return lf | (cr & ~crBeforeLf);
}

// Position of the n-th (1-based) set bit of mask; the caller guarantees it exists.
inline int nthSetBit(uint64_t mask, uint64_t n) {
    while (--n) mask &= mask - 1;
    return __builtin_ctzll(mask);
}

// Walks a UTF-8 range stride by stride; stops after `lines` terminators when `lines` is not null.
// Returns bytes consumed; *total receives the terminators counted.
inline __attribute__((always_inline)) size_t walkBytes(const uint8_t* data, size_t length,
                                                       Follow after, uint64_t* lines,
                                                       uint64_t* total) {
    const bool endFollows = after == Follow::LineFeedOrEnd;
    uint64_t found = 0;
    for (size_t at = 0; at < length; at += kStride) {
        // Mapped file pages defeat the hardware prefetcher at every page edge; asking ahead
        // costs about a tenth less CPU.
        if (at + kPrefetchAhead < length) __builtin_prefetch(data + at + kPrefetchAhead);
        const size_t valid = length - at < kStride ? length - at : kStride;
        uint64_t mask;
        if (valid == kStride) {
            const bool next = at + kStride < length ? data[at + kStride] == '\n' : endFollows;
            mask = terminatorMask(data + at, kStride, next);
        } else {
            uint8_t tail[kStride] = {};
            std::memcpy(tail, data + at, valid);
            mask = terminatorMask(tail, valid, endFollows);
        }
        const uint64_t here = static_cast<uint64_t>(__builtin_popcountll(mask));
        if (lines && found + here >= *lines) {
            const size_t end = at + nthSetBit(mask, *lines - found) + 1;
            *total = *lines;
            return end;
        }
        found += here;
    }
    *total = found;
    return length;
}

// The UTF-16 counterpart, unit by unit: such files are rare and never the bulk of a workload.
size_t walkUnits(const uint8_t* data, size_t length, TextEncoding encoding, Follow after,
                 uint64_t* lines, uint64_t* total) {
    const size_t units = length / 2;
    uint64_t found = 0;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit = codeUnitAt(data + 2 * i, encoding);
        bool terminator = unit == kLineFeed;
        if (unit == kCarriageReturn) {
            const bool lfFollows = i + 1 < units
                                       ? codeUnitAt(data + 2 * i + 2, encoding) == kLineFeed
                                       : after == Follow::LineFeedOrEnd;
            terminator = !lfFollows;
        }
        if (!terminator) continue;
        ++found;
        if (lines && found == *lines) {
            *total = found;
            return 2 * i + 2;
        }
    }
    *total = found;
    return 2 * units;
}

#if defined(__x86_64__)
// The same walk compiled for CPUs with a popcount instruction: without it, every 64 bytes cost a
// library call. Chosen at run time, as the baseline x86-64 target lacks the instruction (and an
// ifunc resolver would run before the sanitizers' runtimes are ready).
__attribute__((target("popcnt"))) size_t walkBytesPopcnt(const uint8_t* data, size_t length,
                                                         Follow after, uint64_t* lines,
                                                         uint64_t* total) {
    return walkBytes(data, length, after, lines, total);
}
#endif

size_t walk(const uint8_t* data, size_t length, TextEncoding encoding, Follow after,
            uint64_t* lines, uint64_t* total) {
    if (encoding == TextEncoding::UTF8) {
#if defined(__x86_64__)
        static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
        if (hasPopcnt) return walkBytesPopcnt(data, length, after, lines, total);
#endif
        return walkBytes(data, length, after, lines, total);
    }
    return walkUnits(data, length, encoding, after, lines, total);
}

}  // namespace

const uint8_t* findLineEnd(const uint8_t* data, size_t length, TextEncoding encoding) {
    if (encoding == TextEncoding::UTF8) {
        // Fast path: LF is by far the most common terminator, so find it with one byte search and
        // look for a CR only in the bytes before it.
        const auto* lf = static_cast<const uint8_t*>(std::memchr(data, '\n', length));
        const size_t before = lf ? static_cast<size_t>(lf - data) : length;
        const auto* cr = static_cast<const uint8_t*>(std::memchr(data, '\r', before));
        return cr ? cr : lf;
    }
    for (size_t i = 0; i + 1 < length; i += 2) {
        const uint16_t unit = codeUnitAt(data + i, encoding);
        if (unit == kLineFeed || unit == kCarriageReturn) return data + i;
    }
    return nullptr;
}

size_t rewriteAsLineFeeds(char* data, size_t length) {
    if (length == 0) return 0;
    // Fast path: most logs hold no CR at all, and one byte search proves it.
    char* const first = static_cast<char*>(std::memchr(data, '\r', length));
    if (!first) return length;
    const char* const end = data + length;
    char* out = first;
    const char* in = first;
    while (in < end) {
        // `in` is at a CR. A CR LF pair drops its CR; a lone CR is written as an LF (`out` never
        // runs ahead of `in`, so nothing unread is overwritten).
        if (in + 1 < end && in[1] == '\n') {
            ++in;
        } else {
            *out++ = '\n';
            ++in;
        }
        const auto* cr = static_cast<const char*>(std::memchr(in, '\r', end - in));
        const char* const next = cr ? cr : end;
        if (out != in) std::memmove(out, in, next - in);
        out += next - in;
        in = next;
    }
    return static_cast<size_t>(out - data);
}

uint64_t count(const uint8_t* data, size_t length, TextEncoding encoding, Follow after) {
    uint64_t total = 0;
    walk(data, length, encoding, after, nullptr, &total);
    return total;
}

size_t skip(const uint8_t* data, size_t length, TextEncoding encoding, Follow after,
            uint64_t& lines) {
    if (lines == 0) return 0;
    uint64_t found = 0;
    const size_t consumed = walk(data, length, encoding, after, &lines, &found);
    lines -= found;
    return consumed;
}

}  // namespace ombrix::terminators
