// MatchResult: a set of source line numbers (search hits, lines a filter keeps, lines a view
// shows), held as a sorted list while small and as inclusive ranges with prefix counts once large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/util/large_block_allocator.h"

namespace ombrix {

// An inclusive run of source line numbers; always first <= last.
struct LineRange {
    uint64_t first = 0;
    uint64_t last = 0;

    uint64_t length() const { return last - first + 1; }
    bool operator==(const LineRange&) const = default;
};

// A set of source line numbers with two forms: a sorted list of lines (8 bytes per line) while it
// holds at most kListLimit entries, and a list of disjoint ranges (24 bytes per run of consecutive
// lines, prefix counts included) once it grows past that.
//
// Producers add lines in ascending order and call finalize() after a batch; readers (count, at,
// indexOf, contains) require a finalised set. Thread rule: a plain value type with no lock of its
// own; its owner guards it, or builds a local set and publishes a copy.
class MatchResult {
  public:
    using LineList = std::vector<uint64_t, LargeBlockAllocator<uint64_t>>;
    using RangeList = std::vector<LineRange, LargeBlockAllocator<LineRange>>;

    static constexpr uint64_t kNone = ~uint64_t{0};
    // The list switches to ranges when it holds more than this many entries.
    static constexpr size_t kListLimit = 100000;
    // addRange() of a run longer than this (last - first >= kLongRun) goes to range form at once.
    static constexpr uint64_t kLongRun = 10000;

    // Appends one line; callers add in ascending order.
    void addMatch(uint64_t line);
    // The range-form case of addMatch(): extends the last range or starts a new one; a line at or
    // below the last range's end is ignored (range form is append-only). A non-empty list is
    // compressed first.
    void addToRanges(uint64_t line);
    // Appends the inclusive run first..last (first <= last), merging it into a touching last range.
    // A long run never expands into one list entry per line.
    void addRange(uint64_t first, uint64_t last);
    // Switches a non-empty list to range form.
    void compress();
    // Recomputes the prefix counts from the ranges.
    void rebuildPrefix();
    // Sorts and normalises the set after a batch of additions (dedups the list, sorts and merges
    // the ranges) and rebuilds the prefix counts.
    void finalize();
    // Merges overlapping or touching ranges of a range list sorted by first; rebuilds the prefix
    // counts.
    void mergeAllRanges();
    // Adds first..last to a finalised set at its sorted place, keeping it finalised. Nothing when
    // last < first.
    void insertRangeSorted(uint64_t first, uint64_t last);
    // Appends every line of a finalised set, raised by `shift`, after the lines held so far
    // (which must all lie below them): a parallel scan merging a chunk, an extension adding the
    // lines it found.
    void append(const MatchResult& other, uint64_t shift = 0);
    // Appends `count` strictly ascending lines, all above the lines held so far, in one step: a
    // batch that would take the list past kListLimit goes to range form as runs, without
    // passing through the list.
    void appendSortedLines(const uint64_t* lines, size_t count);
    // Drops every line at or after `line` from a finalised set; the set stays finalised.
    void dropFrom(uint64_t line);
    // Makes the lines of a finalised set in [first, end) exactly `lines` (strictly ascending,
    // all in that span), keeping every line outside it; the set stays finalised. For lines that
    // were tested again.
    void replaceSpan(uint64_t first, uint64_t end, const std::vector<uint64_t>& lines);
    // Empties the set; it is then in list form. Keeps the storage for the next filling.
    void clear();
    // Makes room for `entries` entries of the current form (ranges in range form, lines in list
    // form, at most kListLimit of them), like std::vector::reserve.
    void reserve(size_t entries);

    // The line with the 0-based ordinal index, or kNone when index >= count().
    uint64_t at(uint64_t index) const;
    // The 0-based ordinal of line in the set, or -1.
    int64_t indexOf(uint64_t line) const;
    bool contains(uint64_t line) const;
    // The number of lines in the set.
    uint64_t count() const;
    bool empty() const { return lines_.empty() && ranges_.empty(); }

    bool isRangeForm() const { return !ranges_.empty(); }
    const LineList& lines() const { return lines_; }
    const RangeList& ranges() const { return ranges_; }
    const LineList& prefixCounts() const { return prefixCounts_; }

  private:
    // The index of the first range whose last >= line, or ranges_.size().
    size_t firstRangeEndingAtOrAfter(uint64_t line) const;
    // The index of the first range that overlaps or touches a run starting at first.
    size_t firstRangeTouching(uint64_t first) const;
    void appendRange(uint64_t first, uint64_t last);
    // Whether the ranges are sorted, disjoint and non-touching, as finalize() leaves them.
    bool rangesNormalised() const;
    // Makes room for `more` ranges (and their prefix counts), growing geometrically.
    void reserveRanges(size_t more);
    void insertIntoRanges(uint64_t first, uint64_t last);
    void insertIntoList(uint64_t first, uint64_t last);

    LineList lines_;
    RangeList ranges_;
    // Entry i = number of lines in ranges_[0..i-1]. Every operation that changes ranges_ keeps
    // it complete, so range-form reads are logarithmic and count() is constant; empty in list
    // form.
    LineList prefixCounts_;
};

}  // namespace ombrix
