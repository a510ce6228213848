#include "engine/diff/line_diff.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/diff/line_classifier.h"
#include "engine/diff/linear_space_diff.h"
#include "engine/util/uninitialized_allocator.h"

namespace ombrix {
namespace {

using Lines = DiffEngine::Lines;
using LineSpan = DiffEngine::LineSpan;
using EditKind = DiffEngine::EditKind;
using EditScript = DiffEngine::EditScript;
// The number of each line's text (LineClassifier): equal numbers, equal texts.
using Numbers = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;
// Per line of one side: 1 when the script deletes (left) or inserts (right) it.
using ChangeMarks = std::vector<uint8_t>;

bool isCancelled(const CancellationTokenPtr& token) {
    return token && token->isCancelled();
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), isBlankByte);
}

// ---- Numbering lines ---------------------------------------------------------------------------

// One side of a comparison: the number of each line that takes part, and their line numbers in
// the file when some were skipped (empty means position = line number).
struct PreparedSide {
    Numbers numbers;
    std::vector<uint32_t> lineNumbers;

    uint64_t size() const { return numbers.size(); }
    uint64_t fileLine(uint64_t position) const {
        return lineNumbers.empty() ? position : lineNumbers[position];
    }
};

// Both sides, numbered together. Only texts of the left side are numbered: a right line whose
// text the left side lacks can never be matched, so it gets LineClassifier::kUnseen, which
// equals no left number.
struct NumberedSides {
    PreparedSide left;
    PreparedSide right;
    uint32_t classCount = 0;  // left numbers run from 0 to classCount - 1
};

// Numbers `count` lines, line(i) giving line i's text: the left side's are classified, the right
// side's only looked up. Hashes are made a few lines ahead, so that the table slot a line needs
// is on its way from memory while the lines before it are looked up.
template <typename LineText, typename Number>
void numberEach(uint64_t count, LineClassifier& classes, LineText&& line, Number&& number) {
    constexpr uint64_t kAhead = 16;
    uint64_t hashes[kAhead];
    auto start = [&](uint64_t i) {
        hashes[i % kAhead] = hashLine(line(i));
        classes.prefetch(hashes[i % kAhead]);
    };
    for (uint64_t i = 0; i < std::min(count, kAhead); ++i) start(i);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t hash = hashes[i % kAhead];
        if (i + kAhead < count) start(i + kAhead);
        number(i, hash);
    }
}

// Numbers the lines of both sides as they are. A text is named by its first left line's index.
NumberedSides numberLines(const DiffText& left, const DiffText& right) {
    NumberedSides sides;
    LineClassifier classes(left.lineCount());
    auto leftLine = [&](uint64_t i) { return left.line(i); };
    auto rightLine = [&](uint64_t i) { return right.line(i); };
    sides.left.numbers.resize(left.lineCount());
    numberEach(left.lineCount(), classes, leftLine, [&](uint64_t i, uint64_t hash) {
        const std::string_view text = left.line(i);
        sides.left.numbers[i] = classes.classify(
            hash, static_cast<uint32_t>(i), [&](uint32_t key) { return left.line(key) == text; });
    });
    sides.right.numbers.resize(right.lineCount());
    numberEach(right.lineCount(), classes, rightLine, [&](uint64_t i, uint64_t hash) {
        const std::string_view text = right.line(i);
        sides.right.numbers[i] =
            classes.find(hash, [&](uint32_t key) { return left.line(key) == text; });
    });
    sides.classCount = classes.classCount();
    return sides;
}

// Numbers the normalised texts of the lines that take part, keeping a copy of each distinct one.
NumberedSides numberNormalizedLines(const DiffText& left, const DiffText& right,
                                    const DiffOptions& options) {
    LineClassifier classes(left.lineCount());
    std::vector<std::string> texts;  // by key = number
    std::string normalized;
    auto numberSide = [&](const DiffText& text, bool isLeft) {
        PreparedSide side;
        for (uint64_t i = 0; i < text.lineCount(); ++i) {
            const std::string_view line = text.line(i);
            if (options.ignoreBlankLines && isBlankLine(line)) continue;
            normalized = DiffEngine::normalizeLine(line, options);
            auto same = [&](uint32_t key) { return texts[key] == normalized; };
            const uint64_t hash = hashLine(normalized);
            if (isLeft) {
                side.numbers.push_back(
                    classes.classify(hash, static_cast<uint32_t>(texts.size()), same));
                if (classes.classCount() > texts.size()) texts.push_back(normalized);
            } else {
                side.numbers.push_back(classes.find(hash, same));
            }
            if (options.ignoreBlankLines) side.lineNumbers.push_back(static_cast<uint32_t>(i));
        }
        return side;
    };
    PreparedSide a = numberSide(left, true);
    PreparedSide b = numberSide(right, false);
    return {std::move(a), std::move(b), classes.classCount()};
}

