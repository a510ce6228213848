// DiffText: the lines of one side of a comparison, whole, in one block of UTF-8 text with the
// offset at which each line ends. A file of a hundred million lines costs its own size plus four
// bytes a line, where a string per line would cost forty or more.
// A plain value, movable and immutable once made: any number of threads may read one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file/text_encoding.h"
#include "engine/util/cancellation_token.h"
#include "engine/util/uninitialized_allocator.h"

namespace ombrix {

class DiffBudget;

class DiffText {
  public:
    // What a file would cost to read, judged from its size and a sample of its bytes.
    struct FileEstimate {
        uint64_t textBytes = 0;  // the size of its text once read (UTF-16 grows as UTF-8)
        uint64_t lines = 0;      // its line count, sampled for files beyond a few MiB
    };

    DiffText() = default;

    // The lines of a regular file as it was when opened, split where the line index splits them:
    // at each LF, CR LF and lone CR, which are dropped; a last line without one counts when it is
    // not empty (a CR that ends the file ends its last line), and a file that holds nothing past
    // its byte-order mark has no line. So line i here is line i of every other view of the file.
    // The bytes are not decoded, except in a file that starts with a UTF-16 byte-order mark: its
    // lines are converted to UTF-8, the mark included. Nothing when the file cannot be opened, is
    // not a regular file, a read fails, it holds more than kMaxLines lines, or the token is set
    // while reading. With a budget, the file is side `side` of a comparison held to it: each
    // block read is reported to it, and the reading stops with nothing, its text freed, the
    // moment the budget is exceeded.
    static std::optional<DiffText> readFile(const std::string& path,
                                            const CancellationTokenPtr& token,
                                            DiffBudget* budget = nullptr, size_t side = 0);
    // The lines of a file whose bytes arrive in these blocks, as readFile splits them.
    static DiffText fromBlocks(const std::vector<std::string>& blocks, TextEncoding encoding);
    // These lines, as they are: a CR in one stays part of its text.
    static DiffText fromLines(const std::vector<std::string>& lines);

    // Size and sampled line count of a regular file that can be opened for reading; nothing
    // otherwise. Reads at most a few MiB of it and never blocks on a FIFO or device.
    static std::optional<FileEstimate> estimateFile(const std::string& path);

    uint64_t lineCount() const { return ends_.size(); }
    // Bytes of text, every line and its LF.
    uint64_t textBytes() const { return bytes_.size(); }
    // The encoding the file was read in (UTF-8 for lines given as they are).
    TextEncoding encoding() const { return encoding_; }
    // Whether the text begins with a byte-order mark: a UTF-16 file's always does.
    bool hasMark() const;
    // Line i (below lineCount()) without its line end; valid while this text lives.
    std::string_view line(uint64_t i) const {
        const uint64_t end = endOf(i);
        const uint64_t start = i == 0 ? 0 : endOf(i - 1) + 1;
        return {bytes_.data() + start, end - start};
    }
    std::vector<std::string> toLines() const;

    // More lines than this cannot be compared: positions in a comparison are 32-bit.
    static constexpr uint64_t kMaxLines = 0x7FFFFFFF;

  private:
    class Builder;

    // The offset just past line i's text, where its LF is (or the end of the text).
    uint64_t endOf(uint64_t i) const {
        uint64_t high = 0;
        if (!wraps_.empty()) {
            while (high < wraps_.size() && wraps_[high] <= i) ++high;
        }
        return (high << 32) | ends_[i];
    }

    std::vector<char, UninitializedAllocator<char>> bytes_;
    // The low 32 bits of each line's end offset; wraps_[w] is the first line whose end lies at
    // or beyond (w + 1) × 4 GiB. Most files have no wrap at all.
    std::vector<uint32_t, UninitializedAllocator<uint32_t>> ends_;
    std::vector<uint64_t> wraps_;
    TextEncoding encoding_ = TextEncoding::UTF8;
};

}  // namespace ombrix
