// Benchmarks of opening and reading a large log, each beside a peer tool run on the same file in
// the same run and page-cache state.
//
// Data: a synthetic log made from a fixed seed in a private temporary folder (default 1 GiB, set
// by --size): ISO timestamps, all six level words and lines with none, JSON records, stack-trace
// lines, a few lines of several KiB, and some CR LF endings.
//
// Cases (medians of --runs runs, warm cache):
//   index_build     ox_open until ox_index_complete, against `wc -l` on the same file. The
//                   ratio is ours / peer: below 1.0 we are faster.
//   get_line_p50/99 ox_get_line of uniformly random lines of the indexed file. A random line walks
//                   up to 999 lines from its checkpoint, so this is the index's worst usual case.
//                   No peer tool reads a line by number without scanning.
//   index_heap      bytes the engine reserves for the line index, against the file size.
//   peak_anon       the process's peak anonymous memory (RssAnon) while indexing, against the
//                   file size: mapped file pages are not anonymous and do not count.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/line_index.h"
#include "engine/local_file_source.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes `size` bytes of log text, always the same for the same size.
void generateLog(const std::string& path, uint64_t size) {
    static const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    static const char* kWords[] = {"request", "user",  "cache", "retry",   "timeout", "session",
                                   "commit",  "order", "shard", "payload", "queue",   "token"};
    std::mt19937_64 random(42);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    chunk.reserve(8 << 20);
    uint64_t written = 0;
    uint64_t second = 1700000000;
    char line[256];
    while (written < size) {
        const uint64_t kind = random() % 1000;
        const char* eol = random() % 20 == 0 ? "\r\n" : "\n";
        second += random() % 3;
        const unsigned ms = static_cast<unsigned>(random() % 1000);
        int n;
        if (kind < 60) {  // JSON record
            n = snprintf(line, sizeof line,
                         "{\"ts\":%llu.%03u,\"level\":\"%s\",\"msg\":\"%s %s\",\"id\":%llu}%s",
                         static_cast<unsigned long long>(second), ms, kLevels[random() % 6],
                         kWords[random() % 12], kWords[random() % 12],
                         static_cast<unsigned long long>(random() % 1000000), eol);
        } else if (kind < 120) {  // stack trace line
            n = snprintf(line, sizeof line, "    at com.example.%s.%s(%s.java:%llu)%s",
                         kWords[random() % 12], kWords[random() % 12], kWords[random() % 12],
                         static_cast<unsigned long long>(random() % 2000), eol);
        } else if (kind < 200) {  // no level word
            n = snprintf(line, sizeof line, "%llu %s %s happened for %s%s",
                         static_cast<unsigned long long>(second), kWords[random() % 12],
                         kWords[random() % 12], kWords[random() % 12], eol);
        } else {
            n = snprintf(line, sizeof line,
                         "2024-01-15T10:%02llu:%02llu.%03uZ %-5s [%s] %s %s %llu%s",
                         static_cast<unsigned long long>((second / 60) % 60),
                         static_cast<unsigned long long>(second % 60), ms, kLevels[random() % 6],
                         kWords[random() % 12], kWords[random() % 12], kWords[random() % 12],
                         static_cast<unsigned long long>(random()), eol);
        }
        chunk.append(line, static_cast<size_t>(n));
        if (random() % 50000 == 0) {  // a line of several KiB
            chunk.append(2048 + random() % 8192, 'K');
            chunk += "\n";
        }
        if (chunk.size() >= (8u << 20) || written + chunk.size() >= size) {
            const size_t take = std::min<uint64_t>(chunk.size(), size - written);
            if (written + take == size) chunk[take - 1] = '\n';  // end on a whole line
            out.write(chunk.data(), static_cast<std::streamsize>(take));
            written += take;
            chunk.clear();
        }
    }
    out.flush();
}

// Reads the whole file once so that every case starts from a warm page cache.
void warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

