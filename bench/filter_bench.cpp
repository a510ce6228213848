// Benchmarks of full filter passes of a view, each beside `rg -c` and `grep -c` with an equivalent
// pattern on the same warm file in the same run.
//
// Data: the synthetic log of bench_support (default 1 GiB, set by --size; --dir keeps it). Its
// level words are upper-case and appear only as levels, so the peers' patterns below count the
// same lines as our level detection; a differing count is noted.
//
// Cases (medians of --runs runs; from ox_view_set_filters until the view has published the pass,
// which spreads a file of 64 MiB or more over every hardware thread):
//   filter_level     the level mask ERROR and FATAL: every line's level is detected. A third of
//                    the lines stay, so the view's set holds millions of runs.
//   filter_pattern   the pattern "timeout" (views match patterns case-insensitively).
//   filter_both      both together: a line stays when its level and the pattern both do.
// Each case prints ours, the peer and ours / peer (below 1.0 we are faster).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/bridge/engine_bridge.h"

namespace {

using namespace ombrix::bench;

struct Case {
    const char* name;
    unsigned mask;
    const char* text;  // the view's pattern, or null
    std::vector<std::string> rg;
    std::vector<std::string> grep;
};

const Case kCases[] = {
    {"filter_level",
     0x30,
     nullptr,
     {"rg", "-c", "ERROR|FATAL"},
     {"grep", "-c", "-E", "ERROR|FATAL"}},
    {"filter_pattern",
     0x7f,
     "timeout",
     {"rg", "-c", "-i", "timeout"},
     {"grep", "-c", "-i", "timeout"}},
    {"filter_both",
     0x30,
     "timeout",
     {"rg", "-c", "(ERROR|FATAL).*(?i:timeout)"},
     {"grep", "-c", "-E", "(ERROR|FATAL).*[tT][iI][mM][eE][oO][uU][tT]"}},
};

// One full filter pass: from setting the filter until the view has published it.
double timePass(ox_view* view, const Case& c, uint64_t& rows) {
    const auto start = Clock::now();
    ox_view_set_filters(view, c.mask, c.text);
    while (ox_view_is_filtering(view)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double elapsed = seconds(Clock::now() - start);
    rows = ox_view_line_count(view);
    ox_view_set_filters(view, 0x7f, nullptr);
    return elapsed;
}

void printPeer(const char* name, double ours, const std::vector<double>& peer, const char* tool,
               uint64_t rows, uint64_t peerCount) {
    if (peer.empty()) {
        printRow(name, format("%.3f s", ours), std::string(tool) + " n/a", "-");
        return;
    }
    const double theirs = median(peer);
    printRow(name, format("%.3f s", ours), format("%.3f s ", theirs) + tool,
             format("%.2f", ours / theirs));
    if (peerCount != rows) {
        std::printf("  (counts differ: ours %llu, %s %llu)\n",
                    static_cast<unsigned long long>(rows), tool,
                    static_cast<unsigned long long>(peerCount));
    }
}

}  // namespace

int main(int argc, char** argv) {
    BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    warm(file.path());
    ox_source* src = ox_open(file.path().c_str());
    if (!src) return 1;
    while (!ox_index_complete(src)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ox_view* view = ox_view_create(src);
    std::printf("filter passes, hardware threads: %u\n\n", std::thread::hardware_concurrency());
    printRow("case", "ours", "peer", "ratio");
    const bool haveRg = havePeer("rg");
    const bool haveGrep = havePeer("grep");
    for (const Case& c : kCases) {
        uint64_t rows = 0, rgCount = 0, grepCount = 0;
        std::vector<double> ours, rg, grep;
        timePass(view, c, rows);  // settle threads and caches
        for (int run = 0; run < file.runs(); ++run) {
            ours.push_back(timePass(view, c, rows));
            std::vector<std::string> rgArgs = c.rg, grepArgs = c.grep;
            rgArgs.push_back(file.path());
            grepArgs.push_back(file.path());
            if (haveRg) {
                const auto [t, n] = runPeer(rgArgs);
                rg.push_back(t);
                rgCount = n;
            }
            if (haveGrep) {
                const auto [t, n] = runPeer(grepArgs);
                grep.push_back(t);
                grepCount = n;
            }
        }
        printPeer(c.name, median(ours), rg, "rg", rows, rgCount);
        printPeer("", median(ours), grep, "grep", rows, grepCount);
    }
    ox_view_destroy(view);
    ox_close(src);
    return 0;
}
