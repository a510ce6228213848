/*
 * Records a file's identity, stamps and a hash of its bytes, then weighs a later descriptor and
 * status against them. Status checks come first; bytes are read again only when the file has grown
 * or its stamps are still recent. Comparing leaves the recorded values alone, so each later call
 * measures against the same moment.
 */
#include "mcp/file_snapshot.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace ombrix::mcp {

namespace {

constexpr std::uint64_t kSampleBytes = 64 * 1024;
constexpr std::uint64_t kEndBytes = 16 * 1024;
constexpr std::uint64_t kSpreadBlocks = 32;
constexpr std::uint64_t kSpreadBlockBytes = 1024;

// Time stamps come from a clock that ticks coarsely, and some file systems keep whole or even
// two seconds; a change further back than this cannot share a stamp with a later one.
constexpr time_t kStampGranularitySeconds = 2;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whole seconds are compared strictly: a stamp at second 100 is long ago at 103, not yet at 102.
bool longAgo(const timespec& stamp, const timespec& now) {
    return stamp.tv_sec + kStampGranularitySeconds < now.tv_sec;
}

std::uint64_t readInto(int fd, std::vector<char>& buffer, std::uint64_t offset,
                       std::uint64_t length) {
    const std::size_t start = buffer.size();
    buffer.resize(start + length);
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, buffer.data() + start + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    // An error or early end of file leaves fewer bytes, so the unread zero padding is dropped
    // before hashing.
    buffer.resize(start + done);
    return done;
}

}  // namespace

std::uint64_t fingerprintOf(int fd, std::uint64_t size) {
    std::vector<char> bytes;
    bytes.reserve(kSampleBytes);
    if (size <= kSampleBytes) {
        readInto(fd, bytes, 0, size);
    } else {
        readInto(fd, bytes, 0, kEndBytes);
        // The last block starts at size - 17 KiB and ends where the tail begins. At 65,537 bytes
        // this is 31,745, so blocks start about 1,024 bytes apart and do not overlap.
        const std::uint64_t between = size - 2 * kEndBytes - kSpreadBlockBytes;
        for (std::uint64_t i = 0; i < kSpreadBlocks; ++i) {
            readInto(fd, bytes, kEndBytes + between * i / (kSpreadBlocks - 1), kSpreadBlockBytes);
        }
        readInto(fd, bytes, size - kEndBytes, kEndBytes);
    }
    return std::hash<std::string_view>()(std::string_view(bytes.data(), bytes.size())) ^ size;
}

FileSnapshot::FileSnapshot(int fd, const struct stat& status)
    : device_(status.st_dev),
      inode_(status.st_ino),
      size_(static_cast<std::uint64_t>(status.st_size)),
      modified_(status.st_mtim),
      changed_(status.st_ctim),
      fingerprint_(fingerprintOf(fd, size_)) {}

FileSnapshot::Change FileSnapshot::compare(int fd, const struct stat& status) {
    if (status.st_dev != device_ || status.st_ino != inode_) return Change::other;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > size_) {
        // Hashes only the old length, since both the sampled offsets and the final XOR depend on
        // the size passed.
        return fingerprintOf(fd, size_) == fingerprint_ ? Change::appended : Change::other;
    }
    if (size < size_ || !sameTime(status.st_mtim, modified_) ||
        !sameTime(status.st_ctim, changed_)) {
        return Change::other;
    }
    if (settled_) return Change::none;
    // Read before the bytes are: a write after this moment gets a later stamp than the file has.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (fingerprintOf(fd, size_) != fingerprint_) return Change::other;
    // Once set, later calls with equal size and stamps skip reading the file.
    settled_ = longAgo(modified_, now) && longAgo(changed_, now);
    return Change::none;
}

}  // namespace ombrix::mcp