// Two lists of lines numbered as they are, for the searches' own entry points.
NumberedSides numberLists(LineSpan left, LineSpan right) {
    return numberLines(DiffText::fromLines({left.begin(), left.end()}),
                       DiffText::fromLines({right.begin(), right.end()}));
}

// ---- Myers' search -----------------------------------------------------------------------------

// The Myers trace: for each pass d, the diagonal values as they stood at its start. Only
// diagonals -d-1 .. d+1 are ever read back for pass d, so each copy keeps just those.
class MyersTrace {
  public:
    explicit MyersTrace(int64_t maxD) { copies_.reserve(std::min<int64_t>(maxD, 1023) + 1); }

    void record(const std::vector<int32_t>& v, int64_t center, int64_t d) {
        copies_.emplace_back(v.begin() + (center - d - 1), v.begin() + (center + d + 2));
    }
    int64_t at(int64_t d, int64_t k) const { return copies_[d][k + d + 1]; }

  private:
    std::vector<std::vector<int32_t>> copies_;
};

// Walks back from (n, m) through the passes that reached it, handing each step to
// visit(kind, index), last step first.
template <typename Visit>
void backtrackMyers(const MyersTrace& trace, int64_t n, int64_t m, int64_t distance,
                    Visit&& visit) {
    int64_t x = n;
    int64_t y = m;
    for (int64_t d = distance; d >= 0; --d) {
        const int64_t k = x - y;
        const bool down = k == -d || (k != d && trace.at(d, k - 1) < trace.at(d, k + 1));
        const int64_t prevK = down ? k + 1 : k - 1;
        const int64_t prevX = trace.at(d, prevK);
        const int64_t prevY = prevX - prevK;
        for (; x > prevX && y > prevY; --x, --y) visit(EditKind::Equal, x - 1);
        if (d == 0) break;
        if (x == prevX) {
            visit(EditKind::Insert, --y);
        } else {
            visit(EditKind::Delete, --x);
        }
    }
}

// The largest edit distance Myers may search for T lines in all: as many passes as full copies
// of the 2T + 1 diagonals fit the trace budget, and never more than T.
int64_t myersMaxDistance(int64_t total) {
    const uint64_t copyBytes = 4 * (2 * static_cast<uint64_t>(total) + 1);
    if (copyBytes > DiffEngine::kMyersTraceBudget) return 0;
    return std::min<int64_t>(DiffEngine::kMyersTraceBudget / copyBytes, total);
}

// The bytes the trace of a search of T lines in all can take at most.
uint64_t myersTraceMemory(int64_t total) {
    const uint64_t passes = static_cast<uint64_t>(myersMaxDistance(total)) + 1;
    // Pass d keeps 2d + 3 values, plus what the copy itself costs the allocator.
    return passes * (passes + 2) * 4 + passes * 48;
}

// Myers' search within its budget: hands the steps of a shortest script to `visit` (last step
// first) and returns true, or returns false when the budget is exceeded or the token is set.
template <typename Visit>
bool myersSearch(std::span<const uint32_t> left, std::span<const uint32_t> right,
                 const CancellationTokenPtr& token, Visit&& visit) {
    const int64_t n = static_cast<int64_t>(left.size());
    const int64_t m = static_cast<int64_t>(right.size());
    const int64_t total = n + m;
    // Positions are 32-bit in the diagonal array; every comparison fits.
    if (total == 0) return true;
    const int64_t maxD = myersMaxDistance(total);

    // v[center + k] is the furthest x reached on diagonal k; passes up to maxD read and write
    // diagonals within maxD + 1 of the centre only.
    const int64_t center = maxD + 1;
    std::vector<int32_t> v(2 * center + 1, 0);
    MyersTrace trace(maxD);
    for (int64_t d = 0; d <= maxD; ++d) {
        if (isCancelled(token)) return false;
        trace.record(v, center, d);
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = (k == -d || (k != d && v[center + k - 1] < v[center + k + 1]))
                            ? v[center + k + 1]
                            : v[center + k - 1] + 1;
            int64_t y = x - k;
            while (x < n && y < m && left[x] == right[y]) ++x, ++y;
            v[center + k] = static_cast<int32_t>(x);
            if (x >= n && y >= m) {
                backtrackMyers(trace, n, m, d, visit);
                return true;
            }
        }
    }
    return false;
}

