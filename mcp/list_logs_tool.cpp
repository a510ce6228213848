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

// How far a recursive walk goes, so that a tree made deep or wide costs a bounded time, memory and
// number of descriptors: a walk holds one open folder for each level it is in. A folder listed
// without recursion is read whole: it costs one open folder and the time of its entries, and the
// listing keeps only the files it shows.
constexpr std::size_t kMaxWalkDepth = 64;          // folder levels looked into below the listed one
constexpr std::uint64_t kMaxWalkEntries = 100000;  // entries looked at, folders included

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    timespec modified{};
    std::uint64_t order = 0;  // when the walk met it
};

// Newest first; among equal times, the one the walk met first.
bool listedBefore(const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.order < b.order;
}

// What the listing keeps of the files a walk meets: regular files only (never what a symbolic
// link points to), only when a pattern is absent or the lower-case name contains it, and of
// those only the `max` that the listing shows, so that its memory does not grow with the tree.
class Collector {
  public:
    Collector(std::optional<std::string> pattern, std::size_t max)
        : pattern_(std::move(pattern)), max_(max) {}

    void consider(const std::string& path, const std::string& name, const struct stat& status) {
        if (!S_ISREG(status.st_mode)) return;
        if (pattern_) {
            if (pattern_->empty()) return;
            if (lowerCase(name).find(*pattern_) == std::string::npos) return;
        }
        Entry entry{path, static_cast<std::uint64_t>(status.st_size), status.st_mtim, found_++};
        // A heap whose top is the entry listed last: the one a newer entry displaces.
        if (kept_.size() == max_) {
            if (!listedBefore(entry, kept_.front())) return;
            std::pop_heap(kept_.begin(), kept_.end(), listedBefore);
            kept_.pop_back();
        }
        kept_.push_back(std::move(entry));
        std::push_heap(kept_.begin(), kept_.end(), listedBefore);
    }

    // Every file that qualified, of which the listing shows the first `max`.
    std::uint64_t found() const { return found_; }
    // The files shown, in the listing's order.
    std::vector<Entry> listed() {
        std::sort_heap(kept_.begin(), kept_.end(), listedBefore);
        return std::move(kept_);
    }

  private:
    std::optional<std::string> pattern_;
    std::size_t max_;
    std::vector<Entry> kept_;
    std::uint64_t found_ = 0;
};

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// Walks the tree below an open folder without recursion: an explicit stack holds one open folder
// per level and the length of its path, which all levels share as one string. Every visible entry
// is handed to the collector, the entries of a subfolder right after the subfolder's own, depth
// first.
// Subfolders are opened through their parent's descriptor without following links, so a walk
// cannot loop or be led outside by a link swapped in meanwhile; subfolders that cannot be read
// are skipped.
class Walk {
  public:
    Walk(bool recursive, Collector& collector) : recursive_(recursive), collector_(collector) {}

    // Walks the folder open at `fd`, named `path`; `fd` stays the caller's.
    void run(int fd, const std::string& path) {
        // The stream gets a descriptor of its own.
        const int copy = ::dup(fd);
        Folder top(copy < 0 ? nullptr : fdopendir(copy));
        if (!top) {
            if (copy >= 0) ::close(copy);
            return;
        }
        path_ = path == "/" ? "" : path;
        levels_.push_back({std::move(top), path_.size()});
        while (!levels_.empty()) {
            const dirent* item = readdir(levels_.back().folder.get());
            if (item == nullptr) {
                levels_.pop_back();
            } else if (item->d_name[0] != '.' && !visit(item->d_name)) {
                break;
            }
        }
        levels_.clear();
    }

    // Set when the listed folder holds entries whose status the server may not read.
    bool searchDenied() const { return searchDenied_; }
    // What the walk left out, to follow the listed folder in a listing's first line, which then
    // counts and names the newest of only what the walk saw; empty when it saw everything.
    std::string leftOut() const {
        std::string reasons;
        if (entriesCut_) {
            reasons = "it stopped after " + LogTools::fmt(kMaxWalkEntries) + " entries";
        }
        if (levelsCut_) {
            reasons += (reasons.empty() ? "folders more than " : "; folders more than ") +
                       std::to_string(kMaxWalkDepth) + " levels deep were not looked into";
        }
        return reasons.empty() ? "" : " (only what the walk saw: " + reasons + ")";
    }

