// DiffResult's rows, and the steps of DiffEngine that turn an edit script into the rows, spans,
// hunks and counts of a DiffResult.
#include "engine/diff/diff_result.h"

#include <algorithm>

#include "engine/diff/line_diff.h"

namespace ombrix {
namespace {

bool hasLeftLine(DiffLineType type) {
    return type != DiffLineType::Added;
}

bool hasRightLine(DiffLineType type) {
    return type != DiffLineType::Removed;
}

// Whether rows of `type` showing lines from leftFirst and rightFirst on continue `run`.
bool continues(const DiffRun& run, DiffLineType type, uint64_t leftFirst, uint64_t rightFirst) {
    return run.type == type &&
           (!hasLeftLine(type) || uint64_t{run.leftFirst} + run.rowCount == leftFirst) &&
           (!hasRightLine(type) || uint64_t{run.rightFirst} + run.rowCount == rightFirst);
}

// Appends rows to the runs in runs[0, count), joining them to the last run when they continue
// it; count may lag behind runs.size() while a list is rewritten in place.
void appendRun(std::vector<DiffRun>& runs, size_t& count, DiffLineType type, uint64_t rows,
               uint64_t leftFirst, uint64_t rightFirst) {
    if (rows == 0) return;
    if (!hasLeftLine(type)) leftFirst = 0;
    if (!hasRightLine(type)) rightFirst = 0;
    if (count > 0 && continues(runs[count - 1], type, leftFirst, rightFirst)) {
        runs[count - 1].rowCount += static_cast<uint32_t>(rows);
        return;
    }
    DiffRun run;
    run.type = type;
    run.startRow = count == 0 ? 0 : runs[count - 1].startRow + runs[count - 1].rowCount;
    run.rowCount = static_cast<uint32_t>(rows);
    run.leftFirst = static_cast<uint32_t>(leftFirst);
    run.rightFirst = static_cast<uint32_t>(rightFirst);
    if (count == runs.size()) runs.emplace_back();
    runs[count++] = run;
}

bool isContinuationByte(std::string_view text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Walks the lines of a stretch of runs of one kind, a piece at a time.
class RunCursor {
  public:
    RunCursor(const std::vector<DiffRun>& runs, size_t begin, size_t end)
        : runs_(runs), run_(begin), end_(end) {}

    bool done() const { return run_ == end_; }
    uint64_t left() const { return runs_[run_].rowCount - used_; }
    const DiffRun& run() const { return runs_[run_]; }
    uint64_t used() const { return used_; }
    void advance(uint64_t count) {
        used_ += count;
        if (used_ == runs_[run_].rowCount) ++run_, used_ = 0;
    }

  private:
    const std::vector<DiffRun>& runs_;
    size_t run_;
    const size_t end_;
    uint64_t used_ = 0;
};

}  // namespace

// ---- DiffResult --------------------------------------------------------------------------------

uint64_t DiffResult::rowCount() const {
    return runs.empty() ? 0 : uint64_t{runs.back().startRow} + runs.back().rowCount;
}

const DiffRun& DiffResult::runOf(uint64_t row) const {
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), row,
                         [](uint64_t r, const DiffRun& run) { return r < uint64_t{run.startRow}; });
    return *(after - 1);
}

DiffResult::RowSide DiffResult::rowSide(DiffSide side, uint64_t row) const {
    const DiffRun& run = runOf(row);
    RowSide shown;
    shown.type = run.type;
    const uint64_t offset = row - run.startRow;
    if (side == DiffSide::Left && hasLeftLine(run.type)) {
        shown.lineNo = run.leftFirst + offset;
        shown.text = leftText.line(shown.lineNo);
    } else if (side == DiffSide::Right && hasRightLine(run.type)) {
        shown.lineNo = run.rightFirst + offset;
        shown.text = rightText.line(shown.lineNo);
    }
    return shown;
}

DiffSpans DiffResult::wordChanges(DiffSide side, uint64_t row) const {
    const RowSide left = rowSide(DiffSide::Left, row);
    if (left.type != DiffLineType::Modified) return {};
    const RowSide right = rowSide(DiffSide::Right, row);
    return side == DiffSide::Left ? DiffEngine::wordDiff(right.text, left.text)
                                  : DiffEngine::wordDiff(left.text, right.text);
}

DiffLine DiffResult::line(DiffSide side, uint64_t row) const {
    const RowSide shown = rowSide(side, row);
    DiffLine line;
    line.type = shown.type;
    (side == DiffSide::Left ? line.leftLineNo : line.rightLineNo) = shown.lineNo;
    line.text = shown.text;
    line.wordChanges = wordChanges(side, row);
    return line;
}

void DiffResult::appendRows(DiffLineType type, uint64_t count, uint64_t leftFirst,
                            uint64_t rightFirst) {
    size_t end = runs.size();
    appendRun(runs, end, type, count, leftFirst, rightFirst);
}

