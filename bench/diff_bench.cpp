// Benchmark of comparing two logs line by line, beside GNU diff comparing the same files in the
// same run and page-cache state.
//
// Data, made from fixed seeds in a private temporary folder (or the one --dir names, where it is
// kept between runs):
//   lines_1m    two logs of 1,000,000 lines (about 110 MB each) with 500 scattered edits
//   size_256m   two logs of 256 MiB each (about 2.4 M lines) with 500 scattered edits
//   repetitive  two logs of 1,000,000 lines made of 6 distinct lines with 200 scattered edits
// An edit rewrites a line, inserts a new one or drops one, a third of each.
//
// Rows per pair (medians of --runs runs, warm cache, each comparison in a fresh process):
//   time      the comparison: this program started again to run ox_diff_files_within (the
//             machine's budget, as the compare window and compare_logs hold it) and read the
//             counts, from its start until it exits, against `diff left right` with all its
//             output read. The ratio is ours / peer: below 1.0 we are faster.
//   peak      the peak resident memory of that process (getrusage of the child), against
//             diff's; below 1.0 we use less.
//   changed   lines changed on each side, left / right: ours the removed plus modified rows and
//             the added plus modified rows, diff's its '<' and '>' lines. "same" when equal.
//   estimate  ox_diff_estimated_memory_mb against our measured peak: the estimate the compare
//             window and compare_logs refuse by, as a ratio to what the comparison really took.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/bridge/engine_bridge.h"

namespace {

using ombrix::bench::ChildRun;
using ombrix::bench::format;
using ombrix::bench::median;
using ombrix::bench::printRow;
using ombrix::bench::runReadingOutput;

constexpr double kMB = 1e6;

struct Pair {
    const char* name;
    uint64_t lines;  // 0: as many as `bytes` hold
    uint64_t bytes;
    int edits;
    bool repetitive;
};

const Pair kPairs[] = {
    {"lines_1m", 1000000, 0, 500, false},
    {"size_256m", 0, 256ull << 20, 500, false},
    {"repetitive", 1000000, 0, 200, true},
};

// One log line of about 110 bytes, all different through the timestamp and the request id.
std::string logLine(std::mt19937_64& random, uint64_t i) {
    static const char* kLevels[] = {"DEBUG", "INFO", "INFO", "INFO", "WARN", "ERROR"};
    static const char* kParts[] = {"api.gateway", "auth.session", "cache.redis",
                                   "db.pool",     "queue.worker", "billing.invoice"};
    static const char* kWhat[] = {"request served",    "token refreshed", "cache miss",
                                  "connection reused", "job finished",    "retry scheduled"};
    char text[192];
    const uint64_t ms = 1700000000000ull + i * 37 + random() % 37;
    const int n = std::snprintf(
        text, sizeof text, "%llu.%03llu %-5s [%s] %s id=%016llx trace=%08llx user=%llu took=%llums",
        static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000),
        kLevels[random() % 6], kParts[random() % 6], kWhat[random() % 6],
        static_cast<unsigned long long>(random()),
        static_cast<unsigned long long>(random() % 0x100000000ull),
        static_cast<unsigned long long>(random() % 100000),
        static_cast<unsigned long long>(random() % 5000));
    return std::string(text, static_cast<size_t>(n));
}

std::string repetitiveLine(std::mt19937_64& random) {
    static const char* kLines[] = {"INFO heartbeat ok",     "DEBUG poll: queue empty",
                                   "INFO heartbeat ok",     "DEBUG poll: queue empty",
                                   "WARN tick took 1200ms", "INFO cache hit ratio 0.97",
                                   "DEBUG gc pause 3ms",    "INFO connection pool 8/32"};
    return kLines[random() % 8];
}

// Writes the left file and, line by line beside it, the right one with the pair's edits.
void writePair(const Pair& pair, const std::string& left, const std::string& right) {
    std::mt19937_64 random(pair.repetitive ? 7 : 42);
    std::mt19937_64 edits(99);
    // Edit positions over the expected line count, sorted.
    const uint64_t expectedLines = pair.lines ? pair.lines : pair.bytes / 110;
    std::vector<uint64_t> at;
    for (int e = 0; e < pair.edits; ++e) at.push_back(1 + edits() % (expectedLines - 2));
    std::sort(at.begin(), at.end());
    std::ofstream l(left, std::ios::binary | std::ios::trunc);
    std::ofstream r(right, std::ios::binary | std::ios::trunc);
    uint64_t written = 0;
    size_t next = 0;
    for (uint64_t i = 0; pair.lines ? i < pair.lines : written < pair.bytes; ++i) {
        std::string line = (pair.repetitive ? repetitiveLine(random) : logLine(random, i)) + "\n";
        if (!pair.lines && written + line.size() > pair.bytes) {
            line = std::string(pair.bytes - written - 1, 'x') + "\n";
        }
        l << line;
        written += line.size();
        bool dropped = false;
        for (; next < at.size() && at[next] == i; ++next) {
            switch (edits() % 3) {
                case 0:  // rewritten
                    line.insert(0, "edited ");
                    break;
                case 1:  // a new line before it
                    r << (pair.repetitive ? repetitiveLine(edits) : logLine(edits, i)) << "\n";
                    break;
                default:
                    dropped = true;
            }
        }
        if (!dropped) r << line;
    }
}