  private:
    struct Level {
        Folder folder;
        std::size_t pathLength;  // of the folder's path within path_
    };

    // Looks at one visible entry of the innermost open folder; false when the walk must stop.
    bool visit(const std::string& name) {
        if (recursive_ && visited_ == kMaxWalkEntries) {
            entriesCut_ = true;
            return false;
        }
        ++visited_;
        const int parent = dirfd(levels_.back().folder.get());
        struct stat status {};
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == EACCES && levels_.size() == 1) searchDenied_ = true;
            return true;
        }
        path_.resize(levels_.back().pathLength);
        path_ += "/" + name;
        collector_.consider(path_, name, status);
        if (recursive_ && S_ISDIR(status.st_mode)) enter(parent, name);
        return true;
    }

    void enter(int parent, const std::string& name) {
        // The listed folder is the first level, at depth 0.
        if (levels_.size() > kMaxWalkDepth) {
            levelsCut_ = true;
            return;
        }
        const int sub =
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return;
        Folder folder(fdopendir(sub));
        if (!folder) {
            ::close(sub);
            return;
        }
        levels_.push_back({std::move(folder), path_.size()});
    }

    // Constant during a walk.
    const bool recursive_;
    Collector& collector_;

    std::vector<Level> levels_;
    std::string path_;
    std::uint64_t visited_ = 0;
    bool searchDenied_ = false;
    bool levelsCut_ = false;
    bool entriesCut_ = false;
};

std::string utcTimestamp(const timespec& time) {
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time.tv_sec, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

// The first line of a listing of `n` files of which `shown` follow: "newest first" only when
// they all do.
std::string listingHeader(const std::string& directory, std::uint64_t n, std::size_t shown,
                          const std::string& leftOut) {
    return std::to_string(n) + " file" + (n == 1 ? "" : "s") + " in " + echoed(directory) +
           leftOut +
           (shown == n ? ", newest first:\n\n" : ", newest " + std::to_string(shown) + ":\n\n");
}

std::string listing(const std::string& directory, std::uint64_t n,
                    const std::vector<Entry>& entries, const std::string& leftOut) {
    // How many rows fit is known only once they are added, and the header that says so comes
    // first: the rows are measured below the header for all of them, which is no shorter than
    // one for fewer (at most 1,000 are listed), and the true header then takes its place.
    const std::string provisional = listingHeader(directory, n, entries.size(), leftOut);
    CappedText text;
    text.append(provisional);
    std::size_t shown = 0;
    for (; shown < entries.size(); ++shown) {
        std::string size = LogTools::bytesDescription(entries[shown].size);
        size.resize(10, ' ');
        if (!text.appendIfFits("  " + utcTimestamp(entries[shown].modified) + "  " + size +
                               echoed(entries[shown].path) + "\n")) {
            text.append("\n[response size limit reached]\n");
            break;
        }
    }
    if (shown < n) text.append("\n[" + std::to_string(n - shown) + " more not shown]\n");
    return listingHeader(directory, n, shown, leftOut) + text.text().substr(provisional.size());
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

    Collector collector(pattern, max);
    Walk walk(recursive, collector);
    walk.run(folder.fd(), folder.path());
    if (walk.searchDenied()) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, notReadableMessage(folder.path()));
    }
    if (collector.found() == 0) {
        std::string text = "No files in " + echoed(folder.path());
        if (pattern) text += " matching \"" + cutEcho(*pattern) + "\"";
        return {text + walk.leftOut() + ".", false};
    }
    return {listing(folder.path(), collector.found(), collector.listed(), walk.leftOut()), false};
}

}  // namespace ombrix::mcp
