// Benchmark of ombrix-mcp as an MCP client uses it, beside the commands that answer the same
// question on the same warm file in the same run.
//
// Data: the synthetic log of bench_support (default 1 GiB, set by --size; --dir keeps it), and
// beside it two logs of error lines, each made once from a fixed seed: 200,000 lines of 4 KiB
// (800 MB), and 8,000 long lines of 60 KiB (480 MB). A line is a timestamp, "ERROR", one of 24
// messages with their numbers and identifiers, and key=value pairs up to the line's length; the
// numbers have from 1 to 12 digits, as counts, sizes and durations do, so that where a number
// ends moves the rest of the line. Then three logs of 1,200 error lines of about 63 KB that are
// not ASCII past their message (76 MB each): CJK text ("日本語" 7,000 times), accented letters
// written with a combining mark (e and U+0301, 21,000 times), and 63,000 bytes 0xFF, which are
// not UTF-8 and are read as U+FFFD each.
//
// Cases (medians of --runs runs):
//   search_rare      a fresh ombrix-mcp process is started, initialised and asked search_log for
//                    a literal found on a handful of lines, case-sensitively; the time runs from
//                    the start of the process until the whole answer has been read, so it holds
//                    the process start, the index build of the file, the search and the answer.
//                    The peer is `rg -n -m 100` (the first 100 matching lines with their numbers)
//                    plus `rg -c` (the true total), which together tell what the answer tells.
//   search_cached    the same question asked again of a server that holds the file: the search
//                    and the check that the file is still what was indexed. Same peer.
//   filter_error     filter_log for the levels error and fatal of the held file. The peer is
//                    `rg -n -m 100 "ERROR|FATAL"` plus `rg -c "ERROR|FATAL"`: the level words of
//                    the synthetic log appear only as levels, so both count the same lines.
//   tail_append      tail_log for the last 100 lines of the held file right after 1 MiB of lines
//                    was appended to it, so the answer includes indexing what was appended; the
//                    file is cut back to its size afterwards. The peer is `tail -n 100`.
//   summarize_errors a fresh server started and asked summarize_log for the log of 4 KiB error
//                    lines: process start, index build, and the level and shape count of all its
//                    lines. The peer is `rg -c ERROR` on that file.
//   summarize_long   the same for the log of 60 KiB error lines.
//   summarize_cjk, summarize_marks, summarize_bytes
//                    the same for each log of long lines that are not ASCII.
//   idle_search      the resident memory of a server that holds the file, once a search matching
//                    nearly every line (millions of lines) has answered. The peer is the same
//                    server's resident memory before that call, with the file already indexed:
//                    what a cached log costs between calls beyond its index.
//   idle_filter      the same once a filter for the levels error and fatal has answered as well.
// Prints ours, the peer and ours / peer (below 1.0 we are faster, or for memory smaller), and
// notes when a count in our answer differs from rg's.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"

extern char** environ;

