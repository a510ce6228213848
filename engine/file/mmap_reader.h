// The bottom of the engine: a local file read through lazily mapped windows, and the line-end
// primitives every other part uses.
//
// MMapWindow: one read-only mapping of a window of a file. Immutable after construction; any
// thread. LineSlice: one line's bytes and whatever keeps them alive. A value; copies may travel
// between threads. MMapReader: thread-safe (see the class comment).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/file/line_terminators.h"
#include "engine/file/text_encoding.h"

namespace ombrix {

constexpr uint64_t kDefaultWindowSize = 64ull << 20;  // 64 MiB
constexpr uint64_t kMaxLineLength = 1ull << 20;       // no line handed out is longer
constexpr size_t kMaxCachedWindows = 8;

// One mapped window of a file, always held under shared ownership. The mapping lives until the
// last holder lets go, even after the reader that made it evicted it or was closed.
class MMapWindow {
  public:
    // Maps `length` bytes of `fd` at `offset` (a multiple of the page size); null on failure.
    static std::shared_ptr<MMapWindow> map(int fd, uint64_t offset, uint64_t length);
    ~MMapWindow();
    MMapWindow(const MMapWindow&) = delete;
    MMapWindow& operator=(const MMapWindow&) = delete;

    // Whether reading this window ever hit a page past the file's end (which then read as
    // zeros): a reader that sees this must clip what it read to the file's current size.
    bool faulted() const;

    const uint64_t offset;  // byte offset in the file, a multiple of the window size
    const uint64_t length;  // mapped bytes: the window size, or less at the end of the file
    const uint8_t* const data;

  private:
    MMapWindow(uint64_t offset, uint64_t length, const uint8_t* data);
    int guardSlot_ = -1;
};

// One line's bytes without terminator, in the file's encoding. `text` stays valid as long as
// any copy of the slice (or anything else sharing `owner`) lives. A slice without owner means
// there is no such line; an empty line has an owner and no bytes.
struct LineSlice {
    std::string_view text;
    std::shared_ptr<const void> owner;

    bool exists() const { return owner != nullptr; }
};

// A file opened read-only, mapped on demand in fixed windows with at most eight of them cached
// (least recently used first out).
// Thread-safe: any thread may call any member; `mutex_` serialises the window cache and the
// descriptor and size changes of refreshSize and close. Windows are shared, so a slice obtained
// earlier stays readable while another thread evicts, refreshes or closes.
class MMapReader {
  public:
    // How a line function reaches the bytes.
    // - Mapped: through the window cache, mapping a window (and evicting the least recently used
    //   one) wherever the read lands. Scans, and everything that reads on from where it was.
    // - Lookup: a line looked up by number, which may land anywhere in the file. Close to the
    //   line of the previous lookup (reading on, as scrolling or an export does) it goes through
    //   the windows like Mapped; far from it, the bytes it needs are copied with pread, even from
    //   a cached window. A jump lands on pages the mapping has not touched yet, and the first
    //   touch of each costs a page fault; mapping a window for it, and unmapping another, adds
    //   page-table work and a TLB flush on every CPU. Copying the tens of KiB a lookup reads from
    //   the page cache costs several times less.
    enum class Access { Mapped, Lookup };

    explicit MMapReader(uint64_t windowSize = kDefaultWindowSize);
    ~MMapReader();
    MMapReader(const MMapReader&) = delete;
    MMapReader& operator=(const MMapReader&) = delete;
    // Moves every member, the cache included; the moved-from reader is left closed.
    MMapReader(MMapReader&& other) noexcept;
    MMapReader& operator=(MMapReader&& other) noexcept;

    // Opens `path` read-only and detects its encoding from the byte-order mark; closes first, so
    // a reader can be reopened. False when the file cannot be opened, is not a regular file, or
    // cannot be stat'ed. Never blocks on a FIFO or device.
    [[nodiscard]] bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }

