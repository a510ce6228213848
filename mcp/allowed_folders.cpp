#include "mcp/allowed_folders.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/canonical_path.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

MCPError invalid(const std::string& message) {
    return MCPError(JSONRPC::ErrorCode::invalidParams, message);
}

MCPError internal(const std::string& message) {
    return MCPError(JSONRPC::ErrorCode::internalError, message);
}

// Where the proc file system is mounted on a running system.
std::string& procFolder() {
    static std::string folder = "/proc";
    return folder;
}

std::string descriptorPathOf(int fd) {
    return procFolder() + "/self/fd/" + std::to_string(fd);
}

// Why the proc file system cannot lead the server to its own descriptors, or nothing when it
// can. Every open goes through /proc/self/fd (the descriptor's real path, then the checked file
// itself), so a minimal container or chroot without /proc opens nothing. Neither does a /proc
// mounted from another PID namespace than the server's: it is a proc file system all right, but
// it has no entry for the server, and "self" there leads nowhere.
std::optional<std::string> procProblem() {
    const std::string& proc = procFolder();
    const std::string remedy =
        ", and the server needs it to open files safely (mount -t proc proc " + proc;
    struct statfs system {};
    if (::statfs(proc.c_str(), &system) != 0 || system.f_type != PROC_SUPER_MAGIC) {
        return proc + " is not mounted" + remedy + ")";
    }
    struct stat descriptors {};
    if (::stat((proc + "/self/fd").c_str(), &descriptors) != 0) {
        return proc + "/self/fd does not lead to the server's descriptors, as " + proc +
               " was mounted from another PID namespace" + remedy +
               " in the server's PID namespace)";
    }
    return std::nullopt;
}

// Where the descriptor really leads, whatever names led to it; empty when the system cannot say.
std::string realPathOf(int fd) {
    std::string path(kMaxPathBytes + 1, '\0');
    ssize_t n = ::readlink(descriptorPathOf(fd).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxPathBytes) return "";
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// The kernel's file systems of generated files: /proc, /sys and those mounted below /sys. Their
// files report a size that is not their content (0, or a page for a line of text), and the
// engine reads a file by its size, so it would show lines that are not there and miss those
// that are.
bool isPseudoFile(int fd) {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return false;
    switch (system.f_type) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// A text an ox_* text getter gives, read whole.
template <typename Get>
std::string engineText(Get get) {
    std::string text(256, '\0');
    std::int64_t length = get(text.data(), text.size());
    if (length >= static_cast<std::int64_t>(text.size())) {
        text.resize(static_cast<std::size_t>(length) + 1);
        length = get(text.data(), text.size());
    }
    text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return text;
}

// The refusal of a compressed file, which the engine would read as lines of binary noise: it names
// the format and a command that unpacks the file beside it, by its real bytes quoted for the
// shell, wherever it is run. Nothing when the file is not compressed.
std::optional<std::string> compressedRefusal(const OpenedFile& file) {
    const int format = ox_compressed_format(file.descriptorPath().c_str());
    if (format == 0) return std::nullopt;
    const std::string& path = file.path();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const std::string formatName = engineText([&](char* buf, std::size_t length) {
        return ox_compressed_format_name(format, buf, length);
    });
    const std::string changeFolder = engineText([&](char* buf, std::size_t length) {
        return ox_shell_command("cd", folder.c_str(), buf, length);
    });
    const std::string unpack = engineText([&](char* buf, std::size_t length) {
        return ox_unpack_command(format, name.c_str(), buf, length);
    });
    return echoed(path) + " is " + formatName +
           "-compressed. The server reads log files directly from disk, which is what makes it "
           "fast on very large ones — but that means it cannot read " +
           formatName + " archives.\n\nDecompress it first, then open the result:\n\n    " +
           changeFolder + " && " + unpack;
}

}  // namespace

OpenedFile::OpenedFile(UniqueFd fd, std::string path, const struct stat& status)
    : fd_(std::move(fd)), path_(std::move(path)), status_(status) {}

std::string OpenedFile::descriptorPath() const {
    return descriptorPathOf(fd_.get());
}

void setProcFolderForTest(const std::string& folder) {
    procFolder() = folder;
}

std::string notReadableMessage(const std::string& path) {
    return echoed(path) + " is not readable: permission denied";
}

MCPError cannotOpen(const std::string& path) {
    std::string message = "could not open " + echoed(path);
    if (std::optional<std::string> cause = procProblem()) message += ": " + *cause;
    return internal(message);
}

AllowedFolders::AllowedFolders(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        try {
            roots_.push_back(canonicalPath(root));
        } catch (const MCPError&) {
            // A root too long to resolve: kept as typed, it allows nothing that can be opened.
            roots_.push_back(root);
        }
    }
}

