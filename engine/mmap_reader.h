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

#include "engine/line_terminators.h"
#include "engine/text_encoding.h"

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

    // The cached or newly mapped window holding `offset`; null past the end or when mapping fails.
    std::shared_ptr<MMapWindow> getWindow(uint64_t offset);

    // Bytes [offset, offset + length) clipped to the file's end; a view into a window when the
    // range lies in one, else a private copy. Owner-less when closed or offset >= size.
    LineSlice getSlice(uint64_t offset, uint64_t length);

    // Copies up to `length` bytes at `offset` into `buffer`; returns the bytes copied.
    uint64_t read(uint64_t offset, void* buffer, uint64_t length);

    size_t cachedWindows() const;

    // Bytes of the terminator at `offset`: 0, one unit, or two units for CR LF.
    uint64_t lineEndingSize(uint64_t offset);

    // Where the line after the one starting at `offset` starts (the file size when it has no
    // terminator); `terminated` (optional) tells whether a terminator was found. A CR that is the
    // file's last unit does not count as a terminator yet.
    uint64_t nextLineStart(uint64_t offset, bool* terminated = nullptr);

    // The line starting at `offset` without its terminator, cut to `maxLength` bytes.
    LineSlice getLine(uint64_t offset, uint64_t maxLength = kMaxLineLength);

    // Where the line `count` lines after the one starting at `offset` starts: the same offset as
    // `count` calls of nextLineStart, found block-wise; the file size when the file ends first.
    uint64_t skipLines(uint64_t offset, uint64_t count);

    // What the unit at `offset` means to a CR just before it: LineFeedOrEnd for an LF or the end
    // of the file, else Other.
    terminators::Follow followingUnit(uint64_t offset);

    std::string path() const;
    uint64_t size() const { return size_.load(std::memory_order_acquire); }
    uint64_t inode() const { return inode_.load(std::memory_order_acquire); }
    uint64_t windowSize() const { return windowSize_; }
    TextEncoding encoding() const { return encoding_.load(std::memory_order_acquire); }
    size_t unitSize() const { return codeUnitSize(encoding()); }
    uint64_t bomLength() const { return bomLength_.load(std::memory_order_acquire); }
    int descriptor() const { return fd_.load(std::memory_order_acquire); }

  private:
    using WindowList = std::list<std::shared_ptr<MMapWindow>>;
    class Releaser;

    void closeLocked();
    void evictIfNeeded();  // mutex_ held
    void dropWindowsLocked(bool (*stale)(const MMapWindow&, uint64_t), uint64_t bound);
    void detectEncoding();
    // After a read touched a faulted window: the file shrank under us. Drops the bytes past its
    // real end from `slice` (all of them when `offset` lies past it).
    void clipToLiveSize(uint64_t offset, LineSlice& slice);
    LineSlice copyAcrossWindows(uint64_t offset, uint64_t limit, bool stopAtLineEnd);

    // Constant after construction.
    uint64_t windowSize_;
    // Unmaps evicted windows away from the reading thread; provides its own synchronisation.
    std::unique_ptr<Releaser> releaser_;

    // Written under mutex_ by open/close/refreshSize; read lock-free by the line functions.
    std::atomic<uint64_t> size_{0};
    std::atomic<uint64_t> inode_{0};
    std::atomic<TextEncoding> encoding_{TextEncoding::UTF8};
    std::atomic<uint64_t> bomLength_{0};
    std::atomic<int> fd_{-1};

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::string path_;
    WindowList windows_;  // most recently used first
    std::unordered_map<uint64_t, WindowList::iterator> windowByOffset_;
};

}  // namespace ombrix
