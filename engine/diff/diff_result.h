// DiffResult: what a line comparison of two files produces: the aligned rows of both sides, the
// runs of changed rows and the row counts. The rows are kept as runs over the lines of both files
// (a run of equal rows costs the same whether it holds one row or a million), and one side of one
// row is made on request as a DiffLine.
// A plain value; immutable once the comparison that built it returned, so any number of threads
// may read one result at once.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/diff/diff_text.h"

namespace ombrix {

// The kind of a row. Both sides of one row always carry the same kind.
enum class DiffLineType : int32_t {
    Equal = 0,
    Added = 1,
    Removed = 2,
    Modified = 3,
};

// Byte spans (offset, length) of a line.
using DiffSpans = std::vector<std::pair<uint64_t, uint64_t>>;

// One side of one row. A left side only ever sets leftLineNo, a right side only rightLineNo; a
// placeholder (the missing side of an added or removed row) has empty text and no line number.
struct DiffLine {
    static constexpr uint64_t kNoLine = ~uint64_t{0};

    DiffLineType type = DiffLineType::Equal;
    uint64_t leftLineNo = kNoLine;   // 0-based line in the left file
    uint64_t rightLineNo = kNoLine;  // 0-based line in the right file
    // The whole line as read, without its line end; a view into the result, valid while the
    // result lives.
    std::string_view text;
    // Byte spans of `text` that changed; set on Modified rows only.
    DiffSpans wordChanges;
};

// A maximal run of consecutive rows that are not Equal.
struct DiffHunk {
    uint64_t startRow = 0;
    uint64_t rowCount = 0;

    bool operator==(const DiffHunk&) const = default;
};

// Consecutive rows of one kind whose lines follow each other: row startRow + i shows left line
// leftFirst + i and right line rightFirst + i, except on the side an Added or Removed row lacks.
// Rows and lines are 32-bit: a comparison holds at most DiffText::kMaxLines lines.
struct DiffRun {
    DiffLineType type = DiffLineType::Equal;
    uint32_t startRow = 0;
    uint32_t rowCount = 0;
    uint32_t leftFirst = 0;
    uint32_t rightFirst = 0;

    bool operator==(const DiffRun&) const = default;
};

enum class DiffSide { Left, Right };

// Row r shows left()[r] beside right()[r]; both sides always have the same number of rows. The
// counts count rows, not lines: a Modified row counts once.
class DiffResult {
  public:
    // One side's rows, each made when asked for. Valid while the result lives.
    class Rows {
      public:
        class Iterator {
          public:
            using iterator_category = std::input_iterator_tag;
            using value_type = DiffLine;
            using difference_type = std::ptrdiff_t;
            Iterator(const Rows& rows, uint64_t row) : rows_(&rows), row_(row) {}
            DiffLine operator*() const { return (*rows_)[row_]; }
            Iterator& operator++() {
                ++row_;
                return *this;
            }
            bool operator==(const Iterator& other) const { return row_ == other.row_; }

          private:
            const Rows* rows_;
            uint64_t row_;
        };

        Rows(const DiffResult& result, DiffSide side) : result_(&result), side_(side) {}
        uint64_t size() const { return result_->rowCount(); }
        bool empty() const { return size() == 0; }
        DiffLine operator[](uint64_t row) const { return result_->line(side_, row); }
        Iterator begin() const { return {*this, 0}; }
        Iterator end() const { return {*this, size()}; }

      private:
        const DiffResult* result_;
        DiffSide side_;
    };

    // What one side of a row shows, without its changed spans.
    struct RowSide {
        DiffLineType type = DiffLineType::Equal;
        uint64_t lineNo = DiffLine::kNoLine;
        std::string_view text = "";  // empty but never null, so it can always be copied from
    };

    Rows left() const { return {*this, DiffSide::Left}; }
    Rows right() const { return {*this, DiffSide::Right}; }
    uint64_t rowCount() const;
    // Side `side` of row `row` (below rowCount()).
    RowSide rowSide(DiffSide side, uint64_t row) const;
    // The changed spans of that side: set on Modified rows only.
    DiffSpans wordChanges(DiffSide side, uint64_t row) const;
    DiffLine line(DiffSide side, uint64_t row) const;

    // Appends `count` rows of `type` showing the lines from leftFirst and rightFirst on (the one
    // an Added or Removed row lacks is ignored); joins them to the last run when they continue it.
    void appendRows(DiffLineType type, uint64_t count, uint64_t leftFirst, uint64_t rightFirst);

    DiffText leftText;            // every line of the left file, as read
    DiffText rightText;           // every line of the right file, as read
    std::vector<DiffRun> runs;    // in row order
    std::vector<DiffHunk> hunks;  // in row order
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t modified = 0;
    uint64_t unchanged = 0;

  private:
    // The run holding row `row` (below rowCount()).
    const DiffRun& runOf(uint64_t row) const;
};

}  // namespace ombrix
