#include "engine/line_diff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

#include "engine/mmap_reader.h"
#include "engine/text_conversion.h"

namespace ombrix {
namespace {

using Lines = DiffEngine::Lines;
using LineSpan = DiffEngine::LineSpan;
using EditKind = DiffEngine::EditKind;
using EditScript = DiffEngine::EditScript;

constexpr size_t kReadBlock = 1 << 20;

bool isCancelled(const CancellationTokenPtr& token) {
    return token && token->isCancelled();
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), isBlankByte);
}

// Opens a regular file for reading; -1 for anything else. O_NONBLOCK keeps a FIFO or device from
// blocking the open; it is refused right after, and regular files ignore the flag.
int openRegularFile(const std::string& path, uint64_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Splits a file's bytes into lines at each LF as they arrive in blocks of any size. A UTF-8 line
// is kept to its first kMaxLineLength bytes. A UTF-16 file is split at each LF code unit and each
// line converted to UTF-8, then cut to at most kMaxLineLength bytes on a character boundary:
// split at LF bytes, its lines would be misaligned halves of code units that no caller can show.
// The rest of a line that is too long is skipped up to its LF.
class LineCollector {
  public:
    LineCollector(Lines& out, TextEncoding encoding) : out_(out), encoding_(encoding) {}

    void add(std::string_view block) {
        if (encoding_ == TextEncoding::UTF8) {
            addUtf8(block);
        } else {
            addUtf16(block);
        }
    }

    // A last line without LF counts when it is not empty.
    void finish() {
        if (hasOddByte_) append(std::string_view(&oddByte_, 1));
        if (!line_.empty()) endLine();
    }

  private:
    void addUtf8(std::string_view block) {
        while (!block.empty()) {
            const void* lf = std::memchr(block.data(), '\n', block.size());
            if (!lf) {
                append(block);
                return;
            }
            const size_t length = static_cast<const char*>(lf) - block.data();
            append(block.substr(0, length));
            endLine();
            block.remove_prefix(length + 1);
        }
    }

    void addUtf16(std::string_view block) {
        if (block.empty()) return;
        if (hasOddByte_) {
            // The code unit that straddles two blocks.
            const char unit[2] = {oddByte_, block.front()};
            hasOddByte_ = false;
            addUtf16(std::string_view(unit, 2));
            block.remove_prefix(1);
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
        size_t lineStart = 0, i = 0;
        for (; i + 1 < block.size(); i += 2) {
            if (codeUnitAt(bytes + i, encoding_) != kLineFeed) continue;
            append(block.substr(lineStart, i - lineStart));
            endLine();
            lineStart = i + 2;
        }
        append(block.substr(lineStart, i - lineStart));
        if (i < block.size()) {
            oddByte_ = block.back();
            hasOddByte_ = true;
        }
    }

    // Raw bytes of the line so far, up to what can still reach the kept length: a UTF-16 code
    // unit gives at least one byte of UTF-8, so twice the length in UTF-16 is always enough.
    void append(std::string_view bytes) {
        const size_t limit = codeUnitSize(encoding_) * kMaxLineLength;
        const size_t room = limit - std::min(line_.size(), limit);
        line_.append(bytes.substr(0, std::min(bytes.size(), room)));
    }

    void endLine() {
        if (encoding_ == TextEncoding::UTF8) {
            out_.push_back(std::move(line_));
        } else {
            std::string text;
            appendUtf16AsUtf8(line_, encoding_, text);
            out_.push_back(cutOnCharacter(std::move(text)));
        }
        line_ = std::string();
    }

    static std::string cutOnCharacter(std::string text) {
        if (text.size() <= kMaxLineLength) return text;
        size_t end = kMaxLineLength;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        return text;
    }

    Lines& out_;
    const TextEncoding encoding_;
    std::string line_;  // in the file's encoding
    char oddByte_ = 0;  // the first byte of a UTF-16 code unit cut by the end of a block
    bool hasOddByte_ = false;
};

// The encoding a file's byte-order mark announces; no mark means UTF-8. The mark itself stays in
// the text: its UTF-8 form begins the first line in every encoding.
TextEncoding detectEncoding(int fd) {
    uint8_t head[2] = {};
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
        return TextEncoding::UTF8;
    }
    if (head[0] == 0xFF && head[1] == 0xFE) return TextEncoding::UTF16LE;
    if (head[0] == 0xFE && head[1] == 0xFF) return TextEncoding::UTF16BE;
    return TextEncoding::UTF8;
}

// One side of a comparison: the lines that take part (texts as read), their line numbers in the
// file when some were skipped (empty means position = line number), and their normalised texts
// when normalising (empty means the kept texts are compared as they are).
struct PreparedSide {
    Lines kept;
    std::vector<uint64_t> lineNumbers;
    Lines normalized;
    bool normalizing = false;

    LineSpan compared() const { return normalizing ? normalized : kept; }
};

PreparedSide prepareSide(Lines lines, const DiffOptions& options) {
    PreparedSide side;
    if (!options.any()) {
        side.kept = std::move(lines);
        return side;
    }
    side.normalizing = true;
    for (uint64_t i = 0; i < lines.size(); ++i) {
        if (options.ignoreBlankLines && isBlankLine(lines[i])) continue;
        side.normalized.push_back(DiffEngine::normalizeLine(lines[i], options));
        side.kept.push_back(std::move(lines[i]));
        if (options.ignoreBlankLines) side.lineNumbers.push_back(i);
    }
    return side;
}

// Appends one step of `kind` for each index in [begin, end).
void appendUniform(EditScript& to, EditKind kind, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) to.push_back({kind, i});
}

