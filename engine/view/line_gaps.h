// forEachGap: the runs of lines in a range that a match set does not hold. Pure; any thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/search/match_result.h"

namespace ombrix {

// Calls visit(first, last) for every maximal run of lines in [first, last] that the finalised
// `set` does not hold, in ascending order. Walks the set's entries inside the range, never the
// range's lines one by one, so a huge range costs what the set holds there.
template <typename Visit>
void forEachGap(const MatchResult& set, uint64_t first, uint64_t last, Visit visit) {
    if (last < first) return;
    uint64_t next = first;  // the first line not yet accounted for
    bool done = false;
    bool covered = false;  // the set holds everything from `next` to `last`
    auto held = [&](uint64_t from, uint64_t to) {
        if (from > last) {
            done = true;
            return;
        }
        if (from > next) visit(next, from - 1);
        if (to >= last) {
            done = covered = true;
            return;
        }
        next = std::max(next, to + 1);
    };
    if (set.isRangeForm()) {
        const auto& ranges = set.ranges();
        auto it = std::lower_bound(ranges.begin(), ranges.end(), first,
                                   [](const LineRange& r, uint64_t line) { return r.last < line; });
        for (; !done && it != ranges.end(); ++it) held(it->first, it->last);
    } else {
        const auto& lines = set.lines();
        auto it = std::lower_bound(lines.begin(), lines.end(), first);
        for (; !done && it != lines.end(); ++it) held(*it, *it);
    }
    if (!covered) visit(next, last);
}

}  // namespace ombrix
