// DiffResult: what a line comparison of two files produces: the aligned rows of both sides, the
// runs of changed rows and the row counts.
// A plain value; immutable once the comparison that built it returned, so any number of threads
// may read one result at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

// The kind of a row. Both sides of one row always carry the same kind.
enum class DiffLineType : int32_t {
    Equal = 0,
    Added = 1,
    Removed = 2,
    Modified = 3,
};

// One side of one row. A left side only ever sets leftLineNo, a right side only rightLineNo; a
// placeholder (the missing side of an added or removed row) has empty text and no line number.
struct DiffLine {
    static constexpr uint64_t kNoLine = ~uint64_t{0};

    DiffLineType type = DiffLineType::Equal;
    uint64_t leftLineNo = kNoLine;   // 0-based line in the left file
    uint64_t rightLineNo = kNoLine;  // 0-based line in the right file
    std::string text;                // the line as read, without its LF (a CR before it stays)
    // Byte spans (offset, length) of `text` that changed; set on Modified rows only.
    std::vector<std::pair<uint64_t, uint64_t>> wordChanges;
};

// A maximal run of consecutive rows that are not Equal.
struct DiffHunk {
    uint64_t startRow = 0;
    uint64_t rowCount = 0;

    bool operator==(const DiffHunk&) const = default;
};

// Row r shows left[r] beside right[r]; both lists always have the same length. The counts count
// rows, not lines: a Modified row counts once.
struct DiffResult {
    std::vector<DiffLine> left;
    std::vector<DiffLine> right;
    std::vector<DiffHunk> hunks;  // in row order
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t modified = 0;
    uint64_t unchanged = 0;

    size_t rowCount() const { return left.size(); }
};

}  // namespace ombrix