    // Re-reads the file size (0 when closed; a failed stat keeps the old size) and drops cached
    // windows that no longer match it: on a shrink those reaching past the new end, on growth
    // the old tail window, which must be remapped longer.
    uint64_t refreshSize();
    // Drops every copy of the file's bytes the reader keeps (cached windows, bytes a lookup
    // copied), for a file found written over: what is read next comes from the file as it is.
    // Windows still held by slices stay mapped until their holders let go.
    void dropCachedBytes();
    // Detects the encoding again from the file's first bytes, as open does; an empty file is
    // UTF-8 without a mark. For a file emptied or written over since it was opened.
    void detectEncoding();
    // The mark the file's first bytes hold now, read straight from the file; the reader's own
    // is left as it was.
    TextMark markInFile();
    TextMark mark() const { return {encoding(), bomLength()}; }
    // refreshSize after a read met a faulted window (the file shrank under a mapping): also drops
    // every cached window that faulted, whose zero pages would hide bytes the file may have
    // again by now.
    uint64_t refreshAfterFault();

    // The cached or newly mapped window holding `offset`; null past the end or when mapping fails.
    std::shared_ptr<MMapWindow> getWindow(uint64_t offset);

    // Bytes [offset, offset + length) clipped to the file's end; a view into a window when the
    // range lies in one, else a private copy. Owner-less when closed or offset >= size.
    LineSlice getSlice(uint64_t offset, uint64_t length);

    // Copies up to `length` bytes at `offset` into `buffer`; returns the bytes copied.
    uint64_t read(uint64_t offset, void* buffer, uint64_t length);
    // Copies up to `length` bytes at `offset` straight from the file (pread), whatever the size
    // last read; fewer only where the file now ends, or on a read error.
    uint64_t readFromFile(uint64_t offset, void* buffer, uint64_t length) {
        return readDirect(offset, static_cast<uint8_t*>(buffer), length);
    }

    size_t cachedWindows() const;

    // Bytes of the terminator at `offset`: 0, one unit, or two units for CR LF.
    uint64_t lineEndingSize(uint64_t offset);

    // Where the line after the one starting at `offset` starts (the file size when it has no
    // terminator); `terminated` (optional) tells whether a terminator was found. A CR that is the
    // file's last unit does not count as a terminator yet.
    uint64_t nextLineStart(uint64_t offset, bool* terminated = nullptr);

    // The line starting at `offset` without its terminator, cut to `maxLength` bytes. A line read
    // with pread (see Access) is owned by a private copy instead of a window.
    LineSlice getLine(uint64_t offset, uint64_t maxLength = kMaxLineLength,
                      Access access = Access::Mapped);

    // Where the line `count` lines after the one starting at `offset` starts: the same offset as
    // `count` calls of nextLineStart, found block-wise; the file size when the file ends first.
    // `expectedBytes` (0: unknown) is how far the caller expects the walk to go; it sizes the
    // first read of a walk copied with pread. `arrived` (optional) tells whether the walk took
    // every step, each over a line end it read: false where the file ended first (and for a walk
    // of no step).
    uint64_t skipLines(uint64_t offset, uint64_t count, Access access = Access::Mapped,
                       uint64_t expectedBytes = 0, bool* arrived = nullptr);
    // Where the line `count` lines before the one starting at `offset` starts; `offset` must
    // start a line or be the file size. The first line's start when fewer lines precede; the
    // file size past the end. `expectedBytes` as for skipLines; `arrived` (optional) tells
    // whether `count` lines were found before `offset`, within the file.
    uint64_t skipLinesBack(uint64_t offset, uint64_t count, Access access = Access::Mapped,
                           uint64_t expectedBytes = 0, bool* arrived = nullptr);

    // What the unit at `offset` means to a CR just before it: LineFeedOrEnd for an LF or the end
    // of the file, else Other.
    terminators::Follow followingUnit(uint64_t offset, Access access = Access::Mapped);

