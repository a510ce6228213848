// The comparison calls of the flat interface.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/diff/line_diff.h"
#include "engine/file/mmap_reader.h"

// A comparison handle: one finished result, read-only from here on.
struct ox_diff {
    ombrix::DiffResult result;
};

namespace {

using ombrix::DiffBudget;
using ombrix::DiffEngine;
using ombrix::DiffLine;
using ombrix::DiffResult;
using ombrix::DiffSide;
using ombrix::DiffText;
using ombrix::guarded;

constexpr uint64_t kMiB = 1 << 20;
// A byte-order mark in UTF-8, as it begins the text of a file that has one, in every encoding.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr uint64_t kFallbackBudgetMB = 2048;

DiffSide sideOf(int32_t side) {
    return side == 0 ? DiffSide::Left : DiffSide::Right;
}

// What is handed out of a line: its first kMaxLineLength bytes, ending on a whole UTF-8
// character when the cut falls inside one.
std::string_view shownText(std::string_view text) {
    if (text.size() <= ombrix::kMaxLineLength) return text;
    size_t end = ombrix::kMaxLineLength;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) {
        --end;
    }
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = ombrix::kMaxLineLength;
    return text.substr(0, end);
}

}  // namespace

extern "C" {

ox_diff* ox_diff_files(const char* left_path, const char* right_path) {
    return ox_diff_files_within(left_path, right_path, std::numeric_limits<uint64_t>::max(),
                                nullptr);
}

ox_diff* ox_diff_files_within(const char* left_path, const char* right_path, uint64_t budget_mb,
                              uint64_t* needed_mb) {
    if (needed_mb) *needed_mb = 0;
    if (!left_path || !right_path) return nullptr;
    // Reading two whole files may exhaust memory; that is a refusal, not a crash.
    return guarded<ox_diff*>(nullptr, [&]() -> ox_diff* {
        // Whole MiB, as the estimate counts: a comparison passes the budget once it needs the
        // next MiB.
        const uint64_t budgetBytes = budget_mb >= DiffBudget::kUnlimited / kMiB - 1
                                         ? DiffBudget::kUnlimited
                                         : (budget_mb + 1) * kMiB - 1;
        DiffEngine::FilePair files =
            DiffEngine::readFilesWithin(left_path, right_path, budgetBytes, nullptr);
        if (files.neededBytes > 0) {
            // Past budgetBytes, so at least budget_mb + 1 whole MiB.
            if (needed_mb) *needed_mb = files.neededBytes / kMiB;
            return nullptr;
        }
        if (!files.left || !files.right) return nullptr;
        // Positions are 32-bit: more lines than that are refused, not compared wrongly.
        if (files.left->lineCount() + files.right->lineCount() > DiffText::kMaxLines) {
            return nullptr;
        }
        auto handle = std::make_unique<ox_diff>();
        handle->result = DiffEngine::diffTexts(std::move(*files.left), std::move(*files.right),
                                               nullptr, ombrix::DiffOptions());
        return handle.release();
    });
}

uint64_t ox_diff_estimated_memory_mb(const char* left_path, const char* right_path) {
    if (!left_path || !right_path) return 0;
    return guarded<uint64_t>(0, [&]() -> uint64_t {
        const std::optional<uint64_t> bytes = DiffEngine::estimatedMemory(left_path, right_path);
        if (!bytes) return 0;
        return std::max<uint64_t>(1, *bytes / kMiB);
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
    return d ? d->result.rowCount() : 0;
}

int32_t ox_diff_row(ox_diff* d, int32_t side, uint64_t row, uint64_t* line_no, char* buf,
                    size_t buf_len) {
    if (!d || !buf || buf_len == 0 || row >= d->result.rowCount()) return -1;
    const DiffResult::RowSide shown = d->result.rowSide(sideOf(side), row);
    if (line_no) *line_no = shown.lineNo;
    ombrix::copyText(shownText(shown.text), buf, buf_len);
    return static_cast<int32_t>(shown.type);
}

int32_t ox_diff_row_word_changes(ox_diff* d, int32_t side, uint64_t row, uint64_t* offsets,
                                 uint64_t* lengths, int32_t max) {
    if (!d || !offsets || !lengths || max <= 0 || row >= d->result.rowCount()) return 0;
    return guarded<int32_t>(0, [&]() -> int32_t {
        const uint64_t shown = shownText(d->result.rowSide(sideOf(side), row).text).size();
        int32_t count = 0;
        for (const auto& [offset, length] : d->result.wordChanges(sideOf(side), row)) {
            if (count == max) break;
            // A change past the part handed out has nothing there to point at.
            if (offset >= shown) continue;
            offsets[count] = offset;
            lengths[count] = std::min(length, shown - offset);
            ++count;
        }
        return count;
    });
}

uint64_t ox_diff_hunk_count(ox_diff* d) {
    return d ? d->result.hunks.size() : 0;
}

uint64_t ox_diff_hunk_start(ox_diff* d, int32_t i) {
    if (!d || i < 0 || static_cast<uint64_t>(i) >= d->result.hunks.size()) return 0;
    return d->result.hunks[i].startRow;
}

int32_t ox_diff_encoding(ox_diff* d, int32_t side, int* has_mark) {
    if (!d) return -1;
    const DiffText& text = side == 0 ? d->result.leftText : d->result.rightText;
    if (has_mark) *has_mark = text.hasMark() ? 1 : 0;
    return static_cast<int32_t>(text.encoding());
}

int ox_diff_row_differs_by_mark(ox_diff* d, uint64_t row) {
    if (!d || row >= d->result.rowCount()) return 0;
    const DiffResult::RowSide left = d->result.rowSide(DiffSide::Left, row);
    const DiffResult::RowSide right = d->result.rowSide(DiffSide::Right, row);
    // Only the first line of a file can begin with its mark; elsewhere the same bytes are text.
    if (left.type != ombrix::DiffLineType::Modified || left.lineNo != 0 || right.lineNo != 0) {
        return 0;
    }
    std::string_view a = left.text, b = right.text;
    if (a.starts_with(kUtf8Mark) == b.starts_with(kUtf8Mark)) return 0;
    if (a.starts_with(kUtf8Mark)) a.remove_prefix(kUtf8Mark.size());
    if (b.starts_with(kUtf8Mark)) b.remove_prefix(kUtf8Mark.size());
    return a == b ? 1 : 0;
}

void ox_diff_stats(ox_diff* d, uint64_t* added, uint64_t* removed, uint64_t* modified) {
    if (!d) return;
    if (added) *added = d->result.added;
    if (removed) *removed = d->result.removed;
    if (modified) *modified = d->result.modified;
}

}  // extern "C"