EditScript uniformScript(EditKind kind, uint64_t begin, uint64_t end) {
    EditScript script;
    script.reserve(end - begin);
    appendUniform(script, kind, begin, end);
    return script;
}

void appendScript(EditScript& to, const EditScript& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The lines of one side of a Myers search with their hashes, so that the diagonal loop compares
// 64-bit values and touches the bytes only when the hashes agree.
class HashedLines {
  public:
    explicit HashedLines(LineSpan lines) : lines_(lines) {
        hashes_.reserve(lines.size());
        const std::hash<std::string_view> hash;
        for (const std::string& line : lines) hashes_.push_back(hash(line));
    }
    bool same(int64_t i, const HashedLines& other, int64_t j) const {
        return hashes_[i] == other.hashes_[j] && lines_[i] == other.lines_[j];
    }

  private:
    LineSpan lines_;
    std::vector<size_t> hashes_;
};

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

// Walks back from (n, m) through the passes that reached it and returns the script in order.
EditScript backtrackMyers(const MyersTrace& trace, int64_t n, int64_t m, int64_t distance) {
    EditScript script;
    int64_t x = n;
    int64_t y = m;
    for (int64_t d = distance; d >= 0; --d) {
        const int64_t k = x - y;
        const bool down = k == -d || (k != d && trace.at(d, k - 1) < trace.at(d, k + 1));
        const int64_t prevK = down ? k + 1 : k - 1;
        const int64_t prevX = trace.at(d, prevK);
        const int64_t prevY = prevX - prevK;
        for (; x > prevX && y > prevY; --x, --y) {
            script.push_back({EditKind::Equal, static_cast<uint64_t>(x - 1)});
        }
        if (d == 0) break;
        if (x == prevX) {
            script.push_back({EditKind::Insert, static_cast<uint64_t>(--y)});
        } else {
            script.push_back({EditKind::Delete, static_cast<uint64_t>(--x)});
        }
    }
    std::reverse(script.begin(), script.end());
    return script;
}

// The largest edit distance Myers may search for T lines in all: as many passes as full copies
// of the 2T + 1 diagonals fit the trace budget, and never more than T.
int64_t myersMaxDistance(int64_t total) {
    const uint64_t copyBytes = 4 * (2 * static_cast<uint64_t>(total) + 1);
    if (copyBytes > DiffEngine::kMyersTraceBudget) return 0;
    return std::min<int64_t>(DiffEngine::kMyersTraceBudget / copyBytes, total);
}

// The middle of a patience step, both ranges non-empty: Myers with the middle's own budget, else
// the pieces between unique anchors, else (no anchors, too deep) every deletion then every
// insertion. Nothing once cancelled.
void appendMiddle(EditScript& script, LineSpan left, LineSpan right, uint64_t aBegin, uint64_t aEnd,
                  uint64_t bBegin, uint64_t bEnd, const CancellationTokenPtr& token,
                  int32_t depth) {
    const EditScript middle = DiffEngine::myersDiff(left.subspan(aBegin, aEnd - aBegin),
                                                    right.subspan(bBegin, bEnd - bBegin), token);
    if (!middle.empty()) {
        appendScript(script, middle);
        return;
    }
    if (isCancelled(token)) return;
    std::vector<std::pair<uint64_t, uint64_t>> anchors;
    if (depth < DiffEngine::kMaxPatienceDepth) {
        anchors = DiffEngine::findUniqueAnchors(left, right, aBegin, aEnd, bBegin, bEnd);
    }
    if (anchors.empty()) {
        appendUniform(script, EditKind::Delete, aBegin, aEnd);
        appendUniform(script, EditKind::Insert, bBegin, bEnd);
        return;
    }
    uint64_t ca = aBegin, cb = bBegin;
    for (const auto& [i, j] : anchors) {
        appendScript(script, DiffEngine::patienceDiff(left, right, ca, i, cb, j, token, depth + 1));
        script.push_back({EditKind::Equal, i});
        ca = i + 1;
        cb = j + 1;
    }
    appendScript(script,
                 DiffEngine::patienceDiff(left, right, ca, aEnd, cb, bEnd, token, depth + 1));
}

}  // namespace

