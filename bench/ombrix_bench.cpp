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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"

namespace {

using ombrix::bench::Clock;
using ombrix::bench::format;
using ombrix::bench::median;
using ombrix::bench::printRow;
using ombrix::bench::seconds;

// Runs `wc -l path` and returns (seconds, line count).
std::pair<double, uint64_t> runWc(const std::string& path) {
    return ombrix::bench::runPeer({"wc", "-l", path});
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

}  // namespace

int main(int argc, char** argv) {
    const ombrix::bench::BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    const std::string& path = file.path();
    const uint64_t size = file.size();
    const int runs = file.runs();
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

    return 0;
}