    std::string path() const;
    uint64_t size() const { return size_.load(std::memory_order_acquire); }
    uint64_t inode() const { return inode_.load(std::memory_order_acquire); }
    uint64_t device() const { return device_.load(std::memory_order_acquire); }
    // The size and the modification time (in nanoseconds) that one stat of the file gave, the
    // last one read: a writer's new time can then be told from its new size.
    struct Stamp {
        uint64_t size = 0;
        int64_t modified = 0;
    };
    Stamp stamp() const;
    // refreshSize, returning the size and the time that its own stat gave: another thread may
    // read the size again right after, and stamp() would then give that stat's.
    Stamp refreshStamp();
    uint64_t windowSize() const { return windowSize_; }
    TextEncoding encoding() const { return encoding_.load(std::memory_order_acquire); }
    size_t unitSize() const { return codeUnitSize(encoding()); }
    uint64_t bomLength() const { return bomLength_.load(std::memory_order_acquire); }
    int descriptor() const { return fd_.load(std::memory_order_acquire); }
    // A private duplicate of the descriptor, for a scan that reads the file on its own: it keeps
    // reading the same file whatever the reader's own descriptor goes through (a reopen after a
    // rotation). -1 when closed. The caller closes it.
    int duplicateDescriptor() const;

  private:
    using WindowList = std::list<std::shared_ptr<MMapWindow>>;
    class Releaser;
    // Bytes a Lookup copied with pread: [offset, offset + length).
    struct CopiedBlock {
        uint64_t offset = 0;
        uint64_t length = 0;
        std::shared_ptr<uint8_t[]> bytes;
        uint64_t epoch = 0;  // bytesEpoch_ before the bytes were read
    };

    void closeLocked();
    uint64_t refreshSizeLocked(bool dropFaulted);  // mutex_ held
    void evictIfNeeded();                          // mutex_ held
    void dropWindowsLocked(bool (*stale)(const MMapWindow&, uint64_t), uint64_t bound);
    // After a read touched a faulted window: the file shrank under us. Drops the bytes past its
    // real end from `slice` (all of them when `offset` lies past it).
    void clipToLiveSize(uint64_t offset, LineSlice& slice);
    LineSlice copyAcrossWindows(uint64_t offset, uint64_t limit, bool stopAtLineEnd,
                                Access access = Access::Mapped);
    // The window holding `offset` for a read with `access`: cached, or mapped now. Null past the
    // end, when mapping fails, or when a Lookup should copy instead (`copy` is then set).
    std::shared_ptr<MMapWindow> windowFor(uint64_t offset, Access access, bool* copy);
    // Whether a Lookup at `offset` lies close to the line the previous one read.
    bool nearLastLookup(uint64_t offset) const;
    // pread of up to `length` bytes at `offset`; fewer only at the end of the file or on error.
    uint64_t readDirect(uint64_t offset, uint8_t* buffer, uint64_t length);
    // Keeps the block a copied skip ended in: the line looked up next usually lies in it.
    void keepCopiedBlock(CopiedBlock block);
    // The line at `offset` (cut at `limit`) from the kept block; owner-less when it is not there
    // whole.
    LineSlice lineFromCopiedBlock(uint64_t offset, uint64_t limit);
    // getLine without noting the lookup.
    LineSlice readLine(uint64_t offset, uint64_t maxLength, Access access);
    // read() with `access`: through windows, or with pread where a Lookup copies.
    uint64_t readBytes(uint64_t offset, uint8_t* buffer, uint64_t length, Access access);

    // Constant after construction.
    uint64_t windowSize_;
    // Unmaps evicted windows away from the reading thread; provides its own synchronisation.
    std::unique_ptr<Releaser> releaser_;

    // Written under mutex_ by open/close/refreshSize; read lock-free by the line functions.
    std::atomic<uint64_t> size_{0};
    std::atomic<uint64_t> inode_{0};
    std::atomic<uint64_t> device_{0};
    std::atomic<int64_t> modified_{0};
    std::atomic<TextEncoding> encoding_{TextEncoding::UTF8};
    std::atomic<uint64_t> bomLength_{0};
    std::atomic<int> fd_{-1};

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::string path_;
    WindowList windows_;  // most recently used first
    std::unordered_map<uint64_t, WindowList::iterator> windowByOffset_;
    CopiedBlock copiedBlock_;  // dropped whenever the size is read again, and on close
    // Raised under mutex_ whenever copiedBlock_ is dropped; read lock-free before a copy is made,
    // so that bytes read before a drop are not kept after it.
    std::atomic<uint64_t> bytesEpoch_{0};

    // Where the line of the previous Lookup started. A hint only: threads may race on it.
    std::atomic<uint64_t> lastLookup_{0};
};

}  // namespace ombrix