// ---- Past Myers' budget ------------------------------------------------------------------------

// Marks the changes of a script from a to b with the linear-space search. A line whose text the
// other side lacks can only be a change: it is marked at once and left out of the search, which
// then has that much less distance to cover and finds the same script. The numbers are
// compacted in place. False when cancelled.
bool markChangesInLinearSpace(Numbers& a, Numbers& b, uint32_t classCount, ChangeMarks& changedA,
                              ChangeMarks& changedB, const CancellationTokenPtr& token,
                              int32_t costLimit) {
    // Which left texts the right side holds; a right line's text is on the left when it has a
    // number at all.
    std::vector<uint8_t> onRight(classCount, 0);
    for (const uint32_t number : b) {
        if (number != LineClassifier::kUnseen) onRight[number] = 1;
    }
    auto compact = [](Numbers& numbers, ChangeMarks& changed, auto&& matchable) {
        size_t kept = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (matchable(numbers[i])) {
                numbers[kept++] = numbers[i];
            } else {
                changed[i] = 1;
            }
        }
        return kept;
    };
    const size_t keptA = compact(a, changedA, [&](uint32_t number) { return onRight[number]; });
    const size_t keptB =
        compact(b, changedB, [](uint32_t number) { return number != LineClassifier::kUnseen; });
    onRight = {};

    ChangeMarks searchedA(keptA, 0), searchedB(keptB, 0);
    {
        LinearSpaceDiff search(std::span(a.data(), keptA), std::span(b.data(), keptB), costLimit);
        if (!search.run(searchedA, searchedB, token)) return false;
    }
    auto expand = [](ChangeMarks& changed, const ChangeMarks& searched) {
        size_t next = 0;
        for (uint8_t& mark : changed) {
            if (!mark) mark = searched[next++];
        }
    };
    expand(changedA, searchedA);
    expand(changedB, searchedB);
    return true;
}

// The marks of a shortest script when Myers' search finds one within its budget, else those of
// the linear-space search. False when cancelled.
bool markChanges(PreparedSide& a, PreparedSide& b, uint32_t classCount, ChangeMarks& changedA,
                 ChangeMarks& changedB, const CancellationTokenPtr& token) {
    const bool found = myersSearch(a.numbers, b.numbers, token, [&](EditKind kind, int64_t at) {
        if (kind == EditKind::Delete) changedA[at] = 1;
        if (kind == EditKind::Insert) changedB[at] = 1;
    });
    if (isCancelled(token)) return false;
    return found ||
           markChangesInLinearSpace(a.numbers, b.numbers, classCount, changedA, changedB, token, 0);
}

// The script the marks stand for: at each change its deletions, then its insertions.
EditScript scriptOf(const ChangeMarks& changedA, const ChangeMarks& changedB) {
    EditScript script;
    size_t i = 0, j = 0;
    while (i < changedA.size() || j < changedB.size()) {
        if (i < changedA.size() && changedA[i]) {
            script.push_back({EditKind::Delete, i++});
        } else if (j < changedB.size() && changedB[j]) {
            script.push_back({EditKind::Insert, j++});
        } else {
            script.push_back({EditKind::Equal, i++});
            ++j;
        }
    }
    return script;
}

