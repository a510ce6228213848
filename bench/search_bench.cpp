// Benchmarks of the search engine, each beside `rg -c` and `grep -c` with the same pattern on the
// same warm file in the same run.
//
// Data: the synthetic log of bench_support (default 1 GiB, set by --size; --dir keeps it).
//
// Cases (medians of --runs runs; SearchEngine::searchSync on an open local file source, which
// spreads a file of 64 MiB or more over every hardware thread):
//   rare_literal     a literal found on a handful of lines: the pure scanning speed.
//   common_literal   "user", on about a quarter of the lines: per-hit work and a result of
//                    millions of lines.
//   nocase_word      "TIMEOUT" case-insensitively (the log writes it in lower case): the folded
//                    literal path.
//   regex_class      [a-z]+\.java:1[0-9]{3}\) : character classes and repetition, no literal
//                    prefix for a fast skip (but a literal inside that every match holds).
//   regex_dense      [A-Z]{4,5} \[[a-z]{4,7}\] : no literal to look for at all, and a match on
//                    most lines, so the expression runs over every byte.
//   regex_s_literal  session [a-z]+ [0-9]+ : a literal every match holds, with an s in it (a
//                    letter that RE2 folds with a sign outside ASCII, the long s), so each
//                    block is also looked through for that sign.
// Each case prints ours, the peer and ours / peer (below 1.0 we are faster), and notes when our
// match count differs from rg's.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/file/local_file_source.h"
#include "engine/search/search_engine.h"

namespace {

using namespace ombrix::bench;

struct Case {
    const char* name;
    const char* pattern;
    bool regex;
    bool caseSensitive;
};

const Case kCases[] = {
    {"rare_literal", "order(payload.java:1999)", false, true},
    {"common_literal", "user", false, true},
    {"nocase_word", "TIMEOUT", false, false},
    {"regex_class", "[a-z]+\\.java:1[0-9]{3}\\)", true, true},
    {"regex_dense", "[A-Z]{4,5} \\[[a-z]{4,7}\\]", true, true},
    {"regex_s_literal", "session [a-z]+ [0-9]+", true, true},
};

std::vector<std::string> peerCommand(const char* tool, const Case& c, const std::string& path) {
    std::vector<std::string> argv{tool, "-c"};
    if (!c.caseSensitive) argv.push_back("-i");
    if (c.regex && std::string(tool) == "grep") argv.push_back("-E");
    if (!c.regex) argv.push_back("-F");
    argv.push_back("-e");
    argv.push_back(c.pattern);
    argv.push_back(path);
    return argv;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    ombrix::LocalFileSource source;
    if (!source.open(file.path())) {
        std::fprintf(stderr, "bench: cannot open %s\n", file.path().c_str());
        return 1;
    }
    std::printf("search, hardware threads: %u\n\n", std::thread::hardware_concurrency());
    printRow("case", "ours", "peer", "ratio");
    for (const Case& c : kCases) {
        ombrix::SearchEngine engine;
        engine.setPattern(c.pattern);
        engine.setUseRegex(c.regex);
        engine.setCaseSensitive(c.caseSensitive);
        std::vector<double> ours;
        for (int run = 0; run < file.runs(); ++run) {
            const auto start = Clock::now();
            engine.searchSync(&source);
            ours.push_back(seconds(Clock::now() - start));
        }
        const double oursMedian = median(ours);
        const uint64_t count = engine.matchCount();
        for (const char* tool : {"rg", "grep"}) {
            if (!havePeer(tool)) {
                printRow((std::string(c.name) + "/" + tool).c_str(), format("%.3f s", oursMedian),
                         "missing", "-");
                continue;
            }
            const std::vector<std::string> command = peerCommand(tool, c, file.path());
            runPeer(command);  // settle the binary
            std::vector<double> peer;
            uint64_t peerCount = 0;
            for (int run = 0; run < file.runs(); ++run) {
                const auto [elapsed, n] = runPeer(command);
                peer.push_back(elapsed);
                peerCount = n;
            }
            const double peerMedian = median(peer);
            printRow((std::string(c.name) + "/" + tool).c_str(), format("%.3f s", oursMedian),
                     format("%.3f s", peerMedian), format("%.2f", oursMedian / peerMedian));
            if (peerCount != count) {
                std::printf("  (match counts differ: ours %llu, %s %llu)\n",
                            static_cast<unsigned long long>(count), tool,
                            static_cast<unsigned long long>(peerCount));
            }
        }
    }
    return 0;
}
