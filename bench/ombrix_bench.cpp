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
//   follow_250k_cpu CPU seconds the engine spends following a log that a writer thread appends to
//                   at 250,000 lines a second (250 lines a millisecond, lines from the start of the
//                   synthetic log) for two seconds: a watched source with an unfiltered view and a
//                   new-lines callback, as a document window has, until both count every line.
//                   The peer is `tail -F` following the same writes to /dev/null in the same run;
//                   its CPU seconds come from the kernel's accounting of the child. Every growth is
//                   checked against the text already indexed, which costs more than tail's read.
//   follow_look     CPU microseconds the engine spends on one look at a followed log of 1 MiB that
//                   grows by one line at a time, each line waited for before the next is written:
//                   a watched source with a view and a new-lines callback, as a document window
//                   has, so that every write is one look. This is the price of a log that is
//                   written slowly, where the checks of a look, not the reading of new text, are
//                   the cost. The peer is `tail -F` following the same writes, per write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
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

constexpr uint64_t kFollowLinesPerSecond = 250000;
constexpr uint64_t kFollowLinesPerTick = kFollowLinesPerSecond / 1000;  // a tick is 1 ms
constexpr uint64_t kFollowTicks = 2000;

// The first lines of the synthetic log and where each ends, for a writer to append.
struct LinesToWrite {
    std::string text;
    std::vector<size_t> ends;  // one past each line's LF
};

LinesToWrite linesToWrite(const std::string& path, uint64_t lines) {
    LinesToWrite out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (out.ends.size() < lines && std::getline(in, line)) {
        out.text += line;
        out.text += '\n';
        out.ends.push_back(out.text.size());
    }
    return out;
}

void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

struct FollowRun {
    double ours = 0;  // CPU seconds of the engine's threads
    double peer = -1;
    double linesPerSecond = 0;  // what the writer reached
    bool caughtUp = false;
};

// A log followed as a document window follows it (a watched source with an unfiltered view and a
// new-lines callback) and by `tail -F`; both watch it once this is made.
class FollowedLog {
  public:
    explicit FollowedLog(const std::string& path)
        : src_(ox_open(path.c_str())), view_(ox_view_create(src_)) {
        using namespace std::chrono_literals;
        ox_view_set_new_lines_callback(
            view_,
            [](void* user, uint64_t count) { *static_cast<std::atomic<uint64_t>*>(user) += count; },
            &announced_);
        while (!ox_index_complete(src_)) std::this_thread::sleep_for(1ms);
        ox_source_start_watching(src_);
        tail_ = std::make_unique<ombrix::bench::BackgroundPeer>(
            std::vector<std::string>{"tail", "-n", "0", "-F", path});
        std::this_thread::sleep_for(200ms);  // both watch the file before the first write
    }
    ~FollowedLog() {
        ox_view_set_new_lines_callback(view_, nullptr, nullptr);
        ox_source_quiesce(src_);
        ox_view_destroy(view_);
        ox_close(src_);
    }
    FollowedLog(const FollowedLog&) = delete;
    FollowedLog& operator=(const FollowedLog&) = delete;

    ox_source* source() const { return src_; }
    ox_view* view() const { return view_; }
    // Stops `tail -F` and returns the CPU seconds it used.
    double stopPeer() { return tail_->stop(); }

  private:
    ox_source* const src_;
    ox_view* const view_;
    std::atomic<uint64_t> announced_{0};
    std::unique_ptr<ombrix::bench::BackgroundPeer> tail_;
};

