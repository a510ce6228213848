#include "mcp/log_source_cache.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "mcp/mcp_protocol.h"

namespace ombrix::mcp {

namespace {

// Copies one line's bytes through `get` (an ox_*_get_line call) into `buffer`, of
// OpenLog::kLineBytes + 1 bytes, and returns how many of them are the first `maxBytes` (up to
// OpenLog::kLineBytes) of the line; none when there is no such line.
template <typename Get>
std::size_t readLine(char* buffer, Get get, LineEncoding encoding, std::size_t maxBytes) {
    maxBytes = std::min(maxBytes, OpenLog::kLineBytes);
    // The engine ends what it copies with a NUL byte, within the length it is given.
    const std::int64_t length = get(buffer, maxBytes + 1);
    if (length < 0) return 0;
    std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), maxBytes);
    // A cut UTF-16 line would end in half a code unit, which is the cut's doing, not the file's.
    if (kept < static_cast<std::uint64_t>(length) && encoding != LineEncoding::utf8)
        kept &= ~std::size_t{1};
    return kept;
}

// Reads at most `maxBytes` of one line as readLine does and appends them, decoded, to `out`. The
// buffer is reused: the engine writes the bytes it reports, and listings read many lines in a
// row.
template <typename Get>
void appendLine(std::string& out, Get get, LineEncoding encoding, std::size_t maxBytes) {
    thread_local std::vector<char> buffer(OpenLog::kLineBytes + 1);
    const std::size_t kept = readLine(buffer.data(), get, encoding, maxBytes);
    appendDecodedLine(out, std::string_view(buffer.data(), kept), encoding);
}

}  // namespace

OpenLog::OpenLog(OpenedFile file, ox_source* source)
    : file_(std::move(file)),
      source_(source),
      encoding_(static_cast<LineEncoding>(ox_source_encoding(source))),
      snapshot_(file_.fd(), file_.status()) {}

std::shared_ptr<OpenLog> OpenLog::open(OpenedFile file) {
    ox_source* source = ox_open(file.descriptorPath().c_str());
    if (source == nullptr) return nullptr;
    // The descriptor's name reaches the checked file itself; its inode proves it did.
    if (ox_source_file_id(source) != static_cast<std::uint64_t>(file.status().st_ino)) {
        ox_close(source);
        return nullptr;
    }
    return std::shared_ptr<OpenLog>(new OpenLog(std::move(file), source));
}

OpenLog::~OpenLog() {
    ox_close(source_);
}

void OpenLog::waitForIndex(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ox_index_complete(source_) != 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            throw MCPError(
                JSONRPC::ErrorCode::internalError,
                "timed out indexing " + echoed(path()) + " after " + std::to_string(seconds) + "s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string OpenLog::lineText(std::uint64_t sourceLine, std::size_t maxBytes) const {
    std::string text;
    appendLineText(sourceLine, text, maxBytes);
    return text;
}

void OpenLog::appendLineText(std::uint64_t sourceLine, std::string& out,
                             std::size_t maxBytes) const {
    appendLine(
        out,
        [&](char* buffer, std::size_t length) {
            return ox_get_line(source_, sourceLine, buffer, length);
        },
        encoding_, maxBytes);
}

std::size_t OpenLog::readLineBytes(std::uint64_t sourceLine, char* buffer) const {
    return readLine(
        buffer,
        [&](char* to, std::size_t length) { return ox_get_line(source_, sourceLine, to, length); },
        encoding_, kLineBytes);
}

std::string OpenLog::rowText(ox_view* view, std::uint64_t row) const {
    std::string text;
    appendLine(
        text,
        [&](char* buffer, std::size_t length) {
            return ox_view_get_line(view, row, buffer, length);
        },
        encoding_, kLineBytes);
    return text;
}

bool OpenLog::catchUpWith(const OpenedFile& file) {
    switch (snapshot_.compare(file.fd(), file.status())) {
        case FileSnapshot::Change::none:
            return true;
        case FileSnapshot::Change::other:
            return false;
        case FileSnapshot::Change::appended:
            break;
    }
    const std::uint64_t generation = ox_source_generation(source_);
    ox_source_poll(source_);
    // A source that found the file shrunk instead, or that did not reach the new end, is not
    // to be trusted; opening afresh is.
    if (ox_source_generation(source_) != generation || ox_index_complete(source_) != 1 ||
        ox_file_size(source_) < static_cast<std::uint64_t>(file.status().st_size)) {
        return false;
    }
    snapshot_ = FileSnapshot(file.fd(), file.status());
    return true;
}

LogSourceCache::LogSourceCache(std::size_t capacity, const std::vector<std::string>& allowedRoots)
    : capacity_(capacity), folders_(allowedRoots) {}

std::size_t LogSourceCache::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

std::shared_ptr<OpenLog> LogSourceCache::log(const std::string& path) {
    OpenedFile file = folders_.openFile(path);
    const std::string key = file.path();
    std::lock_guard<std::mutex> guard(lock_);
    if (auto hit = entries_.find(key); hit != entries_.end()) {
        if (hit->second->catchUpWith(file)) {
            hit->second->lastUsed_ = ++handOuts_;
            return hit->second;
        }
        entries_.erase(hit);
    }
    std::shared_ptr<OpenLog> log = OpenLog::open(std::move(file));
    if (!log) throw cannotOpen(key);
    log->waitForIndex(kIndexTimeout);
    log->lastUsed_ = ++handOuts_;
    entries_.emplace(key, log);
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

std::string LogSourceCache::resolve(const std::string& path) const {
    return folders_.resolve(path);
}

std::string LogSourceCache::resolveLogFile(const std::string& path) const {
    return folders_.openFile(path).path();
}

}  // namespace ombrix::mcp
