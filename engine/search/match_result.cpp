#include "engine/search/match_result.h"

#include <algorithm>

namespace ombrix {
namespace {

// Whether a run starting at nextFirst overlaps or directly follows a run ending at last, i.e.
// nextFirst <= last + 1, written so that last = kNone cannot overflow.
bool touches(uint64_t last, uint64_t nextFirst) {
    return nextFirst <= last || nextFirst - last == 1;
}

}  // namespace

void MatchResult::addMatch(uint64_t line) {
    if (!ranges_.empty()) {
        addToRanges(line);
        return;
    }
    lines_.push_back(line);
    if (lines_.size() > kListLimit) compress();
}

void MatchResult::addToRanges(uint64_t line) {
    if (!lines_.empty()) compress();
    if (ranges_.empty()) {
        ranges_.push_back({line, line});
        prefixCounts_.assign(1, 0);
        return;
    }
    LineRange& tail = ranges_.back();
    if (line <= tail.last) return;
    if (line - tail.last == 1) {
        // Extending the last range leaves every prefix count valid.
        tail.last = line;
        return;
    }
    const uint64_t before = prefixCounts_.back() + tail.length();
    reserveRanges(1);
    prefixCounts_.push_back(before);
    ranges_.push_back({line, line});
}

void MatchResult::addRange(uint64_t first, uint64_t last) {
    if (ranges_.empty()) {
        if (last - first < kLongRun) {
            for (uint64_t line = first;; ++line) {
                lines_.push_back(line);
                if (line == last) break;
            }
            if (lines_.size() > kListLimit) compress();
            return;
        }
        // A long run goes to range form at once, even into an empty set, so that a result in
        // which every line matches never holds one entry per line.
        compress();
    }
    appendRange(first, last);
}

void MatchResult::appendRange(uint64_t first, uint64_t last) {
    if (ranges_.empty()) {
        ranges_.push_back({first, last});
        prefixCounts_.assign(1, 0);
        return;
    }
    LineRange& tail = ranges_.back();
    // A run added out of order is left for finalize() to sort rather than merged into the tail,
    // which would lose the lines between the two.
    if (first >= tail.first && touches(tail.last, first)) {
        tail.last = std::max(tail.last, last);
        return;
    }
    const uint64_t before = prefixCounts_.back() + tail.length();
    reserveRanges(1);
    prefixCounts_.push_back(before);
    ranges_.push_back({first, last});
}

void MatchResult::compress() {
    if (lines_.empty()) return;
    if (!std::is_sorted(lines_.begin(), lines_.end())) std::sort(lines_.begin(), lines_.end());
    ranges_.clear();
    LineRange run{lines_.front(), lines_.front()};
    for (uint64_t line : lines_) {
        // Duplicates stay inside the current run so that the ranges never overlap.
        if (touches(run.last, line)) {
            run.last = std::max(run.last, line);
        } else {
            ranges_.push_back(run);
            run = {line, line};
        }
    }
    ranges_.push_back(run);
    lines_.clear();
    lines_.shrink_to_fit();
    rebuildPrefix();
}

void MatchResult::rebuildPrefix() {
    prefixCounts_.clear();
    if (ranges_.empty()) return;
    prefixCounts_.reserve(ranges_.size());
    uint64_t total = 0;
    for (const LineRange& r : ranges_) {
        prefixCounts_.push_back(total);
        total += r.length();
    }
}

void MatchResult::finalize() {
    if (ranges_.empty()) {
        if (!std::is_sorted(lines_.begin(), lines_.end())) std::sort(lines_.begin(), lines_.end());
        lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
    } else {
        // Fast path: ranges appended in order (a scan, a merge of chunks) are already sorted and
        // merged, and their prefix counts complete; one read confirms it. Else the full pass.
        if (prefixCounts_.size() == ranges_.size() && rangesNormalised()) return;
        auto byFirst = [](const LineRange& a, const LineRange& b) { return a.first < b.first; };
        if (!std::is_sorted(ranges_.begin(), ranges_.end(), byFirst)) {
            std::sort(ranges_.begin(), ranges_.end(), byFirst);
        }
        mergeAllRanges();
        return;
    }
    prefixCounts_.clear();
}

bool MatchResult::rangesNormalised() const {
    for (size_t i = 1; i < ranges_.size(); ++i) {
        if (touches(ranges_[i - 1].last, ranges_[i].first)) return false;
    }
    return true;
}

void MatchResult::mergeAllRanges() {
    if (ranges_.size() < 2) {
        rebuildPrefix();
        return;
    }
    size_t out = 0;
    for (size_t i = 1; i < ranges_.size(); ++i) {
        const LineRange r = ranges_[i];
        if (touches(ranges_[out].last, r.first)) {
            ranges_[out].last = std::max(ranges_[out].last, r.last);
        } else {
            ranges_[++out] = r;
        }
    }
    ranges_.resize(out + 1);
    rebuildPrefix();
}

void MatchResult::insertRangeSorted(uint64_t first, uint64_t last) {
    if (last < first) return;
    if (!ranges_.empty()) {
        insertIntoRanges(first, last);
    } else {
        insertIntoList(first, last);
    }
}

void MatchResult::insertIntoRanges(uint64_t first, uint64_t last) {
    const size_t i = firstRangeTouching(first);
    if (i == ranges_.size()) {
        ranges_.push_back({first, last});
    } else if (!touches(last, ranges_[i].first)) {
        ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(i), LineRange{first, last});
    } else {
        LineRange merged{std::min(first, ranges_[i].first), last};
        size_t end = i;
        while (end < ranges_.size() && touches(merged.last, ranges_[end].first)) {
            merged.last = std::max(merged.last, ranges_[end].last);
            ++end;
        }
        ranges_[i] = merged;
        ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(i + 1),
                      ranges_.begin() + static_cast<ptrdiff_t>(end));
    }
    rebuildPrefix();
}