// ---- Row-building steps ------------------------------------------------------------------------

void DiffEngine::buildAlignedLines(DiffText left, DiffText right, const EditScript& script,
                                   DiffResult& result) {
    result.leftText = std::move(left);
    result.rightText = std::move(right);
    const uint64_t leftLines = result.leftText.lineCount();
    const uint64_t rightLines = result.rightText.lineCount();
    uint64_t li = 0, ri = 0;
    for (const EditOp& op : script) {
        switch (op.kind) {
            case EditKind::Equal:
                if (li >= leftLines || ri >= rightLines) return;
                result.appendRows(DiffLineType::Equal, 1, li++, ri++);
                break;
            case EditKind::Delete:
                if (li >= leftLines) return;
                result.appendRows(DiffLineType::Removed, 1, li++, 0);
                break;
            case EditKind::Insert:
                if (ri >= rightLines) return;
                result.appendRows(DiffLineType::Added, 1, 0, ri++);
                break;
        }
    }
}

void DiffEngine::detectModifiedLines(DiffResult& result) {
    std::vector<DiffRun>& runs = result.runs;
    // The runs are rewritten in place: pairing never makes more runs of a stretch than it had, so
    // the write position never passes the read position. A stretch being paired is read from a
    // copy, as its pieces may be written over its own runs.
    size_t paired = 0;
    std::vector<DiffRun> stretch;
    for (size_t i = 0; i < runs.size();) {
        if (runs[i].type != DiffLineType::Removed) {
            const DiffRun run = runs[i++];
            appendRun(runs, paired, run.type, run.rowCount, run.leftFirst, run.rightFirst);
            continue;
        }
        // The removed rows from here and the added rows right after them, each maybe in several
        // runs; the k-th removed line pairs with the k-th added one.
        size_t removedEnd = i;
        while (removedEnd < runs.size() && runs[removedEnd].type == DiffLineType::Removed) {
            ++removedEnd;
        }
        size_t addedEnd = removedEnd;
        while (addedEnd < runs.size() && runs[addedEnd].type == DiffLineType::Added) ++addedEnd;
        stretch.assign(runs.begin() + i, runs.begin() + addedEnd);
        RunCursor removed(stretch, 0, removedEnd - i);
        RunCursor added(stretch, removedEnd - i, stretch.size());
        while (!removed.done() && !added.done()) {
            const uint64_t count = std::min(removed.left(), added.left());
            appendRun(runs, paired, DiffLineType::Modified, count,
                      removed.run().leftFirst + removed.used(),
                      added.run().rightFirst + added.used());
            removed.advance(count);
            added.advance(count);
        }
        for (; !removed.done(); removed.advance(removed.left())) {
            appendRun(runs, paired, DiffLineType::Removed, removed.left(),
                      removed.run().leftFirst + removed.used(), 0);
        }
        for (; !added.done(); added.advance(added.left())) {
            appendRun(runs, paired, DiffLineType::Added, added.left(), 0,
                      added.run().rightFirst + added.used());
        }
        i = addedEnd;
    }
    runs.resize(paired);
}

DiffSpans DiffEngine::wordDiff(std::string_view a, std::string_view b) {
    const size_t shorter = std::min(a.size(), b.size());
    size_t prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
    // A span that starts or ends inside a UTF-8 character could not be shown as text; widen it to
    // whole characters. ASCII text is never affected.
    while (prefix > 0 && (isContinuationByte(a, prefix) || isContinuationByte(b, prefix))) --prefix;
    size_t suffix = 0;
    while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && isContinuationByte(b, b.size() - suffix)) --suffix;
    const size_t changed = b.size() - prefix - suffix;
    if (changed == 0) return {};
    return {{prefix, changed}};
}

void DiffEngine::buildHunks(DiffResult& result) {
    result.hunks.clear();
    for (const DiffRun& run : result.runs) {
        if (run.type == DiffLineType::Equal) continue;
        DiffHunk* last = result.hunks.empty() ? nullptr : &result.hunks.back();
        if (last && last->startRow + last->rowCount == run.startRow) {
            last->rowCount += run.rowCount;
        } else {
            result.hunks.push_back({run.startRow, run.rowCount});
        }
    }
}

void DiffEngine::computeStats(DiffResult& result) {
    result.added = result.removed = result.modified = result.unchanged = 0;
    for (const DiffRun& run : result.runs) {
        switch (run.type) {
            case DiffLineType::Equal:
                result.unchanged += run.rowCount;
                break;
            case DiffLineType::Added:
                result.added += run.rowCount;
                break;
            case DiffLineType::Removed:
                result.removed += run.rowCount;
                break;
            case DiffLineType::Modified:
                result.modified += run.rowCount;
                break;
        }
    }
}

}  // namespace ombrix
