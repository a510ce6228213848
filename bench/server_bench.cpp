// Benchmark of ombrix-mcp as an MCP client uses it, beside the rg commands that answer the same
// question on the same warm file in the same run.
//
// Data: the synthetic log of bench_support (default 1 GiB, set by --size; --dir keeps it).
//
// Case (medians of --runs runs):
//   search_rare   a fresh ombrix-mcp process is started, initialised and asked search_log for a
//                 literal found on a handful of lines, case-sensitively; the time runs from the
//                 start of the process until the whole answer has been read, so it holds the
//                 process start, the index build of the file, the search and the answer. The
//                 peer is `rg -n -m 100` (the first 100 matching lines with their numbers) plus
//                 `rg -c` (the true total), which together tell what the answer tells.
// Prints ours, the peer's sum and ours / peer (below 1.0 we are faster), and notes when the total
// in our answer differs from rg's count.
#include <cstdio>
#include <optional>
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

// One ombrix-mcp child speaking over a pair of pipes.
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
    }

    ~Server() {
        close(toServer_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        close(fromServer_);
    }

    bool started() const { return pid_ > 0; }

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

  private:
    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    std::string pending_;
};

json request(int id, const char* method, json params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Starts a server, runs one search_log call and returns its answer text with the elapsed time.
std::optional<std::pair<double, std::string>> searchOnce(const std::string& executable,
                                                         const std::string& path) {
    const auto start = Clock::now();
    Server server(executable);
    if (!server.started()) return std::nullopt;
    server.send(request(1, "initialize",
                        {{"protocolVersion", "2025-06-18"},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "server_bench"}, {"version", "1"}}}}));
    server.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    server.send(request(
        2, "tools/call",
        {{"name", "search_log"},
         {"arguments", {{"path", path}, {"pattern", kRareLiteral}, {"case_sensitive", true}}}}));
    while (std::optional<json> response = server.receive()) {
        if (!response->is_object() || response->value("id", 0) != 2) continue;
        const double elapsed = seconds(Clock::now() - start);
        const json& content = (*response)["result"]["content"];
        if (!content.is_array() || content.empty()) return std::nullopt;
        return std::make_pair(elapsed, content[0].value("text", std::string()));
    }
    return std::nullopt;
}

// The total an answer reports: "1,234 matching lines for ..." or "No matches for ...".
uint64_t reportedTotal(const std::string& text) {
    uint64_t total = 0;
    for (char c : text) {
        if (c == ',') continue;
        if (c < '0' || c > '9') break;
        total = total * 10 + static_cast<uint64_t>(c - '0');
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    std::printf("server, hardware threads: %u\n\n", std::thread::hardware_concurrency());
    printRow("case", "ours", "peer", "ratio");
    std::vector<double> ours;
    std::string answer;
    for (int run = 0; run < file.runs(); ++run) {
        auto result = searchOnce(OMBRIX_MCP_EXECUTABLE, file.path());
        if (!result) {
            std::fprintf(stderr, "bench: %s gave no answer\n", OMBRIX_MCP_EXECUTABLE);
            return 1;
        }
        ours.push_back(result->first);
        answer = result->second;
    }
    const double oursMedian = median(ours);
    if (!havePeer("rg")) {
        printRow("search_rare/rg", format("%.3f s", oursMedian), "missing", "-");
        return 0;
    }
    const std::vector<std::string> firstLines{"rg", "-n", "-m",         "100",
                                              "-F", "-e", kRareLiteral, file.path()};
    const std::vector<std::string> count{"rg", "-c", "-F", "-e", kRareLiteral, file.path()};
    runPeer(count);  // settle the binary
    std::vector<double> peer;
    uint64_t peerCount = 0;
    for (int run = 0; run < file.runs(); ++run) {
        const double listing = runPeer(firstLines).first;
        const auto [counting, n] = runPeer(count);
        peer.push_back(listing + counting);
        peerCount = n;
    }
    const double peerMedian = median(peer);
    printRow("search_rare/rg", format("%.3f s", oursMedian), format("%.3f s", peerMedian),
             format("%.2f", oursMedian / peerMedian));
    if (reportedTotal(answer) != peerCount) {
        std::printf("  (match counts differ: ours %llu, rg %llu)\n",
                    static_cast<unsigned long long>(reportedTotal(answer)),
                    static_cast<unsigned long long>(peerCount));
    }
    return 0;
}
