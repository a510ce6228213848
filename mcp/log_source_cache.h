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
#include "mcp/allowed_folders.h"
#include "mcp/canonical_path.h"
#include "mcp/file_snapshot.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

// One opened log, shared by the cache and the tool call using it; the file is closed when the last
// holder lets go. It holds the source and its line index only: a search's match set and a filter's
// view can take as much memory as the index and live only for the call that made them, so a cached
// log costs an idle server no more than its index. Confined to the server's thread.
class OpenLog {
  public:
    // Opens the checked `file` through its descriptor, so that the engine reads that very file
    // (indexing starts on an engine thread), and keeps the descriptor; null when the engine
    // cannot open it.
    static std::shared_ptr<OpenLog> open(OpenedFile file);
    ~OpenLog();
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;

    // Returns once the line index is complete, polling every 2 ms. Throws MCPError
    // (internalError) when `timeout` passes first.
    void waitForIndex(std::chrono::milliseconds timeout) const;

    // Most bytes of a line that lineText reads.
    static constexpr std::size_t kLineBytes = 65535;

    // Text of one 0-based source line, decoded by the file's encoding, of at most `maxBytes` of
    // its bytes (at most kLineBytes); empty when there is no such line.
    std::string lineText(std::uint64_t sourceLine, std::size_t maxBytes = kLineBytes) const;
    // lineText appended to `out`, with no copy of its own.
    void appendLineText(std::uint64_t sourceLine, std::string& out,
                        std::size_t maxBytes = kLineBytes) const;
    // Copies the bytes of one 0-based source line that lineText decodes into `buffer`, of
    // kLineBytes + 1 bytes, and returns how many they are; 0 when there is no such line.
    std::size_t readLineBytes(std::uint64_t sourceLine, char* buffer) const;
    // Text of one row of `view`, a view of source(), read like the whole of lineText.
    std::string rowText(ox_view* view, std::uint64_t row) const;

    // Makes the log answer for `file`, the same path opened again: true when it already does or
    // when the file only grew and the index now reaches its new end; false when the file was
    // replaced, shrunk or rewritten, and must be opened afresh.
    bool catchUpWith(const OpenedFile& file);

    const std::string& path() const { return file_.path(); }
    ox_source* source() const { return source_; }
    LineEncoding encoding() const { return encoding_; }

  private:
    friend class LogSourceCache;

    OpenLog(OpenedFile file, ox_source* source);

    // Constant after construction.
    // The engine opened the file by the descriptor's name, and opens that name again for the
    // workers of a large search or filter: the descriptor stays open as long as the source, so
    // that the name keeps reaching the checked file.
    OpenedFile file_;
    ox_source* source_;
    LineEncoding encoding_;

    // What the file was when the index last reached its end.
    FileSnapshot snapshot_;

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

    // The log at `path`, cached or newly opened and fully indexed, as the file is now: a cached
    // log whose file was replaced, shrunk or rewritten is opened afresh, one whose file grew is
    // indexed up to its new end. Throws what AllowedFolders::openFile throws, and MCPError
    // internalError when the engine cannot open the file or indexing takes longer than two
    // minutes. A failure leaves the cache as it was.
    std::shared_ptr<OpenLog> log(const std::string& path);

    // The canonical path of `path` when it is allowed. Nothing is opened and existence is not
    // tested. Throws MCPError (invalidParams) when it is refused.
    std::string resolve(const std::string& path) const;

    // The real path of the regular file that `path` names, when it is allowed. Throws what
    // AllowedFolders::openFile throws.
    std::string resolveLogFile(const std::string& path) const;

    const std::vector<std::string>& allowedRoots() const { return folders_.roots(); }
    const AllowedFolders& folders() const { return folders_; }
    // Number of logs held now.
    std::size_t size() const;

  private:
    void evictIfNeeded();

    // Constant after construction.
    const std::size_t capacity_;
    const AllowedFolders folders_;

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<OpenLog>> entries_;
    std::uint64_t handOuts_ = 0;
};

}  // namespace ombrix::mcp
