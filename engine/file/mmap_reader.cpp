#include "engine/file/mmap_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "engine/file/line_terminators.h"
#include "engine/file/mapped_memory_guard.h"

namespace ombrix {
using terminators::findLineEnd;

namespace {

// A Lookup this close to the line of the previous one reads on from it and maps its window.
constexpr uint64_t kNearLookup = 512 << 10;
// Lookups copied with pread read in blocks of at most kMaxBlock. A line's first block is small,
// since most lines are far shorter, and doubles for a long one. A skip's block covers the bytes
// expected for the lines still to pass, plus an eighth and kLineAllowance, so that the walk and
// usually the line after it take one read, and a walk that fell short (a long line in the way)
// reads little more; without an expectation, kDefaultLineBytes a line.
constexpr uint64_t kFirstLineBlock = 4 << 10;
constexpr uint64_t kMaxBlock = 64 << 10;
constexpr uint64_t kLineAllowance = 2 << 10;
constexpr uint64_t kDefaultLineBytes = 128;
// Walks through a window look at whether it faulted at least this often, so that one over
// pages the file no longer has stops after a few hundred of them.
constexpr uint64_t kFaultCheckStep = 1 << 20;

int64_t modificationTimeOf(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

uint64_t firstSkipBlock(uint64_t count, uint64_t expectedBytes) {
    const uint64_t want = expectedBytes ? expectedBytes + expectedBytes / 8 + kLineAllowance
                                        : count * kDefaultLineBytes;
    // Even, so that a UTF-16 walk reads whole units.
    return std::clamp(want, kFirstLineBlock, kMaxBlock) & ~uint64_t{1};
}

}  // namespace

// ---- MMapWindow ----

MMapWindow::MMapWindow(uint64_t offset, uint64_t length, const uint8_t* data)
    : offset(offset),
      length(length),
      data(data),
      guardSlot_(MappedMemoryGuard::guard(data, length)) {}

std::shared_ptr<MMapWindow> MMapWindow::map(int fd, uint64_t offset, uint64_t length) {
    if (fd < 0 || length == 0) return nullptr;
    void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED) return nullptr;
    madvise(address, length, MADV_SEQUENTIAL);
    try {
        return std::shared_ptr<MMapWindow>(
            new MMapWindow(offset, length, static_cast<const uint8_t*>(address)));
    } catch (...) {
        munmap(address, length);
        throw;
    }
}

MMapWindow::~MMapWindow() {
    MappedMemoryGuard::release(guardSlot_);
    if (data) munmap(const_cast<uint8_t*>(data), length);
}

bool MMapWindow::faulted() const {
    return MappedMemoryGuard::hasFaulted(guardSlot_);
}

// ---- MMapReader::Releaser ----

// Takes evicted windows off the reading thread. Unmapping a window that was read tears down its
// page tables and flushes the TLB of every CPU that ran the process, which costs far more than
// the read that caused the eviction; a thread of its own does it instead. The thread starts on
// the first eviction and is joined by the destructor, which releases whatever is still queued.
class MMapReader::Releaser {
  public:
    Releaser() = default;
    ~Releaser() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    void release(std::shared_ptr<MMapWindow> window) {
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(window));
            if (!thread_.joinable() && !stop_) {
                try {
                    thread_ = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    queued_.clear();  // no thread: release here, as without a releaser
                }
            }
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
            if (queued_.empty()) return;
            std::vector<std::shared_ptr<MMapWindow>> batch;
            batch.swap(queued_);
            lock.unlock();
            batch.clear();  // unmaps each window whose last holder this was
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<MMapWindow>> queued_;  // guarded by mutex_
    bool stop_ = false;                                // guarded by mutex_
    std::thread thread_;                               // guarded by mutex_
};

// ---- MMapReader: lifecycle ----

MMapReader::MMapReader(uint64_t windowSize)
    : windowSize_(windowSize), releaser_(std::make_unique<Releaser>()) {}

MMapReader::~MMapReader() {
    close();
}

MMapReader::MMapReader(MMapReader&& other) noexcept
    : windowSize_(other.windowSize_), releaser_(std::make_unique<Releaser>()) {
    *this = std::move(other);
}

MMapReader& MMapReader::operator=(MMapReader&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    closeLocked();
    // Read without the lock by readers of this reader: written only when it differs, which a
    // reader of the default size taking another's place under its readers never does.
    if (windowSize_ != other.windowSize_) windowSize_ = other.windowSize_;
    path_ = std::move(other.path_);
    windows_ = std::move(other.windows_);
    windowByOffset_ = std::move(other.windowByOffset_);
    copiedBlock_ = std::exchange(other.copiedBlock_, {});
    size_.store(other.size_.exchange(0));
    inode_.store(other.inode_.exchange(0));
    device_.store(other.device_.exchange(0));
    modified_.store(other.modified_.exchange(0));
    encoding_.store(other.encoding_.load());
    bomLength_.store(other.bomLength_.exchange(0));
    fd_.store(other.fd_.exchange(-1));
    other.path_.clear();
    other.windows_.clear();
    other.windowByOffset_.clear();
    return *this;
}

bool MMapReader::open(const std::string& path) {
    close();
    // O_NONBLOCK keeps a FIFO or device from blocking the open; anything but a regular file is
    // refused right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        size_.store(static_cast<uint64_t>(st.st_size), std::memory_order_release);
        inode_.store(static_cast<uint64_t>(st.st_ino), std::memory_order_release);
        device_.store(static_cast<uint64_t>(st.st_dev), std::memory_order_release);
        modified_.store(modificationTimeOf(st), std::memory_order_release);
        fd_.store(fd, std::memory_order_release);
    }
    detectEncoding();
    return true;
}

