/*
 * Hashes the place and kind of each CR and LF in a stretch, then later reads the same stretch
 * again and compares. Both passes go through the same hashing, so equal line ends give equal
 * values.
 */
#include "engine/file/line_end_digest.h"

#include <vector>

#include "engine/file/line_terminators.h"
#include "engine/file/mmap_reader.h"

namespace ombrix {
namespace {

void mix(uint64_t& hash, uint64_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
}

}  // namespace

LineEndDigest LineEndDigest::of(uint64_t begin, const uint8_t* bytes, size_t length,
                                size_t available, TextEncoding encoding) {
    const size_t unit = codeUnitSize(encoding);
    // A trailing partial unit is left out, so the returned end may lie before begin plus the
    // length given.
    length -= length % unit;
    uint64_t hash = 0;
    for (size_t at = 0; at < length;) {
        const uint8_t* found = terminators::findLineEnd(bytes + at, length - at, encoding);
        if (!found) break;
        const size_t i = static_cast<size_t>(found - bytes);
        // Places count from the stretch's start: in UTF-8 "a\r\n" the CR at 1 mixes in 3, the LF
        // at 2 mixes in 4.
        mix(hash, 2 * i + (codeUnitAt(found, encoding) == kCarriageReturn ? 1 : 0));
        at = i + unit;
    }
    if (length > 0 && codeUnitAt(bytes + length - unit, encoding) == kCarriageReturn) {
        // 1: CR LF, 2: a lone CR, 3: a CR that is the file's last unit.
        uint64_t follower = 3;
        if (available >= length + unit) {
            follower = codeUnitAt(bytes + length, encoding) == kLineFeed ? 1 : 2;
        }
        mix(hash, follower << 62);
    }
    return {begin, begin + length, hash};
}

std::optional<LineEndDigest> LineEndDigest::read(MMapReader& reader, uint64_t begin, uint64_t end) {
    if (end <= begin) return LineEndDigest{begin, begin, 0};
    std::vector<uint8_t> bytes(end - begin + reader.unitSize());
    const uint64_t got = reader.readFromFile(begin, bytes.data(), bytes.size());
    // Only the extra unit may be missing, as at the file's end; of() then takes a final CR as case
    // 3.
    if (got < end - begin) return std::nullopt;
    return of(begin, bytes.data(), end - begin, got, reader.encoding());
}

bool LineEndDigest::matches(MMapReader& reader) const {
    if (empty()) return true;
    const auto now = read(reader, begin, end);
    return now && *now == *this;
}

}  // namespace ombrix
