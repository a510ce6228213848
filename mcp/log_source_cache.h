// The server's way from a path a client sent to a log it may read: the canonical form of the path,
// the test against the directories the server was started with, and (with the engine) a small
// cache of opened, fully indexed logs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ombrix::mcp {

// Canonical form of a path: a leading tilde expanded, made absolute against the current
// directory, symbolic links resolved as far as the path exists, "." and ".." and repeated
// separators removed, no trailing separator (except the root itself). An empty path is the
// current directory. Throws MCPError (invalidParams) for a path holding a NUL byte.
std::string canonicalPath(const std::string& path);

// Guards access to files by path. Confined to the server's thread.
class LogSourceCache {
  public:
    // `allowedRoots` as typed on the command line; they are made canonical here. Empty roots
    // allow every path.
    LogSourceCache(std::size_t capacity, const std::vector<std::string>& allowedRoots);

    // The canonical path of `path` when it is allowed. Nothing is opened and existence is not
    // tested. Throws MCPError (invalidParams) when it is refused.
    std::string resolve(const std::string& path) const;

    // The canonical path of `path` when it is allowed and names a regular file that exists.
    // Throws MCPError (invalidParams) for a missing file, a directory, or anything else that is
    // not a regular file (a FIFO, a device, a link that cannot be resolved).
    std::string resolveLogFile(const std::string& path) const;

    const std::vector<std::string>& allowedRoots() const { return allowedRoots_; }

  private:
    void checkAllowed(const std::string& canonical) const;

    std::size_t capacity_;
    std::vector<std::string> allowedRoots_;
};

}  // namespace ombrix::mcp