// Appends `lines` to an empty file at the pace of kFollowLinesPerSecond while the engine and
// `tail -F` follow it.
FollowRun follow(const std::string& path, const LinesToWrite& lines) {
    using namespace std::chrono_literals;
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    FollowRun run;
    FollowedLog followed(path);

    const uint64_t total = lines.ends.size();
    const double processBefore = ombrix::bench::processCpuSeconds();
    const double mainBefore = ombrix::bench::threadCpuSeconds();
    double writerCpu = 0;
    const auto start = Clock::now();
    std::thread writer([&] {
        const double before = ombrix::bench::threadCpuSeconds();
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        size_t from = 0;
        for (uint64_t tick = 1, written = 0; written < total; ++tick) {
            std::this_thread::sleep_until(start + tick * 1ms);
            const uint64_t due = std::min(total, tick * kFollowLinesPerTick);
            const size_t to = lines.ends[due - 1];
            writeAll(fd, lines.text.data() + from, to - from);
            from = to;
            written = due;
        }
        ::close(fd);
        writerCpu = ombrix::bench::threadCpuSeconds() - before;
    });
    writer.join();
    run.linesPerSecond = static_cast<double>(total) / seconds(Clock::now() - start);
    const auto deadline = Clock::now() + 30s;
    while (!(run.caughtUp = ox_line_count(followed.source()) == total &&
                            ox_view_line_count(followed.view()) == total) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const double mainCpu = ombrix::bench::threadCpuSeconds() - mainBefore;
    run.ours = ombrix::bench::processCpuSeconds() - processBefore - writerCpu - mainCpu;
    run.peer = followed.stopPeer();
    return run;
}

constexpr uint64_t kLookLogBytes = 1 << 20;
constexpr uint64_t kLooks = 4000;

// The last line of the log that follow_look starts from: the first lines of `lines` up to
// kLookLogBytes. None when `lines` do not reach that far, with kLooks more to append.
std::optional<size_t> lastLineBeforeLooks(const LinesToWrite& lines) {
    const size_t last = static_cast<size_t>(
        std::lower_bound(lines.ends.begin(), lines.ends.end(), kLookLogBytes) - lines.ends.begin());
    if (last + kLooks >= lines.ends.size()) return std::nullopt;
    return last;
}

// Appends one line at a time to the log lastLineBeforeLooks names and waits for the engine to
// count each before writing the next, while `tail -F` follows it too.
FollowRun followLineByLine(const std::string& path, const LinesToWrite& lines, size_t first) {
    using namespace std::chrono_literals;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(lines.text.data(), static_cast<std::streamsize>(lines.ends[first]));
    }
    FollowRun run;
    FollowedLog followed(path);

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const double processBefore = ombrix::bench::processCpuSeconds();
    const double mainBefore = ombrix::bench::threadCpuSeconds();
    run.caughtUp = true;
    for (size_t line = first + 1; line <= first + kLooks && run.caughtUp; ++line) {
        writeAll(fd, lines.text.data() + lines.ends[line - 1],
                 lines.ends[line] - lines.ends[line - 1]);
        const auto deadline = Clock::now() + 5s;
        while (ox_view_line_count(followed.view()) < line + 1 &&
               (run.caughtUp = Clock::now() < deadline)) {
            std::this_thread::sleep_for(20us);
        }
    }
    const double mainCpu = ombrix::bench::threadCpuSeconds() - mainBefore;
    run.ours = (ombrix::bench::processCpuSeconds() - processBefore - mainCpu) / kLooks;
    run.peer = followed.stopPeer() / kLooks;
    ::close(fd);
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

    if (!ombrix::bench::havePeer("tail")) {
        printRow("follow_250k_cpu", "-", "no tail", "-");
        return 0;
    }
    const LinesToWrite written = linesToWrite(path, kFollowLinesPerTick * kFollowTicks);
    const std::string followed = path + ".followed";
    std::vector<double> followOurs, followPeer;
    double slowest = 1e18;
    bool caughtUp = true;
    for (int run = 0; run < runs; ++run) {
        const FollowRun r = follow(followed, written);
        followOurs.push_back(r.ours);
        followPeer.push_back(r.peer);
        slowest = std::min(slowest, r.linesPerSecond);
        caughtUp = caughtUp && r.caughtUp;
    }
    const double followCpu = median(followOurs), tailCpu = median(followPeer);
    printRow("follow_250k_cpu", format("%.3f s", followCpu), format("%.3f s tail", tailCpu),
             format("%.2f", followCpu / tailCpu));
    if (slowest < 0.95 * kFollowLinesPerSecond) {
        std::printf("  (the writer reached only %.0f lines/s)\n", slowest);
    }
    if (!caughtUp) std::printf("  (the engine did not count every line within 30 s)\n");

    const std::optional<size_t> lookFrom = lastLineBeforeLooks(written);
    if (!lookFrom) {
        std::remove(followed.c_str());
        printRow("follow_look", "-", "log too short", "-");
        return 0;
    }
    std::vector<double> lookOurs, lookPeer;
    caughtUp = true;
    for (int run = 0; run < runs; ++run) {
        const FollowRun r = followLineByLine(followed, written, *lookFrom);
        lookOurs.push_back(r.ours * 1e6);
        lookPeer.push_back(r.peer * 1e6);
        caughtUp = caughtUp && r.caughtUp;
    }
    std::remove(followed.c_str());
    const double lookCpu = median(lookOurs), tailLookCpu = median(lookPeer);
    printRow("follow_look", format("%.1f us", lookCpu), format("%.1f us tail", tailLookCpu),
             format("%.2f", lookCpu / tailLookCpu));
    if (!caughtUp) std::printf("  (the engine did not count a line within 5 s)\n");

    return 0;
}