void MMapReader::detectEncoding() {
    const TextMark mark = markInFile();
    encoding_.store(mark.encoding, std::memory_order_release);
    bomLength_.store(mark.length, std::memory_order_release);
}

TextMark MMapReader::markInFile() {
    uint8_t head[kLongestMark] = {};
    const uint64_t want = std::min<uint64_t>(size(), kLongestMark);
    // Read straight from the file: a window that faulted while the file was empty shows zero
    // pages. An empty file, or one whose first bytes cannot be read, is UTF-8 without a mark.
    if (want > 0 && readDirect(0, head, want) == want) return markOf(head, want);
    return {};
}

void MMapReader::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void MMapReader::closeLocked() {
    // Windows still held by slices stay mapped until their holders let go.
    windows_.clear();
    windowByOffset_.clear();
    copiedBlock_ = {};
    bytesEpoch_.fetch_add(1, std::memory_order_acq_rel);
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
    size_.store(0, std::memory_order_release);
    inode_.store(0, std::memory_order_release);
    device_.store(0, std::memory_order_release);
    modified_.store(0, std::memory_order_release);
    path_.clear();
}

int MMapReader::duplicateDescriptor() const {
    // Under the mutex, so that close() cannot release the descriptor meanwhile.
    std::lock_guard lock(mutex_);
    const int fd = fd_.load(std::memory_order_acquire);
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::string MMapReader::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

size_t MMapReader::cachedWindows() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

// ---- MMapReader: windows ----

MMapReader::Stamp MMapReader::stamp() const {
    std::lock_guard lock(mutex_);
    return {size_.load(std::memory_order_acquire), modified_.load(std::memory_order_acquire)};
}

uint64_t MMapReader::refreshSize() {
    std::lock_guard lock(mutex_);
    return refreshSizeLocked(false);
}

MMapReader::Stamp MMapReader::refreshStamp() {
    std::lock_guard lock(mutex_);
    refreshSizeLocked(false);
    return {size_.load(std::memory_order_acquire), modified_.load(std::memory_order_acquire)};
}

uint64_t MMapReader::refreshAfterFault() {
    std::lock_guard lock(mutex_);
    return refreshSizeLocked(true);
}

uint64_t MMapReader::refreshSizeLocked(bool dropFaulted) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) return 0;
    const uint64_t oldSize = size_.load(std::memory_order_acquire);
    struct stat st {};
    if (fstat(fd, &st) != 0) return oldSize;
    const uint64_t newSize = static_cast<uint64_t>(st.st_size);
    size_.store(newSize, std::memory_order_release);
    modified_.store(modificationTimeOf(st), std::memory_order_release);
    // Whatever the size, the file may have been written over since a lookup copied those bytes;
    // the mapped windows show the file as it is.
    copiedBlock_ = {};
    bytesEpoch_.fetch_add(1, std::memory_order_acq_rel);
    if (dropFaulted) {
        // A faulted window shows zero pages where it faulted, even once the file has those bytes
        // again: it is mapped afresh when needed.
        dropWindowsLocked([](const MMapWindow& w, uint64_t) { return w.faulted(); }, 0);
    }
    if (newSize < oldSize) {
        dropWindowsLocked(
            [](const MMapWindow& w, uint64_t end) { return w.offset + w.length > end; }, newSize);
    } else if (newSize > oldSize) {
        dropWindowsLocked(
            [](const MMapWindow& w, uint64_t end) { return w.offset + w.length >= end; }, oldSize);
    }
    return newSize;
}

