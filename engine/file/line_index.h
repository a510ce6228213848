// The sparse line index of a local file: one checkpoint every 1000 lines, and a forward walk from
// the nearest checkpoint to any other line.
//
// ILineLocator: what readers of an index need. SparseLineIndex: thread-safe; one mutex guards
// every member and is held for the whole of each operation, walk included. The line a lookup last
// walked to is remembered only when the walk reached it within the text counted (never one the
// file's end stopped short), and only for the checkpoints, count and end it was walked under: any
// change of those (a build's checkpoints, its completion, an extension, a clear) forgets it. The
// invariants of that state are asserted in the sanitizer builds (see index_checks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/file/block_digest.h"

namespace ombrix {

class AppendedText;
class MMapReader;

struct LineCheckpoint {
    uint64_t line;        // 0-based line number
    uint64_t byteOffset;  // where that line starts
};

class ILineLocator {
  public:
    virtual ~ILineLocator() = default;
    // Where `line` starts; the file size (or where the walk stopped) for a line past the end.
    virtual uint64_t offsetOfLine(uint64_t line) = 0;
    // The number of the line holding `byteOffset`.
    virtual uint64_t lineAtOffset(uint64_t byteOffset) = 0;
    // Lines counted, a provisional last line included; 0 until a build completes.
    virtual uint64_t totalLines() const = 0;
    virtual bool isComplete() const = 0;
    virtual uint64_t checkpointInterval() const = 0;
    virtual size_t checkpointCount() const = 0;
    // Bytes reserved for checkpoints.
    virtual size_t memoryUsage() const = 0;
};

class SparseLineIndex : public ILineLocator {
  public:
    // `reader` must outlive the index (the file source owns both).
    SparseLineIndex(MMapReader* reader, uint64_t interval = 1000);

    uint64_t offsetOfLine(uint64_t line) override;
    uint64_t lineAtOffset(uint64_t byteOffset) override;
    uint64_t totalLines() const override;
    bool isComplete() const override;
    uint64_t checkpointInterval() const override { return interval_; }
    size_t checkpointCount() const override;
    size_t memoryUsage() const override;

    void addCheckpoint(uint64_t line, uint64_t byteOffset);
    // Appends checkpoints that continue the index in order, under one lock.
    void addCheckpoints(const std::vector<LineCheckpoint>& checkpoints);
    // Complete with `total` lines and an unknown end (an empty file).
    void setComplete(uint64_t total);
    // Complete with `total` lines whose indexed text ends at `endOffset`; `provisional` when the
    // last counted line has no terminator yet. `textEnd`: where the file ended as the build saw
    // it, the end of the provisional line.
    void setComplete(uint64_t total, uint64_t endOffset, bool provisional, uint64_t textEnd);
    // Back to empty and incomplete; the checkpoint storage is kept.
    void clear();
    void reopenForAppend();
    // For a build that found the file ending at `offset`, below what it had indexed: drops every
    // checkpoint past `offset` but the first, and returns the last one kept.
    LineCheckpoint dropCheckpointsAfter(uint64_t offset);

    // Indexes the lines added between `from` and `to` (byte offsets) after growth, re-reading a
    // provisional last line; returns the number of new lines (the re-read line among them).
    // The caller compares the file with the index (matchesFile) first; the extension compares
    // the old text's last bytes again (its first bytes too while it is short) in the very read
    // of the new text. Adds nothing when the file no longer holds the indexed text there, or in
    // a sampled block that the growth drops from the sample as its stride doubles (see
    // matchesFile, which fails from then on): no block leaves the sample unchecked, at the cost
    // of up to kSampledBlocks reads each time the text doubles. On an index that holds nothing
    // yet, the text starts afresh after the reader's byte-order mark.
    uint64_t extendFrom(uint64_t from, uint64_t to);

    // The digests of the file's first and last bytes up to the end of the text a build indexed,
    // and of the sampled blocks between (see sampleEnds), taken from the very bytes the build
    // counted; kept by the next setComplete instead of being read again, so that a file
    // rewritten while the build ran does not pass for the text it counted. None: the text
    // changed under the build, and matchesFile fails.
    void setEndDigests(std::optional<BlockDigest> leading, std::optional<BlockDigest> trailing,
                       std::vector<BlockDigest> samples);
    // How many of the sampled blocks a comparison reads.
    enum class Sample {
        Whole,   // all of them: at most kSampledBlocks + 2 reads of kDigestBytes
        InTurn,  // all of them while they cover the whole text; beyond, kBlocksInTurn of them,
                 // the next ones after those the last such comparison read
        Ends,    // none: the first and last bytes alone
    };
    // Whether the file still holds the indexed text as far as its first and last bytes and the
    // sampled blocks between tell: the whole text while it is up to kWholeTextBytes long, a
    // bounded sample beyond. False once it was truncated below them, or they were written over.
    // True for an index still being built. `whole` (optional) tells whether every sampled block
    // was compared.
    bool matchesFile(Sample sample = Sample::Whole, bool* whole = nullptr) const;
    // Whether an extension or a build found the file no longer holding the indexed text, which
    // matchesFile then fails without reading.
    bool rewriteFound() const;
    // Bytes at the start of the file and at the end of the indexed text (the unterminated last
    // line included) that matchesFile compares, and the length of each sampled block.
    static constexpr uint64_t kDigestBytes = 4096;
    // Sampled blocks between the ends: those ending at the multiples of a stride, which doubles
    // as the text grows so that there are never more than this many.
    static constexpr uint64_t kSampledBlocks = 16;
    // Text up to this long is sampled whole (its stride is one block).
    static constexpr uint64_t kWholeTextBytes = kSampledBlocks * kDigestBytes;
    // Sampled blocks a comparison in turn reads of a longer text: four comparisons in a row read
    // every block.
    static constexpr uint64_t kBlocksInTurn = 4;
    // Where the sampled blocks of a text ending at `textEnd` end, in order.
    static std::vector<uint64_t> sampleEnds(uint64_t textEnd);
    // Runs `hook` in each extension right before it reads the new text and the old text's last
    // bytes (compared with what they held), where a test makes a change land.
    void setExtensionHookForTest(std::function<void()> hook);

