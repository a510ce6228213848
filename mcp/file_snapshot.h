// What a log file was when the server indexed it, to tell on a later look whether that index
// still describes the file: untouched, only grown, or changed in any other way. Confined to the
// thread that holds its log.
#pragma once

#include <cstdint>
#include <ctime>

#include <sys/stat.h>

namespace ombrix::mcp {

class FileSnapshot {
  public:
    enum class Change { none, appended, other };

    // The file open at `fd` with status `status`, as it is now.
    FileSnapshot(int fd, const struct stat& status);

    // How the file open at `fd`, whose status is now `status`, differs from the snapshot.
    // Device, inode, size and the modification and change times tell most changes. A rewrite
    // that keeps the size within the time stamps' granularity does not show in them, so until
    // the file's last change lies well in the past, a fingerprint of its bytes is compared too.
    // Growth counts as an append when the bytes the snapshot saw are still there.
    Change compare(int fd, const struct stat& status);

    std::uint64_t size() const { return size_; }

  private:
    // Constant after construction.
    dev_t device_;
    ino_t inode_;
    std::uint64_t size_;
    timespec modified_;
    timespec changed_;
    std::uint64_t fingerprint_;

    // Set once the file's times alone can tell a later change.
    bool settled_ = false;
};

// A hash of the first `size` bytes of the file at `fd`: of all of them up to 64 KiB, else of
// 64 KiB sampled from its start, its end and evenly between.
std::uint64_t fingerprintOf(int fd, std::uint64_t size);

}  // namespace ombrix::mcp