// Appends the rows the marks stand for: runs of unchanged lines as equal rows, and at each change
// its removed rows, then its added ones.
void appendMarkedRows(DiffResult& result, const ChangeMarks& changedA, const ChangeMarks& changedB,
                      const PreparedSide& a, const PreparedSide& b) {
    const size_t n = changedA.size(), m = changedB.size();
    // Without skipped lines a stretch of positions is a stretch of lines, and goes in at once.
    const bool oneByOne = !a.lineNumbers.empty() || !b.lineNumbers.empty();
    auto append = [&](DiffLineType type, size_t count, size_t i, size_t j) {
        if (!oneByOne) {
            result.appendRows(type, count, i, j);
            return;
        }
        for (size_t t = 0; t < count; ++t) {
            const bool left = type != DiffLineType::Added, right = type != DiffLineType::Removed;
            result.appendRows(type, 1, left ? a.fileLine(i + t) : 0, right ? b.fileLine(j + t) : 0);
        }
    };
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        size_t removed = 0, added = 0, equal = 0;
        while (i + removed < n && changedA[i + removed]) ++removed;
        while (j + added < m && changedB[j + added]) ++added;
        if (removed == 0 && added == 0) {
            while (i + equal < n && j + equal < m && !changedA[i + equal] && !changedB[j + equal]) {
                ++equal;
            }
            // Marks that leave a line without a partner cannot come from a script; show the rest
            // as changed rather than loop.
            if (equal == 0) removed = n - i, added = m - j;
        }
        append(DiffLineType::Equal, equal, i, j);
        append(DiffLineType::Removed, removed, i + equal, 0);
        append(DiffLineType::Added, added, 0, j + equal);
        i += equal + removed;
        j += equal + added;
    }
}

}  // namespace

// ---- Reading -----------------------------------------------------------------------------------

std::optional<DiffText> DiffEngine::readFileLines(const std::string& path,
                                                  const CancellationTokenPtr& token) {
    return DiffText::readFile(path, token);
}

Lines DiffEngine::splitLinesForTest(const std::vector<std::string>& blocks, TextEncoding encoding) {
    return DiffText::fromBlocks(blocks, encoding).toLines();
}

std::optional<uint64_t> DiffEngine::estimatedMemory(const std::string& leftPath,
                                                    const std::string& rightPath) {
    const std::optional<DiffText::FileEstimate> left = DiffText::estimateFile(leftPath);
    const std::optional<DiffText::FileEstimate> right = DiffText::estimateFile(rightPath);
    if (!left || !right) return std::nullopt;
    return memoryNeeded(left->textBytes + right->textBytes, left->lines + right->lines);
}

uint64_t DiffEngine::memoryNeeded(uint64_t textBytes, uint64_t lines) {
    const uint64_t trace =
        myersTraceMemory(static_cast<int64_t>(std::min<uint64_t>(lines, DiffText::kMaxLines)));
    return textBytes + lines * DiffBudget::kBytesPerLine + trace;
}

DiffEngine::FilePair DiffEngine::readFilesWithin(const std::string& leftPath,
                                                 const std::string& rightPath, uint64_t budgetBytes,
                                                 const CancellationTokenPtr& token) {
    DiffBudget budget(budgetBytes);
    FilePair files;
    files.left = DiffText::readFile(leftPath, token, &budget, 0);
    if (files.left) files.right = DiffText::readFile(rightPath, token, &budget, 1);
    uint64_t needed = 0;
    if (budget.exceeded()) {
        // What the rest of a file would add is judged from its part read so far; a right file not
        // begun, from the estimate's sample of it.
        DiffBudget::Progress left = budget.projected(0), right = budget.projected(1);
        if (right.fileBytes == 0) {
            const std::optional<DiffText::FileEstimate> estimate =
                DiffText::estimateFile(rightPath);
            if (estimate) right.textBytes = estimate->textBytes, right.lines = estimate->lines;
        }
        needed = memoryNeeded(left.textBytes + right.textBytes, left.lines + right.lines);
    } else if (files.left && files.right) {
        // Read whole, the files are measured exactly, as the estimate measures its samples.
        needed = memoryNeeded(files.left->textBytes() + files.right->textBytes(),
                              files.left->lineCount() + files.right->lineCount());
        if (needed <= budgetBytes) needed = 0;
    }
    if (needed > 0) {
        files = FilePair();
        files.neededBytes = std::max(needed, budgetBytes + 1);
    }
    return files;
}

// ---- Comparing ---------------------------------------------------------------------------------

