#include "engine/diff/linear_space_diff.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {
namespace {

// Diagonals no path of the current cost reaches (see findSplit).
constexpr int32_t kUnreachedForward = -1;
constexpr int32_t kUnreachedBackward = std::numeric_limits<int32_t>::max();
// Below this many passes a middle search is never cut short.
constexpr int32_t kMinCostLimit = 256;

bool isCancelled(const CancellationTokenPtr& token) {
    return token && token->isCancelled();
}

void mark(std::span<uint8_t> changed, int32_t begin, int32_t end) {
    std::fill(changed.begin() + begin, changed.begin() + end, uint8_t{1});
}

}  // namespace

LinearSpaceDiff::LinearSpaceDiff(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                 int32_t costLimit)
    : a_(a),
      b_(b),
      costLimit_(costLimit > 0 ? costLimit
                               : defaultCostLimit(static_cast<int64_t>(a.size() + b.size()))),
      forward_(a.size() + b.size() + 3),
      backward_(a.size() + b.size() + 3),
      offset_(static_cast<int64_t>(b.size()) + 1) {}

int32_t LinearSpaceDiff::defaultCostLimit(int64_t lines) {
    // A middle search costs about the square of its passes, and a costly problem is split about
    // lines / limit times, so the work stays near lines × limit.
    return std::max<int32_t>(kMinCostLimit,
                             static_cast<int32_t>(std::sqrt(static_cast<double>(lines))));
}

bool LinearSpaceDiff::run(std::span<uint8_t> changedA, std::span<uint8_t> changedB,
                          const CancellationTokenPtr& token) {
    std::vector<Box> pending{
        {0, static_cast<int32_t>(a_.size()), 0, static_cast<int32_t>(b_.size())}};
    while (!pending.empty()) {
        if (isCancelled(token)) return false;
        Box box = pending.back();
        pending.pop_back();
        while (box.xBegin < box.xEnd && box.yBegin < box.yEnd && a_[box.xBegin] == b_[box.yBegin]) {
            ++box.xBegin, ++box.yBegin;
        }
        while (box.xBegin < box.xEnd && box.yBegin < box.yEnd &&
               a_[box.xEnd - 1] == b_[box.yEnd - 1]) {
            --box.xEnd, --box.yEnd;
        }
        if (box.xBegin == box.xEnd || box.yBegin == box.yEnd) {
            mark(changedA, box.xBegin, box.xEnd);
            mark(changedB, box.yBegin, box.yEnd);
            continue;
        }
        Point split{};
        if (!findSplit(box, split, token)) return false;
        const bool atStart = split.x == box.xBegin && split.y == box.yBegin;
        const bool atEnd = split.x == box.xEnd && split.y == box.yEnd;
        if (atStart || atEnd) {
            // No way forward was found: the last resort is to replace the box whole, which is a
            // valid script, only not a short one.
            mark(changedA, box.xBegin, box.xEnd);
            mark(changedB, box.yBegin, box.yEnd);
            continue;
        }
        pending.push_back({split.x, box.xEnd, split.y, box.yEnd});
        pending.push_back({box.xBegin, split.x, box.yBegin, split.y});
    }
    return true;
}

