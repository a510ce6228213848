// The server's way from a path a client sent to a log it may read: the canonical form of the path,
// the test against the directories the server was started with, and a small cache of opened,
// fully indexed logs, so that several questions about one file pay for its indexing once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

// Canonical form of a path: a leading tilde expanded, made absolute against the current
// directory, symbolic links resolved as far as the path exists, "." and ".." and repeated
// separators removed, no trailing separator (except the root itself). An empty path is the
// current directory. Throws MCPError (invalidParams) for a path holding a NUL byte.
std::string canonicalPath(const std::string& path);

// One opened log and its engine handles, shared by the cache and the tool call using it; the
// handles are released when the last holder lets go. Confined to the server's thread.
class OpenLog {
  public:
    // Opens the file at canonical `path` (indexing starts on an engine thread); null when the
    // engine cannot open it.
    static std::shared_ptr<OpenLog> open(const std::string& path);
    ~OpenLog();
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;

    // Returns once the line index is complete, polling every 2 ms. Throws MCPError
    // (internalError) when `timeout` passes first.
    void waitForIndex(std::chrono::milliseconds timeout) const;

    // Text of one 0-based source line, decoded by the file's encoding, at most 65,535 bytes of it;
    // empty when there is no such line.
    std::string lineText(std::uint64_t sourceLine) const;
    // Text of one row of view(), read like lineText.
    std::string viewLineText(std::uint64_t row) const;

    // True when the file at `path` is no longer what the source maps: replaced (another inode),
    // shrunk, or gone.
    bool isStale() const;

    const std::string& path() const { return path_; }
    ox_source* source() const { return source_; }
    // The view the level filter works on; unfiltered between tool calls.
    ox_view* view() const { return view_; }
    // The search handle of the search tool; each search replaces the result of the last.
    ox_search* search() const { return search_; }
    LineEncoding encoding() const { return encoding_; }

  private:
    friend class LogSourceCache;

    OpenLog(std::string path, ox_source* source);
    void createViewAndSearch();

    // Constant after construction.
    std::string path_;
    ox_source* source_;
    LineEncoding encoding_;
    ox_view* view_ = nullptr;
    ox_search* search_ = nullptr;

    // When the cache last handed this log out, as a count of hand-outs; guarded by the cache's
    // lock.
    std::uint64_t lastUsed_ = 0;
};

// Guards access to files by path and keeps the most recently used logs open. Thread-safe: one
// lock covers each whole lookup-or-open, index wait included.
class LogSourceCache {
  public:
    static constexpr std::chrono::seconds kIndexTimeout{120};

    // `allowedRoots` as typed on the command line; they are made canonical here. Empty roots
    // allow every path. Keeps at most `capacity` logs.
    LogSourceCache(std::size_t capacity, const std::vector<std::string>& allowedRoots);

    // The cached, or newly opened and fully indexed, log at `path`. Throws MCPError: invalidParams
    // for a refused, missing or non-regular path, internalError when the engine cannot open it or
    // indexing takes longer than two minutes. A failure leaves the cache as it was.
    std::shared_ptr<OpenLog> log(const std::string& path);

    // The canonical path of `path` when it is allowed. Nothing is opened and existence is not
    // tested. Throws MCPError (invalidParams) when it is refused.
    std::string resolve(const std::string& path) const;

    // The canonical path of `path` when it is allowed and names a regular file that exists.
    // Throws MCPError (invalidParams) for a missing file, a directory, or anything else that is
    // not a regular file (a FIFO, a device, a link that cannot be resolved).
    std::string resolveLogFile(const std::string& path) const;

    const std::vector<std::string>& allowedRoots() const { return allowedRoots_; }
    // Number of logs held now.
    std::size_t size() const;

  private:
    void checkAllowed(const std::string& canonical) const;
    void evictIfNeeded();

    // Constant after construction.
    const std::size_t capacity_;
    std::vector<std::string> allowedRoots_;

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<OpenLog>> entries_;
    std::uint64_t handOuts_ = 0;
};

}  // namespace ombrix::mcp