void AllowedFolders::check(const std::string& canonical) const {
    if (roots_.empty()) return;
    for (const std::string& root : roots_) {
        std::string prefix = root.ends_with('/') ? root : root + "/";
        if (canonical == root || canonical.starts_with(prefix)) return;
    }
    throw invalid(echoed(canonical) + " is outside the directories this server is allowed to read");
}

std::string AllowedFolders::resolve(const std::string& path) const {
    std::string canonical = canonicalPath(path);
    check(canonical);
    return canonical;
}

OpenedFile AllowedFolders::openPath(const std::string& canonical,
                                    const std::string& missing) const {
    // O_PATH reaches the file without opening it: no device driver runs, no FIFO blocks.
    UniqueFd handle(::open(canonical.c_str(), O_PATH | O_CLOEXEC));
    if (!handle) {
        if (errno == EACCES || errno == EPERM) throw invalid(notReadableMessage(canonical));
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
            throw invalid(missing + echoed(canonical));
        }
        throw cannotOpen(canonical);
    }
    // The name may have led elsewhere since it was resolved; what counts is where it led now.
    std::string real = realPathOf(handle.get());
    if (real.empty()) throw cannotOpen(canonical);
    check(real);
    // A pipe or socket reached through /proc has a description, not a path, to show.
    if (!real.starts_with('/')) real = canonical;
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0) throw cannotOpen(real);
    return OpenedFile(std::move(handle), std::move(real), status);
}

OpenedFile AllowedFolders::openFile(const std::string& path) const {
    OpenedFile target = openPath(resolve(path), "no such file: ");
    const std::string shown = echoed(target.path());
    if (S_ISDIR(target.status().st_mode)) throw invalid(shown + " is a directory, not a log file");
    if (!S_ISREG(target.status().st_mode)) throw invalid(shown + " is not a regular file");
    UniqueFd readable(
        ::open(target.descriptorPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!readable || ::fstat(readable.get(), &status) != 0) {
        throw cannotOpen(target.path());
    }
    if (isPseudoFile(readable.get())) {
        throw invalid(shown +
                      " is a kernel pseudo-file, whose reported size is not its content; copy it "
                      "to a regular file to read it");
    }
    OpenedFile file(std::move(readable), target.path(), status);
    if (std::optional<std::string> refusal = compressedRefusal(file)) throw invalid(*refusal);
    return file;
}

OpenedFile AllowedFolders::openFolder(const std::string& path) const {
    OpenedFile target = openPath(resolve(path), "no such directory: ");
    const std::string& real = target.path();
    if (!S_ISDIR(target.status().st_mode)) {
        throw invalid(echoed(real) + " is a file, not a directory — use summarize_log on it");
    }
    UniqueFd readable(::open(target.descriptorPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Reading the entries' status needs the right to search the folder as well as to read it.
    struct stat self {};
    if (!readable || ::fstatat(readable.get(), ".", &self, 0) != 0) {
        if (errno == EACCES || errno == EPERM) throw invalid(notReadableMessage(real));
        throw internal("could not read " + echoed(real));
    }
    return OpenedFile(std::move(readable), real, self);
}

}  // namespace ombrix::mcp
