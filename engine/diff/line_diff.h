// DiffEngine: compares two texts line by line. It reads both files whole into memory, optionally
// normalises the lines, numbers the distinct lines, finds an edit script with Myers' O(ND) search
// inside a fixed memory budget, falls back to Myers' linear-space search when that budget is
// exceeded, and turns the script into the aligned rows of a DiffResult.
// Static functions only, no shared state: any thread, one comparison per calling thread. The
// cancel token is the one thing another thread may touch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/diff/diff_budget.h"
#include "engine/diff/diff_result.h"
#include "engine/diff/diff_text.h"
#include "engine/file/text_encoding.h"
#include "engine/util/cancellation_token.h"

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

    // The whole lines of a file, as DiffText::readFile reads them; nothing when it cannot be read.
    static std::optional<DiffText> readFileLines(const std::string& path,
                                                 const CancellationTokenPtr& token);

    // Both files of a comparison, read for one held to a memory budget.
    struct FilePair {
        std::optional<DiffText> left;   // nothing when it cannot be read, or the budget is passed
        std::optional<DiffText> right;  // the same; not read when the left one is nothing
        // When the budget stopped the reading (both texts are then nothing, and freed): about the
        // memory the comparison would need, in bytes, judged from what was read; always above the
        // budget. 0 otherwise.
        uint64_t neededBytes = 0;
    };
    // Reads both files, left first, holding the comparison of them to `budgetBytes`: the text and
    // line ends are counted block by block as they are read, and the reading stops the moment
    // what the comparison needs for them passes the budget, a comparison read whole is measured
    // once more (exactly), and either refusal frees what was read.
    static FilePair readFilesWithin(const std::string& leftPath, const std::string& rightPath,
                                    uint64_t budgetBytes, const CancellationTokenPtr& token);
    // The lines readFileLines makes of a file whose bytes arrive in these blocks.
    static Lines splitLinesForTest(const std::vector<std::string>& blocks, TextEncoding encoding);

    // About the most memory, in bytes, a comparison of the two files takes at once, judged from
    // their sizes and a sample of their lines; nothing when either cannot be opened for reading.
    static std::optional<uint64_t> estimatedMemory(const std::string& leftPath,
                                                   const std::string& rightPath);
    // The most memory, in bytes, a comparison of texts of `textBytes` in `lines` lines (both
    // sides together) takes at once: the measure of the estimate and of the budget alike.
    static uint64_t memoryNeeded(uint64_t textBytes, uint64_t lines);

    // Compares two lists of lines. A cancelled comparison gives the empty result, like two empty
    // inputs, and so does one of more than DiffText::kMaxLines lines in all.
    static DiffResult diff(const Lines& left, const Lines& right, const CancellationTokenPtr& token,
                           const DiffOptions& options);
    // The same for texts already read; they move into the result.
    static DiffResult diffTexts(DiffText left, DiffText right, const CancellationTokenPtr& token,
                                const DiffOptions& options);

    static std::string normalizeLine(std::string_view line, const DiffOptions& options);

    // The shortest edit script from `left` to `right`, or an empty one when both are empty, when
    // the search would exceed its memory budget, or when cancelled.
    static EditScript myersDiff(LineSpan left, LineSpan right, const CancellationTokenPtr& token);
    // The script of the linear-space search that takes over past that budget: shortest unless a
    // middle search exceeds `costLimit` passes (0: the default for the size), the deletions of
    // each change before its insertions. Empty when cancelled.
    static EditScript linearSpaceDiff(LineSpan left, LineSpan right,
                                      const CancellationTokenPtr& token, int32_t costLimit = 0);

    // Row-building steps, run in this order after the script is found.

    // Appends one row per step of `script` over the lines of `left` and `right`, which move into
    // the result.
    static void buildAlignedLines(DiffText left, DiffText right, const EditScript& script,
                                  DiffResult& result);
    // Pairs each run of Removed rows with the run of Added rows right after it into Modified rows,
    // by position.
    static void detectModifiedLines(DiffResult& result);
    // The changed span of `b` against `a`: what is left of b between their common prefix and
    // suffix, widened to whole UTF-8 characters; empty when b is a with bytes taken out.
    static DiffSpans wordDiff(std::string_view a, std::string_view b);
    static void buildHunks(DiffResult& result);
    static void computeStats(DiffResult& result);

    // Bytes the Myers trace may take, in units of one full copy of its diagonal array.
    static constexpr uint64_t kMyersTraceBudget = 256ull << 20;
};

}  // namespace ombrix
