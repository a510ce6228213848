// The folders the server may read (its --allow roots), and the one way a tool gets at a file or a
// folder: opened once, its real path checked through the descriptor, and read only through that
// descriptor, so a symbolic link swapped after the check never leads outside.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

#include "mcp/mcp_protocol.h"
#include "mcp/unique_fd.h"

namespace ombrix::mcp {

// A file or folder that passed every check, open for reading. Owns its descriptor.
class OpenedFile {
  public:
    OpenedFile(UniqueFd fd, std::string path, const struct stat& status);

    int fd() const { return fd_.get(); }
    // The real path of the descriptor, which the allowed test was made on.
    const std::string& path() const { return path_; }
    // The status of the descriptor when it was checked.
    const struct stat& status() const { return status_; }
    // A name that opens this very file again while this object lives: the engine is handed it,
    // so that it reads the file that was checked and never what the path names by then.
    std::string descriptorPath() const;

  private:
    UniqueFd fd_;
    std::string path_;
    struct stat status_;
};

// Immutable after construction; any thread.
class AllowedFolders {
  public:
    // `roots` as typed on the command line; they are made canonical here. No roots allow every
    // path.
    explicit AllowedFolders(const std::vector<std::string>& roots);

    const std::vector<std::string>& roots() const { return roots_; }

    // The canonical path of `path` when it is allowed. Nothing is opened and existence is not
    // tested. Throws MCPError (invalidParams) when it is refused.
    std::string resolve(const std::string& path) const;

    // The regular file at `path`, which the tools read as a log. Throws MCPError: invalidParams
    // when it is refused, missing, behind a folder the server may not search, a directory, not a
    // regular file, a kernel pseudo-file whose size is not its content, or compressed (the
    // message names the format and a command that unpacks it); internalError "could not open"
    // when it exists but cannot be opened for reading.
    OpenedFile openFile(const std::string& path) const;

    // The folder at `path`, open for listing. Throws MCPError: invalidParams when it is refused,
    // missing, not a folder, or may not be read or searched; internalError "could not read" when
    // it cannot be opened for another reason.
    OpenedFile openFolder(const std::string& path) const;

  private:
    void check(const std::string& canonical) const;
    // The checked descriptor of what `canonical` names, opened without reading it: a device or a
    // FIFO is not opened at all. `missing` is the start of the message for a path that names
    // nothing.
    OpenedFile openPath(const std::string& canonical, const std::string& missing) const;

    std::vector<std::string> roots_;
};

// "<path> is not readable: permission denied".
std::string notReadableMessage(const std::string& path);

// The error for a file that exists and was not refused, and still cannot be opened:
// internalError "could not open <path>", followed by the cause when it is the proc file system,
// through which the server and the engine open every file (absent, or mounted from another PID
// namespace than the server's).
MCPError cannotOpen(const std::string& path);

// Makes the server reach its descriptors through `folder` instead of /proc, to see what it says
// where nothing is mounted there. Not thread-safe: set it while no tool runs.
void setProcFolderForTest(const std::string& folder);

}  // namespace ombrix::mcp
