// The comparison calls of the flat interface.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/line_diff.h"

// A comparison handle: one finished result, read-only from here on.
struct ox_diff {
    ombrix::DiffResult result;
};

namespace {

using ombrix::DiffEngine;
using ombrix::DiffLine;
using ombrix::guarded;

constexpr uint64_t kMiB = 1 << 20;
// Comparing needs about this many bytes of memory per byte of input.
constexpr uint64_t kMemoryPerInputByte = 10;
constexpr uint64_t kFallbackBudgetMB = 2048;

// The side `side` (0 left, anything else right) of row `row`; null past the last row.
const DiffLine* rowSide(const ox_diff* d, int32_t side, uint64_t row) {
    const std::vector<DiffLine>& lines = side == 0 ? d->result.left : d->result.right;
    return row < lines.size() ? &lines[row] : nullptr;
}

}  // namespace

extern "C" {

ox_diff* ox_diff_files(const char* left_path, const char* right_path) {
    if (!left_path || !right_path) return nullptr;
    // Reading two whole files may exhaust memory; that is a refusal, not a crash.
    return guarded<ox_diff*>(nullptr, [&]() -> ox_diff* {
        std::optional<DiffEngine::Lines> left = DiffEngine::readFileLines(left_path, nullptr);
        if (!left) return nullptr;
        std::optional<DiffEngine::Lines> right = DiffEngine::readFileLines(right_path, nullptr);
        if (!right) return nullptr;
        auto handle = std::make_unique<ox_diff>();
        handle->result =
            DiffEngine::diff(std::move(*left), std::move(*right), nullptr, ombrix::DiffOptions());
        return handle.release();
    });
}

uint64_t ox_diff_estimated_memory_mb(const char* left_path, const char* right_path) {
    if (!left_path || !right_path) return 0;
    return guarded<uint64_t>(0, [&]() -> uint64_t {
        const std::optional<uint64_t> left = DiffEngine::readableFileSize(left_path);
        const std::optional<uint64_t> right = DiffEngine::readableFileSize(right_path);
        if (!left || !right) return 0;
        // File sizes stay far below 2^60, so neither the sum nor the product can overflow in
        // 128 bits, and the quotient is clamped anyway.
        const unsigned __int128 bytes = static_cast<unsigned __int128>(*left) + *right;
        const unsigned __int128 mb = bytes * kMemoryPerInputByte / kMiB;
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::min<unsigned __int128>(
                                         mb, std::numeric_limits<uint64_t>::max())));
    });
}

uint64_t ox_diff_memory_budget_mb(void) {
    // Linux's stand-in for the machine's memory size: physical pages times the page size.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kFallbackBudgetMB;
    const uint64_t budget =
        static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / (4 * kMiB);
    return budget > 0 ? budget : kFallbackBudgetMB;
}

void ox_diff_destroy(ox_diff* d) {
    delete d;
}

uint64_t ox_diff_row_count(ox_diff* d) {
    return d ? std::max(d->result.left.size(), d->result.right.size()) : 0;
}

int32_t ox_diff_row(ox_diff* d, int32_t side, uint64_t row, uint64_t* line_no, char* buf,
                    size_t buf_len) {
    if (!d || !buf || buf_len == 0) return -1;
    const DiffLine* line = rowSide(d, side, row);
    if (!line) return -1;
    if (line_no) *line_no = side == 0 ? line->leftLineNo : line->rightLineNo;
    const size_t copied = std::min(line->text.size(), buf_len - 1);
    std::memcpy(buf, line->text.data(), copied);
    buf[copied] = '\0';
    return static_cast<int32_t>(line->type);
}

int32_t ox_diff_row_word_changes(ox_diff* d, int32_t side, uint64_t row, uint64_t* offsets,
                                 uint64_t* lengths, int32_t max) {
    if (!d || !offsets || !lengths || max <= 0) return 0;
    const DiffLine* line = rowSide(d, side, row);
    if (!line) return 0;
    const size_t count = std::min(line->wordChanges.size(), static_cast<size_t>(max));
    for (size_t i = 0; i < count; ++i) {
        offsets[i] = line->wordChanges[i].first;
        lengths[i] = line->wordChanges[i].second;
    }
    return static_cast<int32_t>(count);
}

uint64_t ox_diff_hunk_count(ox_diff* d) {
    return d ? d->result.hunks.size() : 0;
}

uint64_t ox_diff_hunk_start(ox_diff* d, int32_t i) {
    if (!d || i < 0 || static_cast<uint64_t>(i) >= d->result.hunks.size()) return 0;
    return d->result.hunks[i].startRow;
}

void ox_diff_stats(ox_diff* d, uint64_t* added, uint64_t* removed, uint64_t* modified) {
    if (!d) return;
    if (added) *added = d->result.added;
    if (removed) *removed = d->result.removed;
    if (modified) *modified = d->result.modified;
}

}  // extern "C"
