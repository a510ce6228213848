#include "engine/diff/diff_budget.h"

namespace ombrix {
namespace {

// a + b, or the largest value when that overflows.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > DiffBudget::kUnlimited - b ? DiffBudget::kUnlimited : a + b;
}

uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    return b != 0 && a > DiffBudget::kUnlimited / b ? DiffBudget::kUnlimited : a * b;
}

// `value` scaled by numerator / denominator (denominator not 0), in floating point: the
// projection is a judgement, and a double keeps a product of two file sizes from overflowing.
uint64_t scaled(uint64_t value, uint64_t numerator, uint64_t denominator) {
    const double result = static_cast<double>(value) * static_cast<double>(numerator) /
                          static_cast<double>(denominator);
    return result >= 1.8e19 ? DiffBudget::kUnlimited : static_cast<uint64_t>(result);
}

}  // namespace

bool DiffBudget::admit(size_t side, const Progress& progress) {
    sides_[side] = progress;
    if (neededSoFar() > limitBytes_) exceeded_ = true;
    return !exceeded_;
}

uint64_t DiffBudget::neededSoFar() const {
    uint64_t needed = 0;
    for (const Progress& side : sides_) {
        needed = saturatingAdd(needed, side.textBytes);
        needed = saturatingAdd(needed, saturatingMultiply(side.lines, kBytesPerLine));
    }
    return needed;
}

DiffBudget::Progress DiffBudget::projected(size_t side) const {
    Progress whole = sides_[side];
    if (whole.bytesRead == 0 || whole.bytesRead >= whole.fileBytes) return whole;
    whole.textBytes = scaled(whole.textBytes, whole.fileBytes, whole.bytesRead);
    whole.lines = scaled(whole.lines, whole.fileBytes, whole.bytesRead);
    whole.bytesRead = whole.fileBytes;
    return whole;
}

}  // namespace ombrix