std::optional<uint64_t> DiffEngine::readableFileSize(const std::string& path) {
    uint64_t size = 0;
    const int fd = openRegularFile(path, &size);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return size;
}

std::optional<Lines> DiffEngine::readFileLines(const std::string& path,
                                               const CancellationTokenPtr& token) {
    uint64_t remaining = 0;
    const int fd = openRegularFile(path, &remaining);
    if (fd < 0) return std::nullopt;
    // Only the bytes present at opening are read: the comparison sees the file as it was then,
    // which is what its memory estimate measured, and a log that keeps growing cannot keep the
    // read going.
    Lines lines;
    LineCollector collector(lines, detectEncoding(fd));
    std::string block(std::min<uint64_t>(kReadBlock, remaining), '\0');
    bool failed = false;
    while (remaining > 0 && !isCancelled(token)) {
        const ssize_t got = ::read(fd, block.data(), std::min<uint64_t>(block.size(), remaining));
        if (got < 0 && errno == EINTR) continue;
        failed = got < 0;
        if (got <= 0) break;
        collector.add(std::string_view(block.data(), static_cast<size_t>(got)));
        remaining -= static_cast<uint64_t>(got);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    collector.finish();
    return lines;
}

Lines DiffEngine::splitLinesForTest(const std::vector<std::string>& blocks, TextEncoding encoding) {
    Lines lines;
    LineCollector collector(lines, encoding);
    for (const std::string& block : blocks) collector.add(block);
    collector.finish();
    return lines;
}

DiffResult DiffEngine::diffFiles(const std::string& leftPath, const std::string& rightPath,
                                 const CancellationTokenPtr& token, const DiffOptions& options) {
    std::optional<Lines> left = readFileLines(leftPath, token);
    std::optional<Lines> right = readFileLines(rightPath, token);
    if (isCancelled(token)) return {};
    return diff(left ? std::move(*left) : Lines(), right ? std::move(*right) : Lines(), token,
                options);
}

DiffResult DiffEngine::diff(Lines left, Lines right, const CancellationTokenPtr& token,
                            const DiffOptions& options) {
    DiffResult result;
    if (left.empty() && right.empty()) return result;
    PreparedSide a = prepareSide(std::move(left), options);
    PreparedSide b = prepareSide(std::move(right), options);
    if (a.kept.empty() && b.kept.empty()) return result;

    EditScript script;
    if (a.kept.empty()) {
        script = uniformScript(EditKind::Insert, 0, b.kept.size());
    } else if (b.kept.empty()) {
        script = uniformScript(EditKind::Delete, 0, a.kept.size());
    } else {
        script = myersDiff(a.compared(), b.compared(), token);
        if (isCancelled(token)) return {};
        if (script.empty()) {
            script = patienceDiff(a.compared(), b.compared(), 0, a.kept.size(), 0, b.kept.size(),
                                  token, 0);
            if (isCancelled(token) || script.empty()) return {};
        }
    }
    // The normalised texts have done their job; free them before the rows are built.
    a.normalized = Lines();
    b.normalized = Lines();
    buildAlignedLines(std::move(a.kept), std::move(b.kept), script, result, a.lineNumbers,
                      b.lineNumbers);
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
    const int64_t n = static_cast<int64_t>(left.size());
    const int64_t m = static_cast<int64_t>(right.size());
    const int64_t total = n + m;
    // Positions are 32-bit in the diagonal array. Past that the budget allows no pass beyond the
    // first anyway, and the patience fallback finds identical inputs just as well.
    if (total == 0 || total > std::numeric_limits<int32_t>::max()) return {};
    const int64_t maxD = myersMaxDistance(total);
    const HashedLines a(left);
    const HashedLines b(right);

    // v[center + k] is the furthest x reached on diagonal k; passes up to maxD read and write
    // diagonals within maxD + 1 of the centre only.
    const int64_t center = maxD + 1;
    std::vector<int32_t> v(2 * center + 1, 0);
    MyersTrace trace(maxD);
    for (int64_t d = 0; d <= maxD; ++d) {
        if (isCancelled(token)) return {};
        trace.record(v, center, d);
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = (k == -d || (k != d && v[center + k - 1] < v[center + k + 1]))
                            ? v[center + k + 1]
                            : v[center + k - 1] + 1;
            int64_t y = x - k;
            while (x < n && y < m && a.same(x, b, y)) ++x, ++y;
            v[center + k] = static_cast<int32_t>(x);
            if (x >= n && y >= m) return backtrackMyers(trace, n, m, d);
        }
    }
    return {};
}