// Runs `wc -l path` and returns (seconds, line count).
std::pair<double, uint64_t> runWc(const std::string& path) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {0, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    const int failed =
        posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ);
    close(pipeFds[1]);
    char text[256] = {};
    ssize_t got = 0;
    if (!failed) {
        for (ssize_t n; (n = read(pipeFds[0], text + got, sizeof text - 1 - got)) > 0;) got += n;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    const double elapsed = seconds(Clock::now() - start);
    close(pipeFds[0]);
    posix_spawn_file_actions_destroy(&actions);
    return {elapsed, std::strtoull(text, nullptr, 10)};
}

uint64_t rssAnonBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "RssAnon:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

struct IndexRun {
    double seconds = 0;
    uint64_t lines = 0;
    uint64_t peakAnon = 0;
    uint64_t indexHeap = 0;
};

IndexRun openAndIndex(const std::string& path) {
    IndexRun run;
    const auto start = Clock::now();
    ox_source* src = ox_open(path.c_str());
    if (!src) {
        std::fprintf(stderr, "bench: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    uint64_t polls = 0;
    while (!ox_index_complete(src)) {
        if (++polls % 64 == 0) run.peakAnon = std::max(run.peakAnon, rssAnonBytes());
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    run.seconds = seconds(Clock::now() - start);
    run.peakAnon = std::max(run.peakAnon, rssAnonBytes());
    run.lines = ox_line_count(src);
    run.indexHeap = src->file->index()->memoryUsage();
    ox_close(src);
    return run;
}

void printRow(const char* name, const std::string& ours, const std::string& peer,
              const std::string& ratio) {
    std::printf("%-16s %14s %14s %10s\n", name, ours.c_str(), peer.c_str(), ratio.c_str());
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 1ull << 30;
    int runs = 5;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size")) size = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    bool ownDir = false;
    if (dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrix-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
        ownDir = true;
    }
    const std::string path = dir + "/synthetic.log";
    std::error_code noFile;
    if (std::filesystem::file_size(path, noFile) != size) {
        std::printf("generating %llu bytes in %s\n", static_cast<unsigned long long>(size),
                    path.c_str());
        generateLog(path, size);
    }
    warm(path);
    std::printf("hardware threads: %u\n\n", std::thread::hardware_concurrency());
    printRow("case", "ours", "peer", "ratio");

    std::vector<double> ours, peer;
    IndexRun last;
    uint64_t wcCount = 0;
    runWc(path);  // settle the cache and the binary
    for (int run = 0; run < runs; ++run) {
        const auto [wcSeconds, count] = runWc(path);
        peer.push_back(wcSeconds);
        wcCount = count;
        last = openAndIndex(path);
        ours.push_back(last.seconds);
    }
    const double build = median(ours), wc = median(peer);
    printRow("index_build", format("%.3f s", build), format("%.3f s wc", wc),
             format("%.2f", build / wc));
    if (last.lines != wcCount) {
        std::printf("  (line counts differ: ours %llu, wc -l %llu)\n",
                    static_cast<unsigned long long>(last.lines),
                    static_cast<unsigned long long>(wcCount));
    }

    ox_source* src = ox_open(path.c_str());
    while (!ox_index_complete(src)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t lines = ox_line_count(src);
    std::mt19937_64 random(7);
    std::vector<char> buffer(1 << 20);
    std::vector<double> micros;
    const int samples = 200000;
    micros.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const uint64_t line = random() % lines;
        const auto start = Clock::now();
        ox_get_line(src, line, buffer.data(), buffer.size());
        micros.push_back(seconds(Clock::now() - start) * 1e6);
    }
    ox_close(src);
    std::sort(micros.begin(), micros.end());
    printRow("get_line_p50", format("%.2f us", micros[micros.size() / 2]), "-", "-");
    printRow("get_line_p99", format("%.2f us", micros[micros.size() * 99 / 100]), "-", "-");

    const double gib = static_cast<double>(size) / (1ull << 30);
    printRow("index_heap", format("%.1f KiB", last.indexHeap / 1024.0),
             format("%.2f GiB file", gib), format("%.0f KiB/GiB", last.indexHeap / 1024.0 / gib));
    printRow("peak_anon", format("%.1f MiB", last.peakAnon / 1048576.0),
             format("%.2f GiB file", gib), format("%.1f MiB/GiB", last.peakAnon / 1048576.0 / gib));

    if (ownDir) std::filesystem::remove_all(dir);
    return 0;
}
