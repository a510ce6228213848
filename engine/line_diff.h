// DiffEngine: compares two texts line by line. It reads both files whole into memory, optionally
// normalises the lines, finds an edit script with Myers' O(ND) search inside a fixed memory
// budget, falls back to a patience diff over lines unique on both sides when that budget is
// exceeded, and turns the script into the aligned rows of a DiffResult.
// Static functions only, no shared state: any thread, one comparison per calling thread. The
// cancel token is the one thing another thread may touch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cancellation_token.h"
#include "engine/diff_result.h"
#include "engine/text_encoding.h"

namespace ombrix {

// How lines are normalised before they are compared. Normalising changes which lines match,
// never the text a row shows.
struct DiffOptions {
    // Runs of space, TAB and CR become one space; then one leading and one trailing space go.
    bool collapseWhitespace = false;
    bool trimLeading = false;   // leading space, TAB, LF and CR go
    bool trimTrailing = false;  // trailing space, TAB, LF and CR go
    bool ignoreCase = false;    // ASCII A to Z compare as a to z
    // Lines that are empty or hold only space, TAB, LF and CR take no part in the comparison.
    bool ignoreBlankLines = false;

    bool any() const {
        return collapseWhitespace || trimLeading || trimTrailing || ignoreCase || ignoreBlankLines;
    }
};

class DiffEngine {
  public:
    using Lines = std::vector<std::string>;
    using LineSpan = std::span<const std::string>;

    // One step of an edit script. The index is of the left list for Equal and Delete, of the
    // right list for Insert, relative to the lists the step was computed on; consumers rely on
    // the order of the kinds only.
    enum class EditKind : uint32_t { Equal = 0, Insert = 1, Delete = 2 };
    struct EditOp {
        EditKind kind = EditKind::Equal;
        uint64_t index = 0;

        bool operator==(const EditOp&) const = default;
    };
    using EditScript = std::vector<EditOp>;

    // Reads both files (readFileLines) and compares their lines; a file that cannot be read counts
    // as empty. A null token never cancels.
    static DiffResult diffFiles(const std::string& leftPath, const std::string& rightPath,
                                const CancellationTokenPtr& token, const DiffOptions& options);

    // The lines of a regular file as it was when opened, split at each LF, which is dropped (a CR
    // before it stays); a last line without LF counts when it is not empty, and a line is cut to
    // its first 1 MiB. The bytes are not decoded, except in a file that starts with a UTF-16
    // byte-order mark: its lines end at LF code units and are converted to UTF-8, the mark
    // included. Nothing when the file cannot be opened, is not a regular file or a read fails;
    // what was read so far when cancelled.
    static std::optional<Lines> readFileLines(const std::string& path,
                                              const CancellationTokenPtr& token);

    // The lines readFileLines makes of a file whose bytes arrive in these blocks.
    static Lines splitLinesForTest(const std::vector<std::string>& blocks, TextEncoding encoding);

    // The size in bytes of a regular file that can be opened for reading; nothing otherwise.
    // Never blocks on a FIFO or device.
    static std::optional<uint64_t> readableFileSize(const std::string& path);

    // Compares two lists of lines; the lines move into the result's rows. A cancelled comparison
    // gives the empty result, like two empty inputs.
    static DiffResult diff(Lines left, Lines right, const CancellationTokenPtr& token,
                           const DiffOptions& options);

    static std::string normalizeLine(std::string_view line, const DiffOptions& options);

    // The shortest edit script from `left` to `right`, or an empty one when both are empty, when
    // the search would exceed its memory budget, or when cancelled.
    static EditScript myersDiff(LineSpan left, LineSpan right, const CancellationTokenPtr& token);

    // An edit script over the half-open ranges [leftBegin, leftEnd) and [rightBegin, rightEnd):
    // common ends are stripped, the middle gets Myers' search with its own budget, and a middle
    // too large for it is split at lines unique on both sides (at most kMaxPatienceDepth deep).
    // Partial when cancelled.
    static EditScript patienceDiff(LineSpan left, LineSpan right, uint64_t leftBegin,
                                   uint64_t leftEnd, uint64_t rightBegin, uint64_t rightEnd,
                                   const CancellationTokenPtr& token, int32_t depth);

    // Pairs (left index, right index) of texts that occur exactly once in each range, in
    // left-index order, reduced to the longest run whose right indices rise too.
    static std::vector<std::pair<uint64_t, uint64_t>> findUniqueAnchors(
        LineSpan left, LineSpan right, uint64_t leftBegin, uint64_t leftEnd, uint64_t rightBegin,
        uint64_t rightEnd);

    // Positions into `values` of a longest strictly increasing subsequence, in ascending order.
    static std::vector<uint64_t> longestIncreasingSubsequence(const std::vector<uint64_t>& values);

    // Row-building steps, run in this order after the script is found.

    // Appends one row per step of `script`. A line's text moves from its list into the row; its
    // line number is its position, or lineNumbers[position] when that list is given.
    static void buildAlignedLines(Lines left, Lines right, const EditScript& script,
                                  DiffResult& result,
                                  std::span<const uint64_t> leftLineNumbers = {},
                                  std::span<const uint64_t> rightLineNumbers = {});
    // Pairs each run of Removed rows with the run of Added rows right after it into Modified rows,
    // by position, with their changed spans.
    static void detectModifiedLines(DiffResult& result);
    // The changed span of `b` against `a`: what is left of b between their common prefix and
    // suffix, widened to whole UTF-8 characters; empty when b is a with bytes taken out.
    static std::vector<std::pair<uint64_t, uint64_t>> wordDiff(std::string_view a,
                                                               std::string_view b);
    static void buildHunks(DiffResult& result);
    static void computeStats(DiffResult& result);

    // Patience recursion stops here; deeper middles become all deletions then all insertions.
    static constexpr int32_t kMaxPatienceDepth = 20;
    // Bytes the Myers trace may take, in units of one full copy of its diagonal array.
    static constexpr uint64_t kMyersTraceBudget = 256ull << 20;
};

}  // namespace ombrix