    bool hasProvisionalTail() const;
    uint64_t lastIndexedOffset() const;
    // Where the file ended as the last build or extension found it: lower than the size it
    // was asked to reach when a read found the file ending earlier.
    uint64_t textEnd() const;

    // The last checkpoint at or before `line` (the first one when all lie after it); false when
    // there are none.
    bool getNearestCheckpoint(uint64_t line, LineCheckpoint* checkpoint) const;
    // Walks from `byteOffset` (the start of `fromLine`) to the start of `toLine`, or to the end of
    // the file; returns the offset reached.
    uint64_t scanToLine(uint64_t byteOffset, uint64_t fromLine, uint64_t toLine);

  private:
    // The last line a lookup walked to and its offset, walked under layout `layout` (0: none) in
    // the stretch that starts at checkpoint `stretch`.
    struct Walk {
        uint64_t line = 0;
        uint64_t offset = 0;
        uint64_t layout = 0;
        LineCheckpoint stretch{0, 0};
    };

    bool readerOpen() const;
    const LineCheckpoint* nearestLocked(uint64_t line) const;
    // Whether a walk that arrived at `line` at `offset` lies within the text the index counted:
    // before checkpoint `next` (null: the last checkpoint's stretch, up to the end indexed).
    bool withinCountedLocked(const LineCheckpoint* next, uint64_t line, uint64_t offset) const;
    // The remembered walk offsetOfLine may start from for `line`, whose nearest checkpoint is
    // `from`; null when there is none or it belongs to other checkpoints.
    const Walk* usableWalkLocked(const LineCheckpoint& from, uint64_t line) const;
    // Called by every change of the checkpoints, the count or the end, once it is made:
    // forgets the remembered walk and, in the sanitizer builds, asserts the invariants (the
    // checkpoints from `firstNew` on are the ones added since the last check).
    void changedLocked(size_t firstNew = 0);
    void checkInvariantsLocked(size_t firstNew) const;
    // Bytes a walk of `lines` lines from `from` (one of checkpoints_) is expected to cover, or 0.
    uint64_t expectedBytesLocked(const LineCheckpoint& from, uint64_t lines) const;
    // Digests the first and last bytes of the indexed text and its sampled blocks as the file
    // holds them now.
    void takeDigestsLocked();
    bool matchesFileLocked(Sample sample = Sample::Whole, bool* whole = nullptr) const;
    // The comparison of the first and last bytes alone.
    bool endsMatchLocked() const;
    // Whether the sampled blocks that a stride of `stride` leaves out still hold what they held
    // (true when the stride is no wider than the current one).
    bool samplesLeavingMatchLocked(uint64_t stride) const;
    // Digests the sampled blocks that end in the chunk `text` holds, past the text indexed so
    // far, from the very bytes counted; doubles the stride when they grow too many.
    void sampleLocked(const AppendedText& text);
    // Counts the lines of `text` from `line`, which starts at `lineStart`, placing checkpoints
    // and sampling blocks; returns where the last counted line ends. None when the bytes read do
    // not hold `trailingBefore`, the old text's last bytes: the count stops there, halfway.
    std::optional<uint64_t> walkLocked(AppendedText& text, uint64_t line, uint64_t lineStart,
                                       const BlockDigest& trailingBefore);
    // Takes the digests of the new ends from the bytes `text` counted; false when the first
    // bytes, taken anew while the text is short, no longer hold `leadingBefore`.
    bool takeNewEndsLocked(const AppendedText& text, const BlockDigest& leadingBefore);
    // An extension found the text written over: marks it so, and adds nothing.
    uint64_t rewrittenLocked();

    // Constant after construction.
    MMapReader* const reader_;
    const uint64_t interval_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::vector<LineCheckpoint> checkpoints_;  // sorted by line and by offset
    uint64_t totalLines_ = 0;
    uint64_t lastIndexedOffset_ = 0;
    uint64_t textEnd_ = 0;
    // Raised by every change of the checkpoints, the count or the end (changedLocked).
    uint64_t layout_ = 1;
    Walk walk_;
    bool complete_ = false;
    bool provisionalTail_ = false;
    bool endKnown_ = false;
    // What the first and last bytes of the indexed text looked like (see matchesFile); none when
    // the file did not hold them when they were taken, which matches nothing.
    std::optional<BlockDigest> leading_{BlockDigest{}};
    std::optional<BlockDigest> trailing_{BlockDigest{}};
    // What the sampled blocks looked like: those ending at the multiples of sampleStride_ past
    // the first block, up to the end of the text, in order.
    std::vector<BlockDigest> samples_;
    uint64_t sampleStride_ = kDigestBytes;
    mutable size_t sampleTurn_ = 0;  // the block a comparison in turn reads first
    bool digestsKept_ = false;       // set by setEndDigests until setComplete
    std::function<void()> extensionHookForTest_;
};

}  // namespace ombrix