// Runs argv with its standard output read into `output`.
ChildRun runCollecting(const std::vector<std::string>& args, std::string& output) {
    return runReadingOutput(
        args, [&output](const char* bytes, size_t length) { output.append(bytes, length); });
}

// Runs GNU diff with its output only counted, line by line: lines that begin with '<' into
// leftLines and with '>' into rightLines.
ChildRun runCounting(const std::vector<std::string>& args, uint64_t& leftLines,
                     uint64_t& rightLines) {
    bool lineStart = true;
    return runReadingOutput(args, [&](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (lineStart && bytes[i] == '<') ++leftLines;
            if (lineStart && bytes[i] == '>') ++rightLines;
            lineStart = bytes[i] == '\n';
        }
    });
}

// The child's side of a measurement: compares as the compare window and compare_logs do, within
// the machine's budget, and prints the counts.
int compareAndPrint(const char* left, const char* right) {
    uint64_t needed = 0;
    ox_diff* d = ox_diff_files_within(left, right, ox_diff_memory_budget_mb(), &needed);
    if (!d && needed > 0) {
        std::fprintf(stderr, "bench: the comparison would need about %llu MiB, over the budget\n",
                     static_cast<unsigned long long>(needed));
    }
    if (!d) return 1;
    uint64_t added = 0, removed = 0, modified = 0;
    ox_diff_stats(d, &added, &removed, &modified);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(removed + modified),
                static_cast<unsigned long long>(added + modified));
    ox_diff_destroy(d);
    return 0;
}

std::string megabytes(uint64_t bytes) {
    return format("%.0f MB", static_cast<double>(bytes) / kMB);
}

std::string changed(uint64_t left, uint64_t right) {
    return std::to_string(left) + " / " + std::to_string(right);
}

void measure(const Pair& pair, const std::string& left, const std::string& right,
             const std::string& self, int runs, bool havePeer) {
    ombrix::bench::warm(left);
    ombrix::bench::warm(right);
    std::vector<double> ours, peer;
    std::vector<double> oursPeak, peerPeak;
    unsigned long long oursLeft = 0, oursRight = 0;
    uint64_t peerLeft = 0, peerRight = 0;
    for (int run = 0; run < runs; ++run) {
        std::string printed;
        const ChildRun our = runCollecting({self, "--compare", left, right}, printed);
        if (our.seconds < 0 ||
            std::sscanf(printed.c_str(), "%llu %llu", &oursLeft, &oursRight) != 2) {
            std::fprintf(stderr, "bench: the comparison of %s failed\n", pair.name);
            std::exit(1);
        }
        ours.push_back(our.seconds);
        oursPeak.push_back(static_cast<double>(our.peakBytes));
        peerLeft = peerRight = 0;
        if (!havePeer) continue;
        const ChildRun gnu = runCounting({"diff", left, right}, peerLeft, peerRight);
        if (gnu.seconds < 0) continue;
        peer.push_back(gnu.seconds);
        peerPeak.push_back(static_cast<double>(gnu.peakBytes));
    }
    const std::string name = pair.name;
    const double ourTime = median(ours), ourPeak = median(oursPeak);
    const uint64_t estimate = ox_diff_estimated_memory_mb(left.c_str(), right.c_str()) << 20;
    if (peer.empty()) {
        printRow((name + " time").c_str(), format("%.3f s", ourTime), "missing", "-");
        printRow((name + " peak").c_str(), megabytes(ourPeak), "missing", "-");
    } else {
        printRow((name + " time").c_str(), format("%.3f s", ourTime),
                 format("%.3f s", median(peer)), format("%.2f", ourTime / median(peer)));
        printRow((name + " peak").c_str(), megabytes(ourPeak), megabytes(median(peerPeak)),
                 format("%.2f", ourPeak / median(peerPeak)));
        printRow((name + " changed").c_str(), changed(oursLeft, oursRight),
                 changed(peerLeft, peerRight),
                 oursLeft == peerLeft && oursRight == peerRight ? "same" : "differ");
    }
    printRow((name + " estimate").c_str(), megabytes(estimate), megabytes(ourPeak) + " peak",
             format("%.2f", static_cast<double>(estimate) / ourPeak));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--compare")) return compareAndPrint(argv[2], argv[3]);
    int runs = 3;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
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
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const bool havePeer = ombrix::bench::havePeer("diff");
    std::printf("diff, hardware threads: %u%s\n\n", std::thread::hardware_concurrency(),
                havePeer ? "" : " (GNU diff missing: no peer figures)");
    printRow("case", "ours", "peer", "ratio");
    for (const Pair& pair : kPairs) {
        const std::string left = dir + "/diff-" + pair.name + "-left.log";
        const std::string right = dir + "/diff-" + pair.name + "-right.log";
        std::error_code missing;
        if (!std::filesystem::exists(left, missing) || !std::filesystem::exists(right, missing)) {
            writePair(pair, left, right);
        }
        measure(pair, left, right, self, runs, havePeer);
    }
    if (ownDir) std::filesystem::remove_all(dir);
    return 0;
}