void MatchResult::insertIntoList(uint64_t first, uint64_t last) {
    auto lo = std::lower_bound(lines_.begin(), lines_.end(), first);
    auto hi = std::upper_bound(lo, lines_.end(), last);
    const uint64_t inside = static_cast<uint64_t>(hi - lo);
    const uint64_t span = last - first;  // run length minus one; cannot overflow
    if (span >= kListLimit || lines_.size() - inside + span + 1 > kListLimit) {
        compress();
        ranges_.push_back({first, last});
        finalize();
        return;
    }
    const ptrdiff_t at = lo - lines_.begin();
    lines_.erase(lo, hi);
    lines_.insert(lines_.begin() + at, span + 1, 0);
    for (uint64_t k = 0; k <= span; ++k) lines_[static_cast<size_t>(at) + k] = first + k;
    prefixCounts_.clear();
}

void MatchResult::append(const MatchResult& other, uint64_t shift) {
    if (other.ranges_.empty()) {
        if (ranges_.empty() && lines_.size() + other.lines_.size() <= kListLimit) {
            lines_.reserve(lines_.size() + other.lines_.size());
            for (uint64_t line : other.lines_) lines_.push_back(line + shift);
        } else {
            for (uint64_t line : other.lines_) addMatch(line + shift);
        }
        return;
    }
    // A set that needed ranges makes this one hold ranges too.
    compress();
    reserveRanges(other.ranges_.size());
    for (const LineRange& r : other.ranges_) appendRange(r.first + shift, r.last + shift);
}

void MatchResult::appendSortedLines(const uint64_t* lines, size_t count) {
    if (count == 0) return;
    if (ranges_.empty() && lines_.size() + count <= kListLimit) {
        lines_.insert(lines_.end(), lines, lines + count);
        return;
    }
    compress();
    size_t runs = 1;
    for (size_t i = 1; i < count; ++i) runs += lines[i] - lines[i - 1] != 1;
    reserveRanges(runs);
    for (size_t i = 0; i < count;) {
        size_t j = i + 1;
        while (j < count && lines[j] - lines[j - 1] == 1) ++j;
        appendRange(lines[i], lines[j - 1]);
        i = j;
    }
}

void MatchResult::reserve(size_t entries) {
    if (!ranges_.empty()) {
        if (entries > ranges_.size()) reserveRanges(entries - ranges_.size());
    } else {
        // A list never holds more than kListLimit entries.
        lines_.reserve(std::min(entries, kListLimit));
    }
}