// Pass d of the forward search extends, on every other diagonal, the furthest path of cost d − 1
// on a neighbouring diagonal by one deletion (from k − 1) or one insertion (from k + 1) and then
// along the lines that agree; the backward search does the same from the box's end. Once the two
// overlap on a diagonal, that diagonal holds a point of a shortest path: the cost from the start
// only grows along a diagonal and the cost to the end only shrinks, so every point between the
// backward and the forward one is reached at the sum of both costs.
//
// A move that would leave the box is not made: a path that reached the right edge can only go
// down along it, and reaching a diagonal beyond it some other way costs more than that. Such a
// diagonal is marked unreached for the pass and never taken for an overlap.
bool LinearSpaceDiff::findSplit(const Box& box, Point& split, const CancellationTokenPtr& token) {
    const auto [xBegin, xEnd, yBegin, yEnd] = box;
    const int32_t forwardMid = xBegin - yBegin;
    const int32_t backwardMid = xEnd - yEnd;
    const int32_t lowest = xBegin - yEnd;
    const int32_t highest = xEnd - yBegin;
    const bool odd = ((backwardMid - forwardMid) & 1) != 0;
    forward(forwardMid) = xBegin;
    backward(backwardMid) = xEnd;
    int32_t fLow = forwardMid, fHigh = forwardMid;
    int32_t bLow = backwardMid, bHigh = backwardMid;
    for (int32_t cost = 1;; ++cost) {
        if ((cost & 255) == 0 && isCancelled(token)) return false;

        const int32_t fPrevLow = fLow, fPrevHigh = fHigh;
        fLow = fLow > lowest ? fLow - 1 : fLow + 1;
        fHigh = fHigh < highest ? fHigh + 1 : fHigh - 1;
        for (int32_t k = fLow; k <= fHigh; k += 2) {
            int32_t x = kUnreachedForward;
            if (k - 1 >= fPrevLow) {
                const int32_t from = forward(k - 1);
                if (from != kUnreachedForward && from < xEnd) x = from + 1;
            }
            if (k + 1 <= fPrevHigh) {
                const int32_t from = forward(k + 1);
                if (from != kUnreachedForward && from - (k + 1) < yEnd) x = std::max(x, from);
            }
            if (x != kUnreachedForward) {
                int32_t y = x - k;
                while (x < xEnd && y < yEnd && a_[x] == b_[y]) ++x, ++y;
                if (odd && k >= bLow && k <= bHigh && backward(k) != kUnreachedBackward &&
                    x >= backward(k)) {
                    split = {x, y};
                    return true;
                }
            }
            forward(k) = x;
        }

        const int32_t bPrevLow = bLow, bPrevHigh = bHigh;
        bLow = bLow > lowest ? bLow - 1 : bLow + 1;
        bHigh = bHigh < highest ? bHigh + 1 : bHigh - 1;
        for (int32_t k = bLow; k <= bHigh; k += 2) {
            int32_t x = kUnreachedBackward;
            if (k + 1 <= bPrevHigh) {
                const int32_t from = backward(k + 1);
                if (from != kUnreachedBackward && from > xBegin) x = from - 1;
            }
            if (k - 1 >= bPrevLow) {
                const int32_t from = backward(k - 1);
                if (from != kUnreachedBackward && from - (k - 1) > yBegin) x = std::min(x, from);
            }
            if (x != kUnreachedBackward) {
                int32_t y = x - k;
                while (x > xBegin && y > yBegin && a_[x - 1] == b_[y - 1]) --x, --y;
                if (!odd && k >= fLow && k <= fHigh && forward(k) != kUnreachedForward &&
                    forward(k) >= x) {
                    split = {x, y};
                    return true;
                }
            }
            backward(k) = x;
        }

        if (cost >= costLimit_) {
            split = furthestPoint(box, fLow, fHigh, bLow, bHigh);
            return true;
        }
    }
}

LinearSpaceDiff::Point LinearSpaceDiff::furthestPoint(const Box& box, int32_t forwardLow,
                                                      int32_t forwardHigh, int32_t backwardLow,
                                                      int32_t backwardHigh) const {
    // Progress is measured in x + y, the steps of a path, from where each search began.
    Point best{box.xBegin, box.yBegin};
    int64_t bestProgress = -1;
    for (int32_t k = forwardLow; k <= forwardHigh; k += 2) {
        const int32_t x = forward(k);
        if (x == kUnreachedForward) continue;
        const int64_t progress = int64_t{2} * x - k - (int64_t{box.xBegin} + box.yBegin);
        if (progress > bestProgress) bestProgress = progress, best = {x, x - k};
    }
    for (int32_t k = backwardLow; k <= backwardHigh; k += 2) {
        const int32_t x = backward(k);
        if (x == kUnreachedBackward) continue;
        const int64_t progress = int64_t{box.xEnd} + box.yEnd - (int64_t{2} * x - k);
        if (progress > bestProgress) bestProgress = progress, best = {x, x - k};
    }
    return best;
}

}  // namespace ombrix