namespace {

using namespace ombrix::bench;
using nlohmann::json;

constexpr const char* kRareLiteral = "order(payload.java:1999)";
constexpr const char* kErrorOrFatal = "ERROR|FATAL";
// In the timestamp of nearly every line of the synthetic log.
constexpr const char* kBroadLiteral = "2024-01-";
// The two logs of error lines: name, number of lines, bytes of a line with its line feed.
struct ErrorLog {
    const char* name;
    uint64_t lines;
    uint64_t lineBytes;
};
constexpr ErrorLog kErrorLog = {"errors-4k.log", 200000, 4096};
constexpr ErrorLog kLongLineLog = {"errors-60k.log", 8000, 61440};
// A log of long error lines that are not ASCII: name, and the text after each line's message.
struct LongTextLog {
    const char* name;
    const char* piece;  // repeated to make the text
    int repeats;
};
constexpr uint64_t kLongTextLines = 1200;
const LongTextLog kLongTextLogs[] = {
    {"errors-cjk.log", "\u65e5\u672c\u8a9e", 7000},
    {"errors-marks.log", "e\u0301", 21000},
    {"errors-bytes.log", "\xff", 63000},
};
constexpr uint64_t kAppendBytes = 1 << 20;

// One ombrix-mcp child speaking over a pair of pipes, initialised.
class Server {
  public:
    explicit Server(const std::string& executable) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(executable.c_str()), nullptr};
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toServer_ = in[1];
        fromServer_ = out[0];
        send(request("initialize", {{"protocolVersion", "2025-06-18"},
                                    {"capabilities", json::object()},
                                    {"clientInfo", {{"name", "server_bench"}, {"version", "1"}}}}));
        send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }

    ~Server() {
        close(toServer_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        close(fromServer_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Calls a tool and returns its answer's text, or nothing when the server gave none.
    std::optional<std::string> call(const char* tool, json arguments) {
        const int id = nextId_;
        if (!send(request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}}))) {
            return std::nullopt;
        }
        while (std::optional<json> response = receive()) {
            if (!response->is_object() || response->value("id", 0) != id) continue;
            const json& content = (*response)["result"]["content"];
            if (!content.is_array() || content.empty()) return std::nullopt;
            return content[0].value("text", std::string());
        }
        return std::nullopt;
    }

  private:
    json request(const char* method, json params) {
        return {{"jsonrpc", "2.0"}, {"id", nextId_++}, {"method", method}, {"params", params}};
    }

    bool send(const json& message) {
        std::string line = message.dump() + "\n";
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = write(toServer_, line.data() + done, line.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next response line, or nothing when the server's output ended.
    std::optional<json> receive() {
        for (;;) {
            if (std::size_t feed = pending_.find('\n'); feed != std::string::npos) {
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return json::parse(line, nullptr, false);
            }
            char chunk[65536];
            ssize_t n = read(fromServer_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    int nextId_ = 1;
    std::string pending_;
};

// The first number an answer gives, its total: "1,234 matching lines for ..." or "No matches".
uint64_t reportedTotal(const std::string& text) {
    uint64_t total = 0;
    for (char c : text) {
        if (c == ',') continue;
        if (c < '0' || c > '9') break;
        total = total * 10 + static_cast<uint64_t>(c - '0');
    }
    return total;
}

// The count in the "Levels:" rows of a summary for `level` ("  error   200,000").
uint64_t levelCount(const std::string& text, const std::string& level) {
    std::string row = "\n  " + level;
    row.resize(row.size() + 8 - level.size(), ' ');
    std::size_t at = text.find(row);
    return at == std::string::npos ? 0 : reportedTotal(text.substr(at + row.size()));
}

// A number of 1 to 12 digits.
unsigned long long anyWidth(std::mt19937_64& random) {
    unsigned long long bound = 10;
    for (uint64_t digits = random() % 12; digits > 0; --digits) bound *= 10;
    return random() % bound;
}

void generateErrorLog(const std::string& path, const ErrorLog& log) {
    static const char* kComponents[] = {"api", "db", "cache", "auth", "queue", "billing"};
    static const char* kMessages[] = {"request %016llx failed after %llums",
                                      "connection to shard %llu lost after %llu retries",
                                      "timeout reading %llu bytes from %016llx",
                                      "user %llu denied access to order %llu",
                                      "checksum mismatch in block %llu of %016llx",
                                      "queue %llu rejected message %llu"};
    static const char* kKeys[] = {"trace", "span", "host", "port", "pid", "attempt", "region"};
    std::mt19937_64 random(7);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    char piece[256];
    for (uint64_t i = 0; i < log.lines; ++i) {
        std::string line;
        int n = std::snprintf(
            piece, sizeof piece, "2025-03-01T12:%02llu:%02llu.%03lluZ ERROR [%s] ",
            static_cast<unsigned long long>(i / 60 % 60), static_cast<unsigned long long>(i % 60),
            static_cast<unsigned long long>(random() % 1000), kComponents[i % 6]);
        line.append(piece, static_cast<std::size_t>(n));
        const unsigned long long first = anyWidth(random);
        n = std::snprintf(piece, sizeof piece, kMessages[(i / 6) % 4 + (i % 3)], first,
                          anyWidth(random));
        line.append(piece, static_cast<std::size_t>(n));
        for (int k = 0; line.size() < log.lineBytes - 1; k = (k + 1) % 7) {
            n = std::snprintf(piece, sizeof piece, " %s=%llu", kKeys[k], anyWidth(random));
            line.append(piece, static_cast<std::size_t>(n));
        }
        line.resize(log.lineBytes - 1);
        chunk += line + "\n";
        if (chunk.size() >= (8u << 20)) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Line i of a log of long lines that are not ASCII: every line is as long as every other.
std::string longTextLine(const LongTextLog& log, uint64_t i) {
    char head[128];
    const int n = std::snprintf(
        head, sizeof head, "2025-03-01T12:%02llu:%02llu.000Z ERROR [api] request %06llu failed: ",
        static_cast<unsigned long long>(i / 60 % 60), static_cast<unsigned long long>(i % 60),
        static_cast<unsigned long long>(i));
    std::string line(head, static_cast<std::size_t>(n));
    for (int k = 0; k < log.repeats; ++k) line += log.piece;
    return line + "\n";
}

void generateLongTextLog(const std::string& path, const LongTextLog& log) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t i = 0; i < kLongTextLines; ++i) out << longTextLine(log, i);
}

// `rg -n -m 100` plus `rg -c` for a pattern, as one peer figure; the count of the last run.
std::pair<double, uint64_t> rgListAndCount(const std::vector<std::string>& flags,
                                           const std::string& pattern, const std::string& path) {
    std::vector<std::string> list{"rg", "-n", "-m", "100"};
    std::vector<std::string> count{"rg", "-c"};
    for (const std::string& flag : flags) {
        list.push_back(flag);
        count.push_back(flag);
    }
    for (auto* argv : {&list, &count}) {
        argv->insert(argv->end(), {"-e", pattern, path});
    }
    const double listing = runPeer(list).first;
    const auto [counting, n] = runPeer(count);
    return {listing + counting, n};
}

// Prints one case: the medians of ours and the peer's, and notes counts that differ.
void report(const char* name, const std::vector<double>& ours, const std::vector<double>& peer,
            uint64_t ourCount, uint64_t peerCount) {
    const double a = median(ours), b = median(peer);
    printRow(name, format("%.3f s", a), format("%.3f s", b), format("%.2f", a / b));
    if (ourCount != peerCount) {
        std::printf("  (counts differ: ours %llu, peer %llu)\n",
                    static_cast<unsigned long long>(ourCount),
                    static_cast<unsigned long long>(peerCount));
    }
}

template <typename Body>
double timed(Body body) {
    const auto start = Clock::now();
    body();
    return seconds(Clock::now() - start);
}

json rareSearch(const std::string& path) {
    return {{"path", path}, {"pattern", kRareLiteral}, {"case_sensitive", true}};
}

bool searches(const BenchFile& file) {
    std::vector<double> fresh, cached, peer;
    std::string answer;
    for (int run = 0; run < file.runs(); ++run) {
        std::optional<std::string> text;
        fresh.push_back(timed([&] {
            Server server(OMBRIX_MCP_EXECUTABLE);
            if (server.started()) text = server.call("search_log", rareSearch(file.path()));
        }));
        if (!text) return false;
        answer = *text;
    }
    Server server(OMBRIX_MCP_EXECUTABLE);
    if (!server.call("search_log", rareSearch(file.path()))) return false;
    for (int run = 0; run < file.runs(); ++run) {
        cached.push_back(timed([&] { server.call("search_log", rareSearch(file.path())); }));
    }
    uint64_t count = 0;
    for (int run = 0; run < file.runs(); ++run) {
        const auto [seconds, n] = rgListAndCount({"-F"}, kRareLiteral, file.path());
        peer.push_back(seconds);
        count = n;
    }
    report("search_rare/rg", fresh, peer, reportedTotal(answer), count);
    report("search_cached/rg", cached, peer, reportedTotal(answer), count);
    return true;
}

bool filterErrors(const BenchFile& file) {
    Server server(OMBRIX_MCP_EXECUTABLE);
    const json arguments = {{"path", file.path()}, {"levels", {"error", "fatal"}}};
    std::optional<std::string> answer = server.call("filter_log", arguments);
    if (!answer) return false;
    std::vector<double> ours, peer;
    for (int run = 0; run < file.runs(); ++run) {
        ours.push_back(timed([&] { answer = server.call("filter_log", arguments); }));
    }
    uint64_t count = 0;
    for (int run = 0; run < file.runs(); ++run) {
        const auto [seconds, n] = rgListAndCount({}, kErrorOrFatal, file.path());
        peer.push_back(seconds);
        count = n;
    }
    report("filter_error/rg", ours, peer, answer ? reportedTotal(*answer) : 0, count);
    return true;
}

// 1 MiB of lines in the synthetic log's style.
std::string appendedLines(int run) {
    std::string bytes;
    for (int i = 0; bytes.size() < kAppendBytes; ++i) {
        bytes += "2024-01-15T11:00:00.000Z INFO  [append] run " + std::to_string(run) + " line " +
                 std::to_string(i) + "\n";
    }
    return bytes;
}

bool tailAfterAppend(const BenchFile& file) {
    Server server(OMBRIX_MCP_EXECUTABLE);
    const json arguments = {{"path", file.path()}, {"count", 100}};
    if (!server.call("tail_log", arguments)) return false;
    const uint64_t size = std::filesystem::file_size(file.path());
    std::vector<double> ours, peer;
    bool sawAppended = true;
    for (int run = 0; run < file.runs(); ++run) {
        std::ofstream(file.path(), std::ios::binary | std::ios::app) << appendedLines(run);
        std::optional<std::string> answer;
        ours.push_back(timed([&] { answer = server.call("tail_log", arguments); }));
        sawAppended = sawAppended && answer &&
                      answer->find("run " + std::to_string(run) + " line") != std::string::npos;
        peer.push_back(runPeer({"tail", "-n", "100", file.path()}).first);
    }
    std::filesystem::resize_file(file.path(), size);
    report("tail_append/tail", ours, peer, 0, 0);
    if (!sawAppended) std::printf("  (an answer missed the appended lines)\n");
    return true;
}

// A fresh server's summary of the log `logName` beside `file`, made by `generate` when it is not
// there with `bytes` bytes yet.
template <typename Generate>
bool summarize(const char* name, const BenchFile& file, const char* logName, uint64_t bytes,
               Generate generate) {
    const std::string path = std::filesystem::path(file.path()).parent_path() / logName;
    std::error_code noFile;
    if (std::filesystem::file_size(path, noFile) != bytes) {
        std::printf("generating %s\n", path.c_str());
        generate(path);
    }
    warm(path);
    std::vector<double> ours, peer;
    std::string answer;
    for (int run = 0; run < file.runs(); ++run) {
        std::optional<std::string> text;
        ours.push_back(timed([&] {
            Server server(OMBRIX_MCP_EXECUTABLE);
            if (server.started()) text = server.call("summarize_log", {{"path", path}});
        }));
        if (!text) return false;
        answer = *text;
    }
    uint64_t count = 0;
    for (int run = 0; run < file.runs(); ++run) {
        const auto [seconds, n] = runPeer({"rg", "-c", "ERROR", path});
        peer.push_back(seconds);
        count = n;
    }
    report(name, ours, peer, levelCount(answer, "error"), count);
    return true;
}

bool summarize(const char* name, const BenchFile& file, const ErrorLog& log) {
    return summarize(name, file, log.name, log.lines * log.lineBytes,
                     [&](const std::string& path) { generateErrorLog(path, log); });
}

bool summarize(const char* name, const BenchFile& file, const LongTextLog& log) {
    return summarize(name, file, log.name, kLongTextLines * longTextLine(log, 0).size(),
                     [&](const std::string& path) { generateLongTextLog(path, log); });
}

bool summarizeErrors(const BenchFile& file) {
    return summarize("summarize_errors/rg", file, kErrorLog) &&
           summarize("summarize_long/rg", file, kLongLineLog) &&
           summarize("summarize_cjk/rg", file, kLongTextLogs[0]) &&
           summarize("summarize_marks/rg", file, kLongTextLogs[1]) &&
           summarize("summarize_bytes/rg", file, kLongTextLogs[2]);
}

// The resident memory of process `pid` in bytes, 0 when it cannot be read.
uint64_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

void reportMemory(const char* name, uint64_t ours, uint64_t baseline) {
    constexpr double kMB = 1 << 20;
    printRow(name, format("%.1f MB", static_cast<double>(ours) / kMB),
             format("%.1f MB", static_cast<double>(baseline) / kMB),
             format("%.2f", static_cast<double>(ours) / static_cast<double>(baseline)));
}

bool idleMemory(const BenchFile& file) {
    Server server(OMBRIX_MCP_EXECUTABLE);
    if (!server.call("tail_log", {{"path", file.path()}, {"count", 1}})) return false;
    const uint64_t baseline = residentBytes(server.pid());
    if (!server.call("search_log", {{"path", file.path()}, {"pattern", kBroadLiteral}})) {
        return false;
    }
    reportMemory("idle_search/before", residentBytes(server.pid()), baseline);
    if (!server.call("filter_log", {{"path", file.path()}, {"levels", {"error", "fatal"}}})) {
        return false;
    }
    reportMemory("idle_filter/before", residentBytes(server.pid()), baseline);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    std::printf("server, hardware threads: %u\n\n", std::thread::hardware_concurrency());
    printRow("case", "ours", "peer", "ratio");
    if (!havePeer("rg") || !havePeer("tail")) {
        std::printf("rg or tail missing: no server figures\n");
        return 0;
    }
    runPeer({"rg", "-c", "-F", "-e", kRareLiteral, file.path()});  // settle the binary
    for (bool (*section)(const BenchFile&) :
         {&searches, &filterErrors, &tailAfterAppend, &summarizeErrors, &idleMemory}) {
        if (!section(file)) {
            std::fprintf(stderr, "bench: %s gave no answer\n", OMBRIX_MCP_EXECUTABLE);
            return 1;
        }
    }
    return 0;
}
