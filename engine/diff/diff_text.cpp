#include "engine/diff/diff_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/diff/diff_budget.h"
#include "engine/file/line_terminators.h"
#include "engine/file/text_conversion.h"

namespace ombrix {
namespace {

constexpr size_t kReadBlock = 1 << 20;
// A file up to this size is read whole to estimate it; a larger one is sampled.
constexpr uint64_t kWholeEstimate = 2 << 20;
constexpr uint64_t kEstimateSamples = 32;
constexpr uint64_t kEstimateSample = 32 << 10;
// A byte-order mark in UTF-8, as it begins the text of a file that has one, in every encoding.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool isCancelled(const CancellationTokenPtr& token) {
    return token && token->isCancelled();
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

// Reads up to `length` bytes at `offset`; a short count is the end of the file. -1 on failure.
int64_t readAt(int fd, char* into, uint64_t length, uint64_t offset,
               const CancellationTokenPtr& token = nullptr) {
    uint64_t done = 0;
    while (done < length && !isCancelled(token)) {
        const size_t want = std::min<uint64_t>(length - done, kReadBlock);
        const ssize_t got = ::pread(fd, into + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// The encoding a file's byte-order mark announces; no mark means UTF-8. The mark itself stays in
// the text: its UTF-8 form begins the first line in every encoding.
TextEncoding encodingOf(std::string_view head) {
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return TextEncoding::UTF16LE;
    if (head.size() >= 2 && head[0] == '\xFE' && head[1] == '\xFF') return TextEncoding::UTF16BE;
    return TextEncoding::UTF8;
}

TextEncoding detectEncoding(int fd) {
    char head[2] = {};
    const int64_t got = readAt(fd, head, sizeof head, 0);
    return encodingOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
}

bool isHighSurrogate(uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Turns UTF-16 bytes that arrive in blocks of any size into UTF-8. A code unit or a surrogate
// pair cut by the end of a block waits for the next one, so only the end of the file can leave
// half a character (which becomes U+FFFD).
class Utf16Converter {
  public:
    explicit Utf16Converter(TextEncoding encoding) : encoding_(encoding) {}

    template <typename Out>
    void add(std::string_view block, Out& out) {
        pending_.append(block);
        size_t whole = pending_.size() & ~size_t{1};
        if (whole >= 2) {
            const auto* last = reinterpret_cast<const uint8_t*>(pending_.data() + whole - 2);
            if (isHighSurrogate(codeUnitAt(last, encoding_))) whole -= 2;
        }
        convert(std::string_view(pending_).substr(0, whole), out);
        pending_.erase(0, whole);
    }

    template <typename Out>
    void finish(Out& out) {
        convert(pending_, out);
        pending_.clear();
    }

  private:
    template <typename Out>
    void convert(std::string_view bytes, Out& out) {
        scratch_.clear();
        appendUtf16AsUtf8(bytes, encoding_, scratch_);
        out.insert(out.end(), scratch_.begin(), scratch_.end());
    }

    const TextEncoding encoding_;
    std::string pending_;
    std::string scratch_;
};

// UTF-8 bytes of the UTF-16 code units in `bytes` (whole units only), counted as a converter
// would write them: a surrogate counts two, so a pair counts four.
uint64_t utf8Length(std::string_view bytes, TextEncoding encoding) {
    uint64_t length = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t unit = codeUnitAt(data + i, encoding);
        length += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF) ? 2 : 3;
    }
    return length;
}

uint64_t countLineFeeds(std::string_view bytes) {
    uint64_t count = 0;
    if (bytes.empty()) return count;
    for (const char *p = bytes.data(), *end = p + bytes.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p) {
        ++count;
    }
    return count;
}

}  // namespace

// Fills a DiffText: the text first, then the line ends found in it.
class DiffText::Builder {
  public:
    // How the text added splits into lines: a file's at every line end, as the line index splits
    // it (LF, CR LF, lone CR), or lines given one by one at the LF put after each.
    enum class LineEnds { File, LineFeedOnly };

    Builder(TextEncoding encoding, uint64_t expectedBytes, LineEnds lineEnds = LineEnds::File)
        : encoding_(encoding), lineEnds_(lineEnds), converter_(encoding) {
        text_.encoding_ = encoding;
        // UTF-16 grows by half at most as UTF-8. The room beyond what is written is address space
        // only: untouched pages of the large block cost no memory.
        text_.bytes_.reserve(encoding == TextEncoding::UTF8 ? expectedBytes
                                                            : expectedBytes / 2 * 3 + 8);
    }

    // Reports each block read to `budget` as side `side` of a comparison of a file of
    // `fileBytes` bytes; the reading stops once the budget is exceeded. Borrowed: it must outlive
    // the builder.
    void holdTo(DiffBudget* budget, size_t side, uint64_t fileBytes) {
        budget_ = budget;
        side_ = side;
        progress_.fileBytes = fileBytes;
    }

    uint64_t textBytes() const { return text_.bytes_.size(); }

    // Notes that `bytesRead` of the file are read, making `textBytes` of text with `lines` line
    // ends. False when the budget says no.
    bool report(uint64_t bytesRead, uint64_t textBytes, uint64_t lines) {
        if (budget_ == nullptr) return true;
        progress_.bytesRead = bytesRead;
        progress_.textBytes = textBytes;
        progress_.lines = lines;
        return budget_->admit(side_, progress_);
    }

    void add(std::string_view block) {
        noteCarriageReturns(block);
        lineFeedsCounted_ = false;  // counted when the text is complete
        if (encoding_ == TextEncoding::UTF8) {
            text_.bytes_.insert(text_.bytes_.end(), block.begin(), block.end());
        } else {
            converter_.add(block, text_.bytes_);
        }
    }

    // Reads `size` bytes of a file's `fd` straight into the text; false when a read fails or the
    // budget says no. Each block's line ends are rewritten and its LFs counted while it is still
    // in the cache, so the text is not walked again for either.
    bool readUtf8(int fd, uint64_t size, const CancellationTokenPtr& token) {
        text_.bytes_.resize(size);
        char* const text = text_.bytes_.data();
        uint64_t offset = 0;   // read from the file so far
        uint64_t end = 0;      // of the text rewritten so far
        uint64_t carried = 0;  // 1: a CR that ended the last block lies at `end`, not rewritten
        while (offset < size) {
            // Rewriting only shortens the text, so the next block always fits where it goes.
            const int64_t got =
                readAt(fd, text + end + carried, std::min<uint64_t>(size - offset, kReadBlock),
                       offset, token);
            if (got < 0) return false;
            if (got == 0) break;  // the end of the file, or cancelled
            offset += static_cast<uint64_t>(got);
            uint64_t length = carried + static_cast<uint64_t>(got);
            // A CR that ends the block waits for the next one, which may begin with its LF.
            carried = offset < size && text[end + length - 1] == '\r' ? 1 : 0;
            length = terminators::rewriteAsLineFeeds(text + end, length - carried);
            lineFeedsRead_ += countLineFeeds(std::string_view(text + end, length));
            end += length;
            if (carried) text[end] = '\r';
            if (!report(offset, end + carried, lineFeedsRead_)) return false;
        }
        if (carried) {
            // The file ended early after all: its CR ends its last line.
            text[end++] = '\n';
            ++lineFeedsRead_;
        }
        text_.bytes_.resize(end);
        lineFeedsCounted_ = true;
        return true;
    }

    std::optional<DiffText> finish() {
        converter_.finish(text_.bytes_);
        if (!indexLines()) return std::nullopt;
        return std::move(text_);
    }

  private:
    // Looks for a CR in each block added: most logs hold none, and then their text is not walked
    // again to rewrite its line ends. A 0x0D byte in UTF-16 text may belong to another unit; then
    // the text is only searched again.
    void noteCarriageReturns(std::string_view block) {
        if (lineEnds_ == LineEnds::File && !mayHoldCarriageReturn_ && !block.empty()) {
            mayHoldCarriageReturn_ = std::memchr(block.data(), '\r', block.size()) != nullptr;
        }
    }

    bool indexLines() {
        if (mayHoldCarriageReturn_) {
            // A file's lines end where its index says they do, so that a comparison numbers
            // them as every other view of the file does; a CR is never part of a line's text.
            // In UTF-8 a CR or LF byte is always that character, also in converted UTF-16.
            text_.bytes_.resize(
                terminators::rewriteAsLineFeeds(text_.bytes_.data(), text_.bytes_.size()));
            lineFeedsCounted_ = false;
        }
        const std::string_view bytes(text_.bytes_.data(), text_.bytes_.size());
        const uint64_t lineFeeds = lineFeedsCounted_ ? lineFeedsRead_ : countLineFeeds(bytes);
        // A last line without a line end counts when it holds text. A mark is none: the source
        // counts no line in a file that holds nothing past its mark.
        const bool markAlone = lineEnds_ == LineEnds::File && bytes == kUtf8Mark;
        const bool openLast = !bytes.empty() && bytes.back() != '\n' && !markAlone;
        const uint64_t lines = lineFeeds + (openLast ? 1 : 0);
        if (lines > kMaxLines) return false;
        text_.ends_.resize(lines);
        uint64_t line = 0;
        size_t from = 0;
        while (line < lines) {
            const void* lf = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
            const uint64_t end = lf ? static_cast<const char*>(lf) - bytes.data() : bytes.size();
            while ((end >> 32) > text_.wraps_.size()) text_.wraps_.push_back(line);
            text_.ends_[line++] = static_cast<uint32_t>(end);
            from = end + 1;
        }
        return true;
    }

    const TextEncoding encoding_;
    const LineEnds lineEnds_;
    bool mayHoldCarriageReturn_ = false;
    // The LFs of the text readUtf8 read, counted as it read them.
    bool lineFeedsCounted_ = false;
    uint64_t lineFeedsRead_ = 0;
    Utf16Converter converter_;
    DiffText text_;
    DiffBudget* budget_ = nullptr;
    size_t side_ = 0;
    DiffBudget::Progress progress_;
};

std::optional<DiffText> DiffText::readFile(const std::string& path,
                                           const CancellationTokenPtr& token, DiffBudget* budget,
                                           size_t side) {
    uint64_t size = 0;
    const int fd = openRegularFile(path, &size);
    if (fd < 0) return std::nullopt;
    // Only the bytes present at opening are read: the comparison sees the file as it was then,
    // which is what its memory estimate measured, and a log that keeps growing cannot keep the
    // read going.
    const TextEncoding encoding = detectEncoding(fd);
    Builder builder(encoding, size);
    builder.holdTo(budget, side, size);
    bool read = true;
    if (encoding == TextEncoding::UTF8) {
        read = builder.readUtf8(fd, size, token);
    } else {
        std::string block(std::min<uint64_t>(kReadBlock, size), '\0');
        uint64_t lines = 0;
        for (uint64_t offset = 0; read && offset < size && !isCancelled(token);) {
            const int64_t got =
                readAt(fd, block.data(), std::min<uint64_t>(block.size(), size - offset), offset);
            read = got >= 0;
            if (got <= 0) break;
            const std::string_view bytes(block.data(), static_cast<size_t>(got));
            builder.add(bytes);
            offset += static_cast<uint64_t>(got);
            // A CR that ends the block may pair with an LF that begins the next: counting it as
            // none keeps the count from passing the file's.
            lines += terminators::count(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), encoding, terminators::Follow::LineFeedOrEnd);
            read = builder.report(offset, builder.textBytes(), lines);
        }
    }
    ::close(fd);
    if (!read || isCancelled(token)) return std::nullopt;
    return builder.finish();
}

DiffText DiffText::fromBlocks(const std::vector<std::string>& blocks, TextEncoding encoding) {
    uint64_t size = 0;
    for (const std::string& block : blocks) size += block.size();
    Builder builder(encoding, size);
    for (const std::string& block : blocks) builder.add(block);
    return builder.finish().value_or(DiffText());
}

DiffText DiffText::fromLines(const std::vector<std::string>& lines) {
    uint64_t size = 0;
    for (const std::string& line : lines) size += line.size() + 1;
    Builder builder(TextEncoding::UTF8, size, Builder::LineEnds::LineFeedOnly);
    for (const std::string& line : lines) {
        builder.add(line);
        builder.add("\n");
    }
    return builder.finish().value_or(DiffText());
}

bool DiffText::hasMark() const {
    return std::string_view(bytes_.data(), bytes_.size()).starts_with(kUtf8Mark);
}

std::vector<std::string> DiffText::toLines() const {
    std::vector<std::string> lines;
    lines.reserve(lineCount());
    for (uint64_t i = 0; i < lineCount(); ++i) lines.emplace_back(line(i));
    return lines;
}

std::optional<DiffText::FileEstimate> DiffText::estimateFile(const std::string& path) {
    uint64_t size = 0;
    const int fd = openRegularFile(path, &size);
    if (fd < 0) return std::nullopt;
    const TextEncoding encoding = detectEncoding(fd);
    // Evenly spaced samples (the whole of a small file), starting on code-unit boundaries.
    const bool whole = size <= kWholeEstimate;
    const uint64_t samples = whole ? 1 : kEstimateSamples;
    const uint64_t sampleSize = whole ? size : kEstimateSample;
    std::string sample(sampleSize, '\0');
    uint64_t sampled = 0, lineEnds = 0, textBytes = 0;
    for (uint64_t s = 0; s < samples; ++s) {
        uint64_t offset = samples == 1 ? 0 : (size - sampleSize) / (samples - 1) * s;
        offset -= offset % codeUnitSize(encoding);
        const int64_t got = readAt(fd, sample.data(), sampleSize, offset);
        if (got <= 0) continue;
        const std::string_view bytes(sample.data(), static_cast<size_t>(got));
        sampled += bytes.size();
        lineEnds += terminators::count(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       encoding, terminators::Follow::Other);
        textBytes += encoding == TextEncoding::UTF8 ? bytes.size() : utf8Length(bytes, encoding);
    }
    ::close(fd);
    FileEstimate estimate;
    if (sampled > 0) {
        const double scale = static_cast<double>(size) / static_cast<double>(sampled);
        estimate.textBytes = static_cast<uint64_t>(static_cast<double>(textBytes) * scale);
        estimate.lines = static_cast<uint64_t>(static_cast<double>(lineEnds) * scale) + 1;
    }
    return estimate;
}

}  // namespace ombrix