EditScript DiffEngine::patienceDiff(LineSpan left, LineSpan right, uint64_t leftBegin,
                                    uint64_t leftEnd, uint64_t rightBegin, uint64_t rightEnd,
                                    const CancellationTokenPtr& token, int32_t depth) {
    if (isCancelled(token)) return {};
    if (leftBegin == leftEnd && rightBegin == rightEnd) return {};
    if (leftBegin == leftEnd) return uniformScript(EditKind::Insert, rightBegin, rightEnd);
    if (rightBegin == rightEnd) return uniformScript(EditKind::Delete, leftBegin, leftEnd);

    const uint64_t shorter = std::min(leftEnd - leftBegin, rightEnd - rightBegin);
    uint64_t prefix = 0;
    while (prefix < shorter && left[leftBegin + prefix] == right[rightBegin + prefix]) ++prefix;
    uint64_t suffix = 0;
    while (suffix < shorter - prefix &&
           left[leftEnd - 1 - suffix] == right[rightEnd - 1 - suffix]) {
        ++suffix;
    }

    EditScript script = uniformScript(EditKind::Equal, leftBegin, leftBegin + prefix);
    const uint64_t aBegin = leftBegin + prefix, aEnd = leftEnd - suffix;
    const uint64_t bBegin = rightBegin + prefix, bEnd = rightEnd - suffix;
    if (aBegin == aEnd) {
        appendUniform(script, EditKind::Insert, bBegin, bEnd);
    } else if (bBegin == bEnd) {
        appendUniform(script, EditKind::Delete, aBegin, aEnd);
    } else {
        appendMiddle(script, left, right, aBegin, aEnd, bBegin, bEnd, token, depth);
    }
    appendUniform(script, EditKind::Equal, leftEnd - suffix, leftEnd);
    return script;
}

std::vector<std::pair<uint64_t, uint64_t>> DiffEngine::findUniqueAnchors(
    LineSpan left, LineSpan right, uint64_t leftBegin, uint64_t leftEnd, uint64_t rightBegin,
    uint64_t rightEnd) {
    struct Occurrences {
        uint32_t left = 0;  // counts stop at 2: only "exactly once" matters
        uint32_t right = 0;
        uint64_t leftIndex = 0;
        uint64_t rightIndex = 0;
    };
    std::unordered_map<std::string_view, Occurrences> byText;
    byText.reserve((leftEnd - leftBegin) + (rightEnd - rightBegin));
    for (uint64_t i = leftBegin; i < leftEnd; ++i) {
        Occurrences& o = byText[left[i]];
        o.left = std::min<uint32_t>(o.left + 1, 2);
        o.leftIndex = i;
    }
    for (uint64_t j = rightBegin; j < rightEnd; ++j) {
        Occurrences& o = byText[right[j]];
        o.right = std::min<uint32_t>(o.right + 1, 2);
        o.rightIndex = j;
    }
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (const auto& entry : byText) {
        const Occurrences& o = entry.second;
        if (o.left == 1 && o.right == 1) pairs.emplace_back(o.leftIndex, o.rightIndex);
    }
    byText = {};
    std::sort(pairs.begin(), pairs.end());

    std::vector<uint64_t> rightIndices;
    rightIndices.reserve(pairs.size());
    for (const auto& pair : pairs) rightIndices.push_back(pair.second);
    std::vector<std::pair<uint64_t, uint64_t>> anchors;
    for (uint64_t position : longestIncreasingSubsequence(rightIndices)) {
        anchors.push_back(pairs[position]);
    }
    return anchors;
}

std::vector<uint64_t> DiffEngine::longestIncreasingSubsequence(
    const std::vector<uint64_t>& values) {
    constexpr uint64_t kNone = ~uint64_t{0};
    std::vector<uint64_t> pileTops;       // the value on top of each pile
    std::vector<uint64_t> pilePositions;  // where that value sits in `values`
    std::vector<uint64_t> predecessor(values.size(), kNone);
    for (uint64_t t = 0; t < values.size(); ++t) {
        const auto pile = std::lower_bound(pileTops.begin(), pileTops.end(), values[t]);
        const size_t p = pile - pileTops.begin();
        if (pile == pileTops.end()) {
            pileTops.push_back(values[t]);
            pilePositions.push_back(t);
        } else {
            *pile = values[t];
            pilePositions[p] = t;
        }
        if (p > 0) predecessor[t] = pilePositions[p - 1];
    }
    std::vector<uint64_t> chosen;
    if (pilePositions.empty()) return chosen;
    for (uint64_t t = pilePositions.back(); t != kNone; t = predecessor[t]) chosen.push_back(t);
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace ombrix
