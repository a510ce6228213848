// LinearSpaceDiff: Myers' divide-and-conquer search for an edit script in linear space. Both ends
// of the problem search towards each other for the middle of a shortest script, which splits the
// problem in two, and so on down. It needs memory for two diagonal arrays only, whatever the edit
// distance, and finds a shortest script unless a search grows too costly: then it splits at the
// point that came furthest instead, so the script stays close to the shortest one while the time
// stays bounded.
// Works on lines already numbered by text (equal numbers, equal lines). Not thread-safe: one
// search per object, on one thread; the cancel token is the one thing another thread may touch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/util/cancellation_token.h"
#include "engine/util/uninitialized_allocator.h"

namespace ombrix {

class LinearSpaceDiff {
  public:
    // A search of a, b (at most 2^31 − 2 lines in all) whose middle searches give up after
    // `costLimit` steps each (0: the default, which grows with the size of the problem).
    LinearSpaceDiff(std::span<const uint32_t> a, std::span<const uint32_t> b,
                    int32_t costLimit = 0);

    // Sets changedA[i] for every line of a the script deletes and changedB[j] for every line of
    // b it inserts (the other entries are left as they are; both spans as long as a and b).
    // False when cancelled, with the marks half made.
    bool run(std::span<uint8_t> changedA, std::span<uint8_t> changedB,
             const CancellationTokenPtr& token);

    // The cost limit of a problem of this many lines in all.
    static int32_t defaultCostLimit(int64_t lines);

  private:
    struct Box {
        int32_t xBegin, xEnd, yBegin, yEnd;
    };
    struct Point {
        int32_t x, y;
    };

    // Sets `split` to a point on a short path from the box's start to its end (the box has no
    // common first or last line and is not empty on either side). False when cancelled.
    bool findSplit(const Box& box, Point& split, const CancellationTokenPtr& token);
    // Of the points the last passes reached on the diagonals in [low, high] (every other one),
    // forward and backward, the one that came furthest from where its search began.
    Point furthestPoint(const Box& box, int32_t forwardLow, int32_t forwardHigh,
                        int32_t backwardLow, int32_t backwardHigh) const;

    int32_t& forward(int32_t diagonal) { return forward_[diagonal + offset_]; }
    int32_t& backward(int32_t diagonal) { return backward_[diagonal + offset_]; }
    int32_t forward(int32_t diagonal) const { return forward_[diagonal + offset_]; }
    int32_t backward(int32_t diagonal) const { return backward_[diagonal + offset_]; }

    const std::span<const uint32_t> a_;
    const std::span<const uint32_t> b_;
    const int32_t costLimit_;
    // Furthest x reached on each diagonal k = x − y, forward from the box's start and backward
    // from its end; indexed by k + offset_.
    std::vector<int32_t, UninitializedAllocator<int32_t>> forward_;
    std::vector<int32_t, UninitializedAllocator<int32_t>> backward_;
    const int64_t offset_;
};

}  // namespace ombrix