void MMapReader::dropCachedBytes() {
    std::lock_guard lock(mutex_);
    copiedBlock_ = {};
    bytesEpoch_.fetch_add(1, std::memory_order_acq_rel);
    // Windows that faulted show zero pages where the file had shrunk; dropped, every window is
    // mapped afresh from the file as it is.
    dropWindowsLocked([](const MMapWindow&, uint64_t) { return true; }, 0);
}

void MMapReader::dropWindowsLocked(bool (*stale)(const MMapWindow&, uint64_t), uint64_t bound) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (stale(**it, bound)) {
            windowByOffset_.erase((*it)->offset);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<MMapWindow> MMapReader::getWindow(uint64_t offset) {
    return windowFor(offset, Access::Mapped, nullptr);
}

std::shared_ptr<MMapWindow> MMapReader::windowFor(uint64_t offset, Access access, bool* copy) {
    const uint64_t start = offset - offset % windowSize_;
    std::lock_guard lock(mutex_);
    if (access == Access::Lookup && !nearLastLookup(offset)) {
        if (copy) *copy = true;
        return nullptr;
    }
    if (auto found = windowByOffset_.find(start); found != windowByOffset_.end()) {
        const MMapWindow& cached = **found->second;
        if (offset < cached.offset + cached.length) {
            windows_.splice(windows_.begin(), windows_, found->second);
            return windows_.front();
        }
    }
    // A new window never reaches past the file's live end: on a file that shrank behind our back
    // (nobody watching it) it would fault on every page past it.
    uint64_t size = size_.load(std::memory_order_acquire);
    struct stat st {};
    if (fstat(fd_.load(std::memory_order_acquire), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) < size) {
        size = refreshSizeLocked(false);
    }
    // A window handed out always holds `offset`: past the end there is none.
    if (offset >= size) return nullptr;
    if (auto found = windowByOffset_.find(start); found != windowByOffset_.end()) {
        // Mapped while the file was shorter, as another thread may have found it after this
        // caller read the size: mapped again, longer.
        windows_.erase(found->second);
        windowByOffset_.erase(found);
    }
    const uint64_t length = std::min(size - start, windowSize_);
    evictIfNeeded();
    auto window = MMapWindow::map(fd_.load(std::memory_order_acquire), start, length);
    if (!window) return nullptr;
    windows_.push_front(window);
    windowByOffset_[start] = windows_.begin();
    return window;
}

bool MMapReader::nearLastLookup(uint64_t offset) const {
    const uint64_t last = lastLookup_.load(std::memory_order_relaxed);
    const uint64_t distance = offset > last ? offset - last : last - offset;
    return distance < kNearLookup;
}

void MMapReader::keepCopiedBlock(CopiedBlock block) {
    std::lock_guard lock(mutex_);
    // Bytes read before the size was read again, or the cache dropped, may be what the file held
    // before it was written over.
    if (block.epoch == bytesEpoch_.load(std::memory_order_acquire)) copiedBlock_ = std::move(block);
}

LineSlice MMapReader::lineFromCopiedBlock(uint64_t offset, uint64_t limit) {
    CopiedBlock block;
    {
        std::lock_guard lock(mutex_);
        block = copiedBlock_;
    }
    if (!block.bytes || offset < block.offset || offset >= block.offset + block.length) return {};
    const uint8_t* p = block.bytes.get() + (offset - block.offset);
    const uint64_t inBlock = block.offset + block.length - offset;
    const uint64_t available = std::min(limit, inBlock);
    uint64_t length = available;
    if (const uint8_t* end = findLineEnd(p, available, encoding())) {
        length = static_cast<uint64_t>(end - p);
    } else if (inBlock < limit && block.offset + block.length < size()) {
        return {};  // the line goes on past the block
    }
    return {{reinterpret_cast<const char*>(p), length}, std::move(block.bytes)};
}

uint64_t MMapReader::readDirect(uint64_t offset, uint8_t* buffer, uint64_t length) {
    // Under the mutex, so that close() cannot release the descriptor (and another open() reuse
    // its number) during the read.
    std::lock_guard lock(mutex_);
    const int fd = fd_.load(std::memory_order_acquire);
    uint64_t done = 0;
    while (fd >= 0 && done < length) {
        const ssize_t n =
            pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

void MMapReader::evictIfNeeded() {
    while (windows_.size() > kMaxCachedWindows - 1) {
        windowByOffset_.erase(windows_.back()->offset);
        releaser_->release(std::move(windows_.back()));
        windows_.pop_back();
    }
}

void MMapReader::clipToLiveSize(uint64_t offset, LineSlice& slice) {
    const uint64_t live = refreshAfterFault();
    if (offset >= live) {
        slice = LineSlice{};
    } else if (slice.text.size() > live - offset) {
        slice.text = slice.text.substr(0, live - offset);
    }
}

// ---- MMapReader: bytes and lines ----

LineSlice MMapReader::getSlice(uint64_t offset, uint64_t length) {
    const uint64_t size = this->size();
    if (!isOpen() || offset >= size) return {};
    length = std::min(length, size - offset);
    auto window = getWindow(offset);
    if (!window) return {};
    if (offset + length > window->offset + window->length) {
        return copyAcrossWindows(offset, length, false);
    }
    LineSlice slice{
        {reinterpret_cast<const char*>(window->data + (offset - window->offset)), length}, window};
    if (window->faulted()) clipToLiveSize(offset, slice);
    return slice;
}

LineSlice MMapReader::copyAcrossWindows(uint64_t offset, uint64_t limit, bool stopAtLineEnd,
                                        Access access) {
    auto buffer = std::make_shared<std::string>();
    buffer->reserve(stopAtLineEnd ? std::min<uint64_t>(limit, 65536) : limit);
    const TextEncoding encoding = this->encoding();
    const uint64_t size = this->size();
    bool shrunk = false;  // a faulted window or a short read: the file shrank under us
    uint64_t block = kFirstLineBlock;
    uint64_t position = offset;
    while (buffer->size() < limit && position < size) {
        const uint64_t want = limit - buffer->size();
        bool copy = false;
        bool shortRead = false;
        auto window = windowFor(position, access, &copy);
        const uint8_t* p = nullptr;
        uint64_t n = 0;
        if (window) {
            p = window->data + (position - window->offset);
            n = std::min(want, window->offset + window->length - position);
            shrunk = shrunk || window->faulted();
        } else if (copy) {
            // Straight into the buffer's tail; whatever follows a line end is cut off below.
            const size_t at = buffer->size();
            const uint64_t ask = std::min({want, size - position, block});
            buffer->resize(at + ask);
            n = readDirect(position, reinterpret_cast<uint8_t*>(buffer->data()) + at, ask);
            buffer->resize(at + n);
            p = reinterpret_cast<const uint8_t*>(buffer->data()) + at;
            block = std::min(2 * block, kMaxBlock);
            shortRead = n < ask;
            shrunk = shrunk || shortRead;
        }
        if (n == 0) break;
        const uint8_t* end = stopAtLineEnd ? findLineEnd(p, n, encoding) : nullptr;
        const size_t keep = end ? static_cast<size_t>(end - p) : n;
        if (window) {
            buffer->append(reinterpret_cast<const char*>(p), keep);
        } else {
            buffer->resize(buffer->size() - (n - keep));
        }
        if (end || shortRead) break;
        position += n;
    }
    LineSlice slice{std::string_view(*buffer), buffer};
    if (shrunk) clipToLiveSize(offset, slice);
    return slice;
}

uint64_t MMapReader::read(uint64_t offset, void* buffer, uint64_t length) {
    return readBytes(offset, static_cast<uint8_t*>(buffer), length, Access::Mapped);
}

uint64_t MMapReader::readBytes(uint64_t offset, uint8_t* buffer, uint64_t length, Access access) {
    const uint64_t size = this->size();
    if (!isOpen() || offset >= size) return 0;
    length = std::min(length, size - offset);
    uint64_t copied = 0;
    while (copied < length) {
        bool copy = false;
        auto window = windowFor(offset + copied, access, &copy);
        if (!window) {
            return copy ? copied + readDirect(offset + copied, buffer + copied, length - copied)
                        : copied;
        }
        const uint64_t at = offset + copied - window->offset;
        const uint64_t n = std::min(length - copied, window->length - at);
        std::memcpy(buffer + copied, window->data + at, n);
        if (window->faulted()) {
            // Zero pages stood in for bytes the file no longer has: keep what lies before its end.
            const uint64_t live = refreshAfterFault();
            return std::min(copied + n, live > offset ? live - offset : 0);
        }
        copied += n;
    }
    return copied;
}

uint64_t MMapReader::lineEndingSize(uint64_t offset) {
    const uint64_t size = this->size();
    if (!isOpen() || offset >= size) return 0;
    const TextEncoding encoding = this->encoding();
    const uint64_t unit = codeUnitSize(encoding);
    uint8_t units[4] = {};
    const uint64_t got = read(offset, units, std::min(2 * unit, size - offset));
    if (got < unit) return 0;
    const uint16_t first = codeUnitAt(units, encoding);
    if (first == kLineFeed) return unit;
    if (first != kCarriageReturn) return 0;
    if (size - offset < 2 * unit) return unit;
    return got >= 2 * unit && codeUnitAt(units + unit, encoding) == kLineFeed ? 2 * unit : unit;
}

uint64_t MMapReader::nextLineStart(uint64_t offset, bool* terminated) {
    if (terminated) *terminated = false;
    uint64_t size = this->size();
    if (!isOpen() || offset >= size) return size;
    const TextEncoding encoding = this->encoding();
    const uint64_t unit = codeUnitSize(encoding);
    uint64_t position = offset;
    while (true) {
        auto window = getWindow(position);
        if (!window) return size;
        const uint64_t available = std::min(
            {window->offset + window->length - position, size - position, kFaultCheckStep});
        if (available == 0) return size;
        const uint8_t* p = window->data + (position - window->offset);
        const uint8_t* end = findLineEnd(p, available, encoding);
        if (window->faulted()) {
            // The file shrank under the walk: it ends no later than where it ends now.
            size = std::min(size, refreshAfterFault());
            if (!end || position + static_cast<uint64_t>(end - p) >= size) return size;
        }
        if (end) {
            const uint64_t t = position + static_cast<uint64_t>(end - p);
            // A CR as the file's last unit may yet become CR LF: not a terminator until more comes.
            if (codeUnitAt(end, encoding) == kCarriageReturn && t + unit == size) return size;
            if (terminated) *terminated = true;
            const uint64_t ending = lineEndingSize(t);
            return std::min(size, t + (ending ? ending : unit));
        }
        const uint64_t whole = available - available % unit;
        if (whole == 0) return size;
        position += whole;
    }
}

LineSlice MMapReader::getLine(uint64_t offset, uint64_t maxLength, Access access) {
    LineSlice slice = readLine(offset, maxLength, access);
    // Noted after the read, which must judge its own nearness by the previous lookup.
    if (access == Access::Lookup) lastLookup_.store(offset, std::memory_order_relaxed);
    return slice;
}

LineSlice MMapReader::readLine(uint64_t offset, uint64_t maxLength, Access access) {
    const uint64_t size = this->size();
    if (!isOpen() || offset >= size) return {};
    const uint64_t limit = std::min(maxLength, size - offset);
    bool copy = false;
    auto window = windowFor(offset, access, &copy);
    if (!window && !copy) return {};
    if (!window) {
        LineSlice slice = lineFromCopiedBlock(offset, limit);
        return slice.exists() ? slice : copyAcrossWindows(offset, limit, true, access);
    }
    const uint64_t inWindow = window->offset + window->length - offset;
    const uint64_t available = std::min(limit, inWindow);
    const uint8_t* p = window->data + (offset - window->offset);
    LineSlice slice;
    if (const uint8_t* end = findLineEnd(p, available, encoding())) {
        slice = {{reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)}, window};
    } else if (inWindow >= limit || offset + available >= size) {
        slice = {{reinterpret_cast<const char*>(p), available}, window};
    } else {
        return copyAcrossWindows(offset, limit, true, access);
    }
    if (window->faulted()) clipToLiveSize(offset, slice);
    return slice;
}

terminators::Follow MMapReader::followingUnit(uint64_t offset, Access access) {
    const uint64_t size = this->size();
    if (offset >= size) return terminators::Follow::LineFeedOrEnd;
    const TextEncoding encoding = this->encoding();
    const uint64_t unit = codeUnitSize(encoding);
    uint8_t next[2] = {};
    if (offset + unit > size || readBytes(offset, next, unit, access) < unit) {
        return terminators::Follow::Other;
    }
    return codeUnitAt(next, encoding) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                   : terminators::Follow::Other;
}

uint64_t MMapReader::skipLines(uint64_t offset, uint64_t count, Access access,
                               uint64_t expectedBytes, bool* arrived) {
    if (arrived) *arrived = false;
    const uint64_t size = this->size();
    if (!isOpen() || offset >= size || count == 0) return std::min(offset, size);
    const TextEncoding encoding = this->encoding();
    const uint64_t unit = codeUnitSize(encoding);
    const uint64_t perLine = expectedBytes / count;
    CopiedBlock copied;
    uint64_t position = offset;
    while (position < size) {
        bool copy = false;
        auto window = windowFor(position, access, &copy);
        const uint8_t* p = nullptr;
        uint64_t available = 0;
        if (window) {
            p = window->data + (position - window->offset);
            available = std::min(std::min(window->offset + window->length, size) - position,
                                 kFaultCheckStep);
        } else if (copy) {
            const uint64_t ask = std::min(firstSkipBlock(count, perLine * count), size - position);
            copied = {position, 0, std::make_shared_for_overwrite<uint8_t[]>(ask),
                      bytesEpoch_.load(std::memory_order_acquire)};
            copied.length = readDirect(position, copied.bytes.get(), ask);
            p = copied.bytes.get();
            available = copied.length;
        }
        // Nothing more to read: the end, or (a short copy) the file shrank under us.
        if (available < unit) return copy ? refreshSize() : size;
        const uint64_t end = position + available;
        uint64_t left = count;
        size_t walked = terminators::skip(p, available, encoding, terminators::Follow::Other, left);
        // Only a walk that reached the range's end can depend on what follows it (a CR in the
        // last unit). Looking at that unit up front would touch the far end of the window, a page
        // fault and a cache miss that most walks never need.
        if ((left > 0 || walked == available) &&
            terminators::endsWithCarriageReturn(p, available, encoding) &&
            followingUnit(end, access) == terminators::Follow::LineFeedOrEnd) {
            left = count;
            walked =
                terminators::skip(p, available, encoding, terminators::Follow::LineFeedOrEnd, left);
        }
        if (window && window->faulted()) {
            // The file shrank under the walk: it ends no later than where it ends now.
            const uint64_t live = refreshAfterFault();
            return left == 0 ? std::min(position + walked, live) : live;
        }
        count = left;
        if (count == 0) {
            if (!window && copy) keepCopiedBlock(std::move(copied));
            if (arrived) *arrived = true;
            return position + walked;
        }
        position += walked;
    }
    return size;
}

uint64_t MMapReader::skipLinesBack(uint64_t offset, uint64_t count, Access access,
                                   uint64_t expectedBytes, bool* arrived) {
    if (arrived) *arrived = false;
    const uint64_t size = this->size();
    const uint64_t first = bomLength();
    if (!isOpen() || offset > size) return size;
    if (count == 0 || offset <= first) return offset;
    const TextEncoding encoding = this->encoding();
    const uint64_t unit = codeUnitSize(encoding);
    // The target starts after the terminator count + 1 places back: one ends each line passed,
    // one the line before the target. What follows the first block is the line at `offset`, so
    // a CR at its end is a terminator (else `offset` would not start a line), unless `offset` is
    // the end of the file.
    uint64_t need = count + 1;
    auto after = offset == size ? terminators::Follow::LineFeedOrEnd : terminators::Follow::Other;
    const uint64_t perLine = expectedBytes / count;
    uint64_t end = offset;
    while (end > first) {
        uint64_t length = std::min(firstSkipBlock(need, perLine * need), end - first);
        length -= length % unit;
        if (length == 0) break;
        uint64_t start = end - length;
        bool copy = false;
        auto window = windowFor(end - 1, access, &copy);
        const uint8_t* p = nullptr;
        CopiedBlock copied;
        if (window) {
            start = std::max(start, window->offset);
            length = end - start;
            p = window->data + (start - window->offset);
        } else if (copy) {
            copied = {start, 0, std::make_shared_for_overwrite<uint8_t[]>(length),
                      bytesEpoch_.load(std::memory_order_acquire)};
            copied.length = readDirect(start, copied.bytes.get(), length);
            if (copied.length < length) return refreshSize();  // the file shrank under us
            p = copied.bytes.get();
        } else {
            return size;
        }
        const uint64_t found = terminators::count(p, length, encoding, after);
        if (window && window->faulted()) return refreshAfterFault();  // the file shrank under us
        if (found >= need) {
            uint64_t lines = found - need + 1;
            const size_t walked = terminators::skip(p, length, encoding, after, lines);
            if (copied.bytes) keepCopiedBlock(std::move(copied));
            // `count` more terminators follow it in the bytes read: it starts a line of them.
            if (arrived) *arrived = true;
            return start + walked;
        }
        need -= found;
        after = codeUnitAt(p, encoding) == kLineFeed ? terminators::Follow::LineFeedOrEnd
                                                     : terminators::Follow::Other;
        end = start;
    }
    return first;  // fewer lines precede: the first line
}

}  // namespace ombrix
