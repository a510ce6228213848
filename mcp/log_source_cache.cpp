#include "mcp/log_source_cache.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp/mcp_protocol.h"

namespace ombrix::mcp {

namespace {

std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string homeOf(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    int rc = user.empty()
                 ? getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found)
                 : getpwnam_r(user.c_str(), &entry, scratch.data(), scratch.size(), &found);
    return rc == 0 && found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

// "~" and "~/x" name the home directory, "~user/x" that user's; an unknown user leaves the path
// as it is.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    std::size_t slash = path.find('/');
    std::string home = homeOf(path.substr(1, slash == std::string::npos ? slash : slash - 1));
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string currentDirectory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? cwd.get() : "/";
}

std::string normaliseLexically(const std::string& absolute) {
    std::vector<std::string> kept;
    for (std::string& part : splitComponents(absolute)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out;
    for (const std::string& part : kept) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? resolved.get() : "";
}

// Resolves the links of the longest leading part of `absolute` that exists and appends the rest.
std::string resolveExistingPart(const std::string& absolute) {
    std::vector<std::string> parts = splitComponents(absolute);
    for (std::size_t keep = parts.size();; --keep) {
        std::string prefix;
        for (std::size_t i = 0; i < keep; ++i) prefix += "/" + parts[i];
        std::string resolved = realPath(prefix.empty() ? "/" : prefix);
        if (!resolved.empty() || keep == 0) {
            if (resolved.empty()) resolved.push_back('/');
            for (std::size_t i = keep; i < parts.size(); ++i) resolved += "/" + parts[i];
            return normaliseLexically(resolved);
        }
    }
}

// Reads one line through `get` (an ox_*_get_line call) into a buffer of 65,536 bytes and decodes
// it. The buffer is reused: the engine writes the bytes it reports, and a summary reads 200,000
// lines in a row.
template <typename Get>
std::string readLine(Get get, LineEncoding encoding) {
    constexpr std::size_t kBufferBytes = 65536;
    thread_local std::vector<char> buffer(kBufferBytes);
    std::int64_t length = get(buffer.data(), buffer.size());
    if (length < 0) return "";
    std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), kBufferBytes - 1);
    // A cut UTF-16 line would end in half a code unit, which is the cut's doing, not the file's.
    if (kept < static_cast<std::uint64_t>(length) && encoding != LineEncoding::utf8)
        kept &= ~std::size_t{1};
    return decodeLine(std::string_view(buffer.data(), kept), encoding);
}

}  // namespace

std::string canonicalPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       "refused a path that contains a NUL byte");
    }
    std::string absolute = expandTilde(path);
    if (absolute.empty() || absolute[0] != '/') {
        absolute = currentDirectory() + (absolute.empty() ? "" : "/" + absolute);
    }
    // A ".." that climbs out of a missing folder can land on a link that the first pass left
    // unresolved; resolving until nothing changes settles it.
    std::string canonical = resolveExistingPart(absolute);
    for (int round = 0; round < 8; ++round) {
        std::string again = resolveExistingPart(canonical);
        if (again == canonical) break;
        canonical = std::move(again);
    }
    return canonical;
}

OpenLog::OpenLog(std::string path, ox_source* source)
    : path_(std::move(path)),
      source_(source),
      encoding_(static_cast<LineEncoding>(ox_source_encoding(source))) {}

std::shared_ptr<OpenLog> OpenLog::open(const std::string& path) {
    ox_source* source = ox_open(path.c_str());
    if (source == nullptr) return nullptr;
    std::shared_ptr<OpenLog> log(new OpenLog(path, source));
    log->createViewAndSearch();
    return log;
}

void OpenLog::createViewAndSearch() {
    view_ = ox_view_create(source_);
    search_ = ox_search_create();
}

// The search and the view must go before the source they read.
OpenLog::~OpenLog() {
    ox_search_destroy(search_);
    ox_view_destroy(view_);
    ox_close(source_);
}

void OpenLog::waitForIndex(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ox_index_complete(source_) != 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            throw MCPError(
                JSONRPC::ErrorCode::internalError,
                "timed out indexing " + path_ + " after " + std::to_string(seconds) + "s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string OpenLog::lineText(std::uint64_t sourceLine) const {
    return readLine(
        [&](char* buffer, std::size_t length) {
            return ox_get_line(source_, sourceLine, buffer, length);
        },
        encoding_);
}

std::string OpenLog::viewLineText(std::uint64_t row) const {
    return readLine(
        [&](char* buffer, std::size_t length) {
            return ox_view_get_line(view_, row, buffer, length);
        },
        encoding_);
}

bool OpenLog::isStale() const {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) return true;
    return static_cast<std::uint64_t>(now.st_ino) != ox_source_file_id(source_) ||
           static_cast<std::uint64_t>(now.st_size) < ox_file_size(source_);
}

LogSourceCache::LogSourceCache(std::size_t capacity, const std::vector<std::string>& allowedRoots)
    : capacity_(capacity) {
    for (const std::string& root : allowedRoots) allowedRoots_.push_back(canonicalPath(root));
}

std::size_t LogSourceCache::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

std::shared_ptr<OpenLog> LogSourceCache::log(const std::string& path) {
    std::string canonical = resolveLogFile(path);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto hit = entries_.find(canonical); hit != entries_.end()) {
        // Reading a replaced or shrunk file through the old mapping would show lines that are
        // no longer there; such a log is opened afresh instead.
        if (!hit->second->isStale()) {
            hit->second->lastUsed_ = ++handOuts_;
            return hit->second;
        }
        entries_.erase(hit);
    }
    std::shared_ptr<OpenLog> log = OpenLog::open(canonical);
    if (!log) throw MCPError(JSONRPC::ErrorCode::internalError, "could not open " + canonical);
    log->waitForIndex(kIndexTimeout);
    log->lastUsed_ = ++handOuts_;
    entries_.emplace(canonical, log);
    evictIfNeeded();
    return log;
}

void LogSourceCache::evictIfNeeded() {
    while (entries_.size() > capacity_) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
            return a.second->lastUsed_ < b.second->lastUsed_;
        });
        entries_.erase(oldest);
    }
}

void LogSourceCache::checkAllowed(const std::string& canonical) const {
    if (allowedRoots_.empty()) return;
    for (const std::string& root : allowedRoots_) {
        std::string prefix = root.ends_with('/') ? root : root + "/";
        if (canonical == root || canonical.starts_with(prefix)) return;
    }
    throw MCPError(JSONRPC::ErrorCode::invalidParams,
                   canonical + " is outside the directories this server is allowed to read");
}

std::string LogSourceCache::resolve(const std::string& path) const {
    std::string canonical = canonicalPath(path);
    checkAllowed(canonical);
    return canonical;
}

std::string LogSourceCache::resolveLogFile(const std::string& path) const {
    std::string canonical = resolve(path);
    struct stat target {};
    if (::stat(canonical.c_str(), &target) != 0) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, "no such file: " + canonical);
    }
    if (S_ISDIR(target.st_mode)) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       canonical + " is a directory, not a log file");
    }
    // The canonical path of a file that exists holds no links; one that is still a link here
    // could not be resolved (like /dev/stdin over a pipe) and is never followed.
    struct stat self {};
    if (::lstat(canonical.c_str(), &self) != 0 || !S_ISREG(self.st_mode)) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams, canonical + " is not a regular file");
    }
    return canonical;
}

}  // namespace ombrix::mcp