DiffResult DiffEngine::diffFiles(const std::string& leftPath, const std::string& rightPath,
                                 const CancellationTokenPtr& token, const DiffOptions& options) {
    std::optional<DiffText> left = readFileLines(leftPath, token);
    std::optional<DiffText> right = readFileLines(rightPath, token);
    if (isCancelled(token)) return {};
    return diffTexts(left ? std::move(*left) : DiffText(), right ? std::move(*right) : DiffText(),
                     token, options);
}

DiffResult DiffEngine::diff(const Lines& left, const Lines& right,
                            const CancellationTokenPtr& token, const DiffOptions& options) {
    return diffTexts(DiffText::fromLines(left), DiffText::fromLines(right), token, options);
}

DiffResult DiffEngine::diffTexts(DiffText left, DiffText right, const CancellationTokenPtr& token,
                                 const DiffOptions& options) {
    DiffResult result;
    const uint64_t lines = left.lineCount() + right.lineCount();
    if (lines > DiffText::kMaxLines) return result;
    if (lines == 0) {
        // Texts without a line hold at most a byte-order mark each, which still tells how the
        // files were written.
        result.leftText = std::move(left);
        result.rightText = std::move(right);
        return result;
    }
    NumberedSides sides =
        options.any() ? numberNormalizedLines(left, right, options) : numberLines(left, right);
    PreparedSide& a = sides.left;
    PreparedSide& b = sides.right;
    if (a.size() == 0 && b.size() == 0) return result;

    ChangeMarks changedA(a.size(), 0), changedB(b.size(), 0);
    if (a.size() == 0 || b.size() == 0) {
        std::fill(changedA.begin(), changedA.end(), uint8_t{1});
        std::fill(changedB.begin(), changedB.end(), uint8_t{1});
    } else if (!markChanges(a, b, sides.classCount, changedA, changedB, token)) {
        return {};
    }
    // The numbers have done their job; free them before the rows are built.
    a.numbers = Numbers();
    b.numbers = Numbers();
    result.leftText = std::move(left);
    result.rightText = std::move(right);
    appendMarkedRows(result, changedA, changedB, a, b);
    detectModifiedLines(result);
    buildHunks(result);
    computeStats(result);
    return result;
}

std::string DiffEngine::normalizeLine(std::string_view line, const DiffOptions& options) {
    if (options.trimLeading) {
        while (!line.empty() && isBlankByte(line.front())) line.remove_prefix(1);
    }
    if (options.trimTrailing) {
        while (!line.empty() && isBlankByte(line.back())) line.remove_suffix(1);
    }
    std::string text;
    if (options.collapseWhitespace) {
        text.reserve(line.size());
        // LF is not in this set: only runs of space, TAB and CR fold into one space.
        bool inRun = false;
        for (const char c : line) {
            const bool space = c == ' ' || c == '\t' || c == '\r';
            if (!space) text.push_back(c);
            if (space && !inRun) text.push_back(' ');
            inRun = space;
        }
        if (!text.empty() && text.front() == ' ') text.erase(0, 1);
        if (!text.empty() && text.back() == ' ') text.pop_back();
    } else {
        text.assign(line);
    }
    if (options.ignoreCase) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

EditScript DiffEngine::myersDiff(LineSpan left, LineSpan right, const CancellationTokenPtr& token) {
    if (left.size() + right.size() > DiffText::kMaxLines) return {};
    const NumberedSides sides = numberLists(left, right);
    EditScript script;
    const bool found =
        myersSearch(sides.left.numbers, sides.right.numbers, token, [&](EditKind kind, int64_t at) {
            script.push_back({kind, static_cast<uint64_t>(at)});
        });
    if (!found) return {};
    std::reverse(script.begin(), script.end());
    return script;
}

EditScript DiffEngine::linearSpaceDiff(LineSpan left, LineSpan right,
                                       const CancellationTokenPtr& token, int32_t costLimit) {
    if (left.size() + right.size() > DiffText::kMaxLines) return {};
    NumberedSides sides = numberLists(left, right);
    ChangeMarks changedA(left.size(), 0), changedB(right.size(), 0);
    if (!markChangesInLinearSpace(sides.left.numbers, sides.right.numbers, sides.classCount,
                                  changedA, changedB, token, costLimit)) {
        return {};
    }
    return scriptOf(changedA, changedB);
}

}  // namespace ombrix
