// list_logs: the regular files of a directory, newest first, with their modification time, size
// and full path. Reads file-system metadata only; nothing is opened through the engine.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp/allowed_folders.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    timespec modified{};
};

bool newerThan(const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

// What the listing keeps of one file: regular files only (never what a symbolic link points to),
// and only when a pattern is absent or the lower-case name contains it.
class Collector {
  public:
    explicit Collector(std::optional<std::string> pattern) : pattern_(std::move(pattern)) {}

    void consider(const std::string& path, const std::string& name, const struct stat& status) {
        if (!S_ISREG(status.st_mode)) return;
        if (pattern_) {
            if (pattern_->empty()) return;
            if (lowerCase(name).find(*pattern_) == std::string::npos) return;
        }
        entries_.push_back({path, static_cast<std::uint64_t>(status.st_size), status.st_mtim});
    }

    std::vector<Entry>& entries() { return entries_; }

  private:
    std::optional<std::string> pattern_;
    std::vector<Entry> entries_;
};

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

struct FolderEntry {
    std::string name;
    struct stat status;
};

// The visible entries of the open folder `fd` in the order the file system gives them, each
// examined through the folder's descriptor. Entries that vanish or cannot be examined are left
// out; `searchDenied` tells when that was for want of the right to search the folder.
std::vector<FolderEntry> visibleEntries(int fd, bool* searchDenied) {
    std::vector<FolderEntry> out;
    // The stream gets a descriptor of its own, so that `fd` stays open for the walk below it.
    const int copy = ::dup(fd);
    std::unique_ptr<DIR, FolderCloser> folder(copy < 0 ? nullptr : fdopendir(copy));
    if (!folder) {
        if (copy >= 0) ::close(copy);
        return out;
    }
    while (const dirent* item = readdir(folder.get())) {
        std::string name = item->d_name;
        if (name.starts_with('.')) continue;
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == EACCES) *searchDenied = true;
            continue;
        }
        out.push_back({std::move(name), status});
    }
    return out;
}

// Collects the files of the open folder `fd` named `path`, and with `recursive` those of every
// visible subfolder right after it, depth first. Subfolders are opened through their parent's
// descriptor without following links, so a walk cannot loop or be led outside by a link swapped
// in meanwhile; subfolders that cannot be read are skipped.
void collect(int fd, const std::string& path, bool recursive, Collector& collector,
             bool* searchDenied) {
    for (const FolderEntry& entry : visibleEntries(fd, searchDenied)) {
        const std::string full = (path == "/" ? "" : path) + "/" + entry.name;
        collector.consider(full, entry.name, entry.status);
        if (!recursive || !S_ISDIR(entry.status.st_mode)) continue;
        UniqueFd sub(
            ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool ignored = false;
        if (sub) collect(sub.get(), full, true, collector, &ignored);
    }
}

std::string utcTimestamp(const timespec& time) {
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time.tv_sec, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

std::string listing(const std::string& directory, const std::vector<Entry>& entries,
                    std::size_t max) {
    std::size_t n = entries.size();
    CappedText text;
    text.append(std::to_string(n) + " file" + (n == 1 ? "" : "s") + " in " + echoed(directory) +
                (n <= max ? ", newest first:\n\n" : ", newest " + std::to_string(max) + ":\n\n"));
    std::size_t shown = 0;
    for (; shown < std::min(n, max); ++shown) {
        std::string size = LogTools::bytesDescription(entries[shown].size);
        size.resize(10, ' ');
        if (!text.appendIfFits("  " + utcTimestamp(entries[shown].modified) + "  " + size +
                               echoed(entries[shown].path) + "\n")) {
            text.append("\n[response size limit reached]\n");
            break;
        }
    }
    if (shown < n) text.append("\n[" + std::to_string(n - shown) + " more not shown]\n");
    return text.text();
}

}  // namespace

ToolResult LogTools::listLogs(const ToolArguments& arguments) {
    std::optional<std::string> requested = arguments.nonEmptyText("directory");
    if (!requested) throw MCPError(JSONRPC::ErrorCode::invalidParams, "`directory` is required");
    const OpenedFile folder = cache_.folders().openFolder(*requested);
    std::optional<std::string> pattern = arguments.text("pattern");
    if (pattern) pattern = lowerCase(*pattern);
    const bool recursive = arguments.flag("recursive", false);
    const auto max = static_cast<std::size_t>(arguments.count("max_results", 100, 1, 1000));

    Collector collector(pattern);
    bool searchDenied = false;
    collect(folder.fd(), folder.path(), recursive, collector, &searchDenied);
    if (searchDenied) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, notReadableMessage(folder.path()));
    }
    std::vector<Entry>& entries = collector.entries();
    std::stable_sort(entries.begin(), entries.end(), newerThan);

    if (entries.empty()) {
        std::string text = "No files in " + echoed(folder.path());
        if (pattern) text += " matching \"" + cutLine(echoed(*pattern)) + "\"";
        return {text + ".", false};
    }
    return {listing(folder.path(), entries, max), false};
}

}  // namespace ombrix::mcp
