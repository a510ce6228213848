// DiffBudget: holds the reading of a comparison's two files to a memory budget. The reader of each
// side reports, block by block, how much of its file it has read, the text it made of it and the
// line ends it found; the moment what the comparison needs for all that passes the limit, the
// budget says no and the reading stops. An estimate judged from samples can be steered by a file
// built for it (text where the samples fall, line ends everywhere else); counting what is read
// cannot.
// Confined to the comparing thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ombrix {

class DiffBudget {
  public:
    static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

    // The most a comparison holds beyond the text of both files, per line of both: 4 bytes of
    // line end in the text, then whichever step costs most. Numbering: 4 of number and 16 per left
    // line for the table and its keys (all 16 when the right file is tiny). The linear-space
    // search: 4 of number, 2 of change marks and 8 of diagonals. Building rows: 1 of change mark
    // and 20 a run, where every line may start one.
    static constexpr uint64_t kBytesPerLine = 26;

    // What one side has read of its file so far.
    struct Progress {
        uint64_t fileBytes = 0;  // the file's size when it was opened
        uint64_t bytesRead = 0;  // of those, read so far
        uint64_t textBytes = 0;  // text made of them (UTF-16 grows as UTF-8)
        uint64_t lines = 0;      // line ends found in them; a line cut by the end is not yet one
    };

    explicit DiffBudget(uint64_t limitBytes = kUnlimited) : limitBytes_(limitBytes) {}

    // Records what side `side` (0 left, 1 right) has read. False when the comparison needs more
    // than the limit for what both sides have read, and from then on: a whole file can only need
    // more than its part.
    [[nodiscard]] bool admit(size_t side, const Progress& progress);
    bool exceeded() const { return exceeded_; }
    uint64_t limitBytes() const { return limitBytes_; }

    // The least a comparison needs for what has been read: its text and a cost per line.
    uint64_t neededSoFar() const;
    // Side `side` read whole, judged from its part read so far: its text and lines grow with the
    // rest of the file as they did with the part. A side not begun reads as empty.
    Progress projected(size_t side) const;

  private:
    uint64_t limitBytes_;
    std::array<Progress, 2> sides_{};
    bool exceeded_ = false;
};

}  // namespace ombrix
