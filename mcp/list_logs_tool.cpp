// list_logs: the regular files of a directory, newest first, with their modification time, size
// and full path. Reads file-system metadata only; nothing is opened through the engine.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    timespec modified{};
};

bool newerThan(const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

bool isHidden(const fs::path& path) {
    return path.filename().native().starts_with('.');
}

// What the listing keeps of one file: regular files only (never what a symbolic link points to),
// and only when a pattern is absent or the lower-case name contains it.
class Collector {
  public:
    explicit Collector(std::optional<std::string> pattern) : pattern_(std::move(pattern)) {}

    void consider(const fs::path& path, const struct stat& status) {
        if (!S_ISREG(status.st_mode)) return;
        if (pattern_) {
            if (pattern_->empty()) return;
            if (lowerCase(path.filename().native()).find(*pattern_) == std::string::npos) return;
        }
        entries_.push_back(
            {path.native(), static_cast<std::uint64_t>(status.st_size), status.st_mtim});
    }

    std::vector<Entry>& entries() { return entries_; }

  private:
    std::optional<std::string> pattern_;
    std::vector<Entry> entries_;
};

// The visible entries directly inside `directory` in the order readdir gives them, or nothing
// when the directory cannot be read. Entries that vanish or cannot be examined are left out.
std::optional<std::vector<std::pair<fs::path, struct stat>>> visibleEntries(
    const fs::path& directory) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) return std::nullopt;
    std::vector<std::pair<fs::path, struct stat>> out;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        struct stat status {};
        if (isHidden(path) || ::lstat(path.c_str(), &status) != 0) continue;
        out.emplace_back(path, status);
    }
    return out;
}

// Collects the files of `directory`, and with `recursive` those of every visible subdirectory
// right after it, depth first. Links to directories are not followed, so a walk cannot loop;
// subdirectories that cannot be read are skipped. False when `directory` itself cannot be read.
bool collect(const fs::path& directory, bool recursive, Collector& collector) {
    auto entries = visibleEntries(directory);
    if (!entries) return false;
    for (const auto& [path, status] : *entries) {
        collector.consider(path, status);
        if (recursive && S_ISDIR(status.st_mode)) collect(path, true, collector);
    }
    return true;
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
    std::string text = std::to_string(n) + " file" + (n == 1 ? "" : "s") + " in " + directory;
    text += n <= max ? ", newest first:\n\n" : ", newest " + std::to_string(max) + ":\n\n";
    for (std::size_t i = 0; i < std::min(n, max); ++i) {
        std::string size = LogTools::bytesDescription(entries[i].size);
        size.resize(10, ' ');
        text += "  " + utcTimestamp(entries[i].modified) + "  " + size +
                repairUtf8(entries[i].path) + "\n";
    }
    if (n > max) text += "\n[" + std::to_string(n - max) + " more not shown]\n";
    return text;
}

}  // namespace

ToolResult LogTools::listLogs(const ToolArguments& arguments) {
    std::optional<std::string> requested = arguments.nonEmptyText("directory");
    if (!requested) throw MCPError(JSONRPC::ErrorCode::invalidParams, "`directory` is required");
    const std::string directory = cache_.resolve(*requested);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, "no such directory: " + directory);
    }
    if (!S_ISDIR(status.st_mode)) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       directory + " is a file, not a directory — use summarize_log on it");
    }
    std::optional<std::string> pattern = arguments.text("pattern");
    if (pattern) pattern = lowerCase(*pattern);
    const bool recursive = arguments.flag("recursive", false);
    const auto max = static_cast<std::size_t>(arguments.count("max_results", 100, 1, 1000));

    Collector collector(pattern);
    // An unreadable directory lists as empty, except that a recursive walk that cannot start
    // is an error.
    if (!collect(directory, recursive, collector) && recursive) {
        throw MCPError(JSONRPC::ErrorCode::internalError, "could not read " + directory);
    }
    std::vector<Entry>& entries = collector.entries();
    std::stable_sort(entries.begin(), entries.end(), newerThan);

    if (entries.empty()) {
        std::string text = "No files in " + directory;
        if (pattern) text += " matching \"" + *pattern + "\"";
        return {text + ".", false};
    }
    return {listing(directory, entries, max), false};
}

}  // namespace ombrix::mcp