namespace {

// The capacity to grow a sequence to: doubling while small; once past 64 KiB, at least one
// large block of the allocator, so that a set on its way to millions of ranges takes its
// pages a huge page at a time rather than through ever larger small blocks.
template <typename T>
size_t grownCapacity(size_t capacity, size_t needed) {
    constexpr size_t kSmall = (64 << 10) / sizeof(T);
    constexpr size_t kLarge = LargeBlockAllocator<T>::kLargeBlock / sizeof(T);
    size_t grown = std::max(needed, 2 * capacity);
    if (grown > kSmall) grown = std::max(grown, kLarge);
    return grown;
}

}  // namespace

void MatchResult::reserveRanges(size_t more) {
    const size_t needed = ranges_.size() + more;
    if (ranges_.capacity() < needed) {
        ranges_.reserve(grownCapacity<LineRange>(ranges_.capacity(), needed));
    }
    if (prefixCounts_.capacity() < needed) {
        prefixCounts_.reserve(grownCapacity<uint64_t>(prefixCounts_.capacity(), needed));
    }
}

void MatchResult::dropFrom(uint64_t line) {
    if (ranges_.empty()) {
        lines_.erase(std::lower_bound(lines_.begin(), lines_.end(), line), lines_.end());
        return;
    }
    const size_t i = firstRangeEndingAtOrAfter(line);
    if (i == ranges_.size()) return;
    size_t keep = i;
    if (ranges_[i].first < line) {
        ranges_[i].last = line - 1;
        keep = i + 1;
    }
    ranges_.resize(keep);
    prefixCounts_.resize(keep);
}

void MatchResult::replaceSpan(uint64_t first, uint64_t end, const std::vector<uint64_t>& lines) {
    // The lines past the span (usually none) are set aside and appended again after it.
    MatchResult beyond;
    if (ranges_.empty()) {
        beyond.lines_.assign(std::lower_bound(lines_.begin(), lines_.end(), end), lines_.end());
    } else {
        for (size_t i = firstRangeEndingAtOrAfter(end); i < ranges_.size(); ++i) {
            beyond.appendRange(std::max(ranges_[i].first, end), ranges_[i].last);
        }
    }
    dropFrom(first);
    for (uint64_t line : lines) addMatch(line);
    append(beyond);
}

void MatchResult::clear() {
    lines_.clear();
    ranges_.clear();
    prefixCounts_.clear();
}

uint64_t MatchResult::count() const {
    if (ranges_.empty()) return lines_.size();
    return prefixCounts_.back() + ranges_.back().length();
}

uint64_t MatchResult::at(uint64_t index) const {
    if (ranges_.empty()) return index < lines_.size() ? lines_[index] : kNone;
    // The last range whose prefix count is <= index; prefixCounts_[0] is 0, so one exists.
    const auto it = std::upper_bound(prefixCounts_.begin(), prefixCounts_.end(), index) - 1;
    const size_t i = static_cast<size_t>(it - prefixCounts_.begin());
    const uint64_t offset = index - *it;
    return offset < ranges_[i].length() ? ranges_[i].first + offset : kNone;
}

int64_t MatchResult::indexOf(uint64_t line) const {
    if (ranges_.empty()) {
        const auto it = std::lower_bound(lines_.begin(), lines_.end(), line);
        if (it == lines_.end() || *it != line) return -1;
        return it - lines_.begin();
    }
    const size_t i = firstRangeEndingAtOrAfter(line);
    if (i == ranges_.size() || line < ranges_[i].first) return -1;
    return static_cast<int64_t>(prefixCounts_[i] + (line - ranges_[i].first));
}

bool MatchResult::contains(uint64_t line) const {
    if (ranges_.empty()) return std::binary_search(lines_.begin(), lines_.end(), line);
    const size_t i = firstRangeEndingAtOrAfter(line);
    return i < ranges_.size() && line >= ranges_[i].first;
}

size_t MatchResult::firstRangeEndingAtOrAfter(uint64_t line) const {
    const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), line,
                                     [](const LineRange& r, uint64_t l) { return r.last < l; });
    return static_cast<size_t>(it - ranges_.begin());
}

size_t MatchResult::firstRangeTouching(uint64_t first) const {
    const auto it =
        std::lower_bound(ranges_.begin(), ranges_.end(), first,
                         [](const LineRange& r, uint64_t f) { return !touches(r.last, f); });
    return static_cast<size_t>(it - ranges_.begin());
}

}  // namespace ombrix
