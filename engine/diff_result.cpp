// The steps of DiffEngine that turn an edit script into the rows, spans, hunks and counts of a
// DiffResult.
#include "engine/diff_result.h"

#include <algorithm>

#include "engine/line_diff.h"

namespace ombrix {
namespace {

constexpr uint64_t kNoLine = DiffLine::kNoLine;

enum class Side { Left, Right };

// One side of a row: it sets only its own side's line number.
DiffLine makeSide(Side side, DiffLineType type, uint64_t lineNo, std::string text) {
    DiffLine line;
    line.type = type;
    (side == Side::Left ? line.leftLineNo : line.rightLineNo) = lineNo;
    line.text = std::move(text);
    return line;
}

uint64_t lineNumberAt(std::span<const uint64_t> lineNumbers, uint64_t position) {
    return lineNumbers.empty() ? position : lineNumbers[position];
}

// `from` may equal the size of the list and then gives 0, as when the Added run is measured after
// Removed rows that end the list.
size_t runLength(const std::vector<DiffLine>& lines, size_t from, DiffLineType type) {
    size_t end = from;
    while (end < lines.size() && lines[end].type == type) ++end;
    return end - from;
}

// The second and later bytes of a UTF-8 character have the form 10xxxxxx. The end of the text
// counts as a boundary, so a position equal to the size may be passed.
bool isContinuationByte(std::string_view text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

}  // namespace

// Walks the script with one cursor per side, reading the kind of each step but not its index. Each
// step appends to both lists, which keeps them equally long for the steps that index them in
// parallel.
void DiffEngine::buildAlignedLines(Lines left, Lines right, const EditScript& script,
                                   DiffResult& result, std::span<const uint64_t> leftLineNumbers,
                                   std::span<const uint64_t> rightLineNumbers) {
    result.left.reserve(result.left.size() + script.size());
    result.right.reserve(result.right.size() + script.size());
    uint64_t li = 0, ri = 0;
    // Each line takes part in exactly one row, so its text moves there instead of being copied.
    auto takeLeft = [&](DiffLineType type) {
        result.left.push_back(
            makeSide(Side::Left, type, lineNumberAt(leftLineNumbers, li), std::move(left[li])));
        ++li;
    };
    auto takeRight = [&](DiffLineType type) {
        result.right.push_back(
            makeSide(Side::Right, type, lineNumberAt(rightLineNumbers, ri), std::move(right[ri])));
        ++ri;
    };
    for (const EditOp& op : script) {
        // Tested before either side is taken, so a script that asks for more lines than there are
        // stops after a whole row and keeps the rows built so far.
        const bool leftLeft = li < left.size(), rightLeft = ri < right.size();
        switch (op.kind) {
            case EditKind::Equal:
                if (!leftLeft || !rightLeft) return;
                takeLeft(DiffLineType::Equal);
                takeRight(DiffLineType::Equal);
                break;
            case EditKind::Delete:
                if (!leftLeft) return;
                takeLeft(DiffLineType::Removed);
                result.right.push_back(makeSide(Side::Right, DiffLineType::Removed, kNoLine, {}));
                break;
            case EditKind::Insert:
                if (!rightLeft) return;
                // The placeholder carries the kind too, because the later steps read the kinds
                // from the left list alone.
                result.left.push_back(makeSide(Side::Left, DiffLineType::Added, kNoLine, {}));
                takeRight(DiffLineType::Added);
                break;
        }
    }
}

void DiffEngine::detectModifiedLines(DiffResult& result) {
    std::vector<DiffLine>& left = result.left;
    std::vector<DiffLine>& right = result.right;
    // The rows are rewritten in place: pairing only merges rows, so the write position never
    // passes the read position, and every row written over has been read already.
    size_t write = 0;
    auto moveRow = [&](size_t from) {
        // Until the first pair is merged both positions are equal, and moving a row onto itself
        // could lose its text.
        if (from != write) {
            left[write] = std::move(left[from]);
            right[write] = std::move(right[from]);
        }
        ++write;
    };
    size_t read = 0;
    while (read < left.size()) {
        if (left[read].type != DiffLineType::Removed) {
            moveRow(read++);
            continue;
        }
        const size_t removed = runLength(left, read, DiffLineType::Removed);
        const size_t added = runLength(left, read + removed, DiffLineType::Added);
        const size_t pairs = std::min(removed, added);
        // Three Removed rows followed by two Added ones become two Modified rows and one Removed
        // row: five rows read, three written.
        for (size_t k = 0; k < pairs; ++k) {
            DiffLine oldLine = std::move(left[read + k]);
            DiffLine newLine = std::move(right[read + removed + k]);
            oldLine.type = newLine.type = DiffLineType::Modified;
            // wordDiff reports the span of its second argument, so each side passes its own text
            // last. For "abc" changed to "abXc" the old side gets no span and the new side gets
            // {2, 1}.
            oldLine.wordChanges = wordDiff(newLine.text, oldLine.text);
            newLine.wordChanges = wordDiff(oldLine.text, newLine.text);
            left[write] = std::move(oldLine);
            right[write] = std::move(newLine);
            ++write;
        }
        for (size_t k = pairs; k < removed; ++k) moveRow(read + k);
        for (size_t k = pairs; k < added; ++k) moveRow(read + removed + k);
        read += removed + added;
    }
    left.resize(write);
    right.resize(write);
}

std::vector<std::pair<uint64_t, uint64_t>> DiffEngine::wordDiff(std::string_view a,
                                                                std::string_view b) {
    const size_t shorter = std::min(a.size(), b.size());
    size_t prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
    // A span that starts or ends inside a UTF-8 character could not be shown as text; widen it to
    // whole characters. ASCII text is never affected.
    while (prefix > 0 && (isContinuationByte(a, prefix) || isContinuationByte(b, prefix))) --prefix;
    size_t suffix = 0;
    // The suffix may not reach into the prefix, or shared bytes would count twice and the
    // subtraction below would wrap. For "aa" against "aaa" the prefix takes 2 bytes, the suffix 0,
    // and the span is {2, 1}.
    while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && isContinuationByte(b, b.size() - suffix)) --suffix;
    const size_t changed = b.size() - prefix - suffix;
    if (changed == 0) return {};
    return {{prefix, changed}};
}

// Neighbouring rows of different kinds share a hunk: Equal, Removed, Added, Equal gives {1, 2}.
// Must run after detectModifiedLines, which merges rows and so shifts their indexes.
void DiffEngine::buildHunks(DiffResult& result) {
    result.hunks.clear();
    const std::vector<DiffLine>& rows = result.left;
    for (size_t r = 0; r < rows.size();) {
        if (rows[r].type == DiffLineType::Equal) {
            ++r;
            continue;
        }
        const size_t start = r;
        while (r < rows.size() && rows[r].type != DiffLineType::Equal) ++r;
        result.hunks.push_back({start, r - start});
    }
}

// Also needs the pairing done first: a pair then counts once as modified, not as one removed and
// one added.
void DiffEngine::computeStats(DiffResult& result) {
    result.added = result.removed = result.modified = result.unchanged = 0;
    for (const DiffLine& row : result.left) {
        switch (row.type) {
            case DiffLineType::Equal:
                ++result.unchanged;
                break;
            case DiffLineType::Added:
                ++result.added;
                break;
            case DiffLineType::Removed:
                ++result.removed;
                break;
            case DiffLineType::Modified:
                ++result.modified;
                break;
        }
    }
}

}  // namespace ombrix
