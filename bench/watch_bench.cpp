// Benchmarks of following many quiet logs while another program fills and empties the folder they
// all lie under, each beside `inotifywait` watching the same folders in the same run.
//
// Data: --logs counts (default 100 and 5,000) of one-line logs at <dir>/churn/x/a/b/<i>/x.log,
// made here and removed after each run. A thread of this process (its CPU is not counted) creates
// and deletes 5,000 files a second in x for --seconds (default 10). The logs are followed as
// document windows follow them: a watched source with a view and a new-lines callback each.
// The peer is `inotifywait -m -r` on x for the same kinds of events the engine asks for, its
// output read by a thread of ours (not counted either). Each log takes two inotify watches of ours
// (its folder and itself) and one of the peer's: 5,000 logs need about 15,000 of the user's
// fs.inotify.max_user_watches, printed first.
//
// Cases, per number of logs (medians of --runs runs):
//   churn_cpu_<n>    CPU seconds the engine spends from the churn's start until it has shown a
//                    line appended when the churn ended (every event before it routed), against
//                    inotifywait's CPU over the same time (the kernel's accounting).
//   churn_wake_<n>   how often the engine's watch thread went to sleep and was woken over that
//                    time (its voluntary context switches), against inotifywait's.
//   churn_append_<n> the slowest of the lines appended to one of the logs every 0.5 s during the
//                    churn: from the write until the view announces it, against the time until
//                    inotifywait prints the write.
//   churn_drain_<n>  from the churn's end until a line appended then is announced: how long the
//                    engine goes on working through events queued during the churn.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/bridge/engine_bridge.h"

extern char** environ;

namespace {

using ombrix::bench::Clock;
using ombrix::bench::format;
using ombrix::bench::median;
using ombrix::bench::printRow;
using ombrix::bench::seconds;
using namespace std::chrono_literals;

constexpr int kChurnPerMillisecond = 5;  // 5,000 files created and deleted a second
constexpr auto kAppendEvery = 500ms;
constexpr auto kLongestWait = 60s;

struct Options {
    std::string dir;
    int runs = 3;
    int seconds = 10;
    std::vector<int> logs{100, 5000};
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--dir") options.dir = value;
        if (key == "--runs") options.runs = std::max(1, std::atoi(value.c_str()));
        if (key == "--seconds") options.seconds = std::max(1, std::atoi(value.c_str()));
        if (key == "--logs") {
            options.logs.clear();
            std::stringstream list(value);
            for (std::string n; std::getline(list, n, ',');) options.logs.push_back(std::stoi(n));
        }
    }
    return options;
}

// A number from a /proc file: the value after `key` (e.g. "voluntary_ctxt_switches:"), or the
// first number when the key is empty.
uint64_t procNumber(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string word;
    if (key.empty()) {
        uint64_t value = 0;
        in >> value;
        return value;
    }
    while (in >> word) {
        if (word == key) {
            uint64_t value = 0;
            in >> value;
            return value;
        }
    }
    return 0;
}

// How often the process or thread of a /proc folder went to sleep and was woken.
uint64_t wakeups(const std::string& procDir) {
    return procNumber(procDir + "/status", "voluntary_ctxt_switches:");
}

// The /proc folder of this process's thread with that name, empty when there is none.
std::string threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name) return task.path().string();
    }
    return {};
}

double threadCpuSeconds(std::thread& thread) {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// When a watched log last announced new lines, and how often it did.
struct Announcements {
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> lastNs{0};
};

// Logs followed as document windows follow them.
class FollowedLogs {
  public:
    explicit FollowedLogs(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            ox_source* src = ox_open(path.c_str());
            if (!src) {
                std::fprintf(stderr, "watch_bench: cannot open %s\n", path.c_str());
                std::exit(1);
            }
            while (!ox_index_complete(src)) std::this_thread::sleep_for(100us);
            ox_view* view = ox_view_create(src);
            announced_.push_back(std::make_unique<Announcements>());
            ox_view_set_new_lines_callback(
                view,
                [](void* user, uint64_t) {
                    auto* seen = static_cast<Announcements*>(user);
                    seen->lastNs = nowNs();
                    ++seen->count;
                },
                announced_.back().get());
            ox_source_start_watching(src);
            if (!ox_source_is_watching(src)) {
                std::fprintf(stderr, "watch_bench: cannot watch %s (inotify watches?)\n",
                             path.c_str());
                std::exit(1);
            }
            sources_.push_back(src);
            views_.push_back(view);
        }
    }
    ~FollowedLogs() {
        for (size_t i = 0; i < sources_.size(); ++i) {
            ox_view_set_new_lines_callback(views_[i], nullptr, nullptr);
            ox_source_quiesce(sources_[i]);
            ox_view_destroy(views_[i]);
            ox_close(sources_[i]);
        }
    }
    FollowedLogs(const FollowedLogs&) = delete;
    FollowedLogs& operator=(const FollowedLogs&) = delete;

    const Announcements& announced(size_t log) const { return *announced_[log]; }

  private:
    std::vector<ox_source*> sources_;
    std::vector<ox_view*> views_;
    std::vector<std::unique_ptr<Announcements>> announced_;
};

// `inotifywait -m -r` on a folder, printing one line per event to a pipe that a thread of ours
// reads, noting when the writes of one file were printed.
class InotifyWait {
  public:
    InotifyWait(const std::string& folder, const std::string& noted) : noted_(noted + " MODIFY") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The kinds of events the engine asks for, of the file and of the names in its folders.
        const char* argv[] = {"inotifywait",
                              "-m",
                              "-r",
                              "-q",
                              "-e",
                              "modify,attrib,move_self,delete_self,"
                              "create,delete,moved_from,moved_to",
                              "--format",
                              "%w%f %e",
                              folder.c_str(),
                              nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) ==
            0) {
            pid_ = pid;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] { read(fd); });
    }
    ~InotifyWait() {
        stop();
        if (reader_.joinable()) reader_.join();
    }
    InotifyWait(const InotifyWait&) = delete;
    InotifyWait& operator=(const InotifyWait&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits until it watches `count` folders; false when it did not within a minute.
    bool waitForWatches(size_t count) const {
        const auto deadline = Clock::now() + kLongestWait;
        while (watches() < count) {
            if (Clock::now() > deadline || !started()) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    double cpuSeconds() const {
        return procNumber("/proc/" + std::to_string(pid_) + "/schedstat", "") / 1e9;
    }
    uint64_t wakeupCount() const { return wakeups("/proc/" + std::to_string(pid_)); }
    double readerCpuSeconds() { return threadCpuSeconds(reader_); }
    const Announcements& announced() const { return announced_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    size_t watches() const {
        size_t count = 0;
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fdinfo";
        std::error_code failed;
        for (const auto& fd : std::filesystem::directory_iterator(fds, failed)) {
            std::ifstream info(fd.path());
            for (std::string line; std::getline(info, line);) {
                count += line.rfind("inotify wd:", 0) == 0;
            }
        }
        return count;
    }
    void read(int fd) {
        std::string pending;
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
            pending.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos;) {
                if (pending.compare(start, end - start, noted_) == 0) {
                    announced_.lastNs = nowNs();
                    ++announced_.count;
                }
                start = end + 1;
            }
            pending.erase(0, start);
        }
        ::close(fd);
    }

    const std::string noted_;
    int pid_ = -1;
    Announcements announced_;
    std::thread reader_;
};

// Creates and deletes kChurnPerMillisecond files a millisecond in `folder` until `until`.
class Churn {
  public:
    Churn(const std::string& folder, Clock::time_point until)
        : thread_([this, folder, until] { run(folder, until); }) {}
    // Waits for the end; returns the files made a second and the CPU seconds it used.
    std::pair<double, double> finish() {
        thread_.join();
        return {rate_, cpu_};
    }

  private:
    void run(const std::string& folder, Clock::time_point until) {
        const double before = ombrix::bench::threadCpuSeconds();
        const auto start = Clock::now();
        uint64_t made = 0;
        for (uint64_t tick = 1; Clock::now() < until; ++tick) {
            std::this_thread::sleep_until(start + tick * 1ms);
            for (; made < tick * kChurnPerMillisecond; ++made) {
                const std::string path = folder + "/churn" + std::to_string(made);
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
                ::unlink(path.c_str());
            }
        }
        rate_ = static_cast<double>(made) / seconds(Clock::now() - start);
        cpu_ = ombrix::bench::threadCpuSeconds() - before;
    }

    double rate_ = 0;
    double cpu_ = 0;
    std::thread thread_;
};

struct Figures {
    double ours = 0, peer = 0;
};

struct ChurnRun {
    Figures cpu, wakeups, slowestAppend, drain;
    double churnRate = 0;
    int appends = 0;
    bool caughtUp = true;
};

void append(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const char line[] = "one more line\n";
    if (fd >= 0) {
        (void)!::write(fd, line, sizeof line - 1);
        ::close(fd);
    }
}

// Appends a line to `path` and waits until both the engine and the peer announced it; the
// seconds each took from the write, or nothing after kLongestWait.
std::optional<Figures> appendAndWait(const std::string& path, const Announcements& ours,
                                     const Announcements& peer) {
    const uint64_t oursBefore = ours.count, peerBefore = peer.count;
    const int64_t written = nowNs();
    append(path);
    const auto deadline = Clock::now() + kLongestWait;
    while (ours.count == oursBefore || peer.count == peerBefore) {
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(200us);
    }
    return Figures{(ours.lastNs - written) / 1e9, (peer.lastNs - written) / 1e9};
}

// The logs to follow, made afresh under `root`.
std::vector<std::string> makeLogs(const std::string& root, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string folder = root + "/x/a/b/" + std::to_string(i);
        std::filesystem::create_directories(folder);
        paths.push_back(folder + "/x.log");
        std::ofstream(paths.back()) << "first line\n";
    }
    return paths;
}

ChurnRun churnRun(const std::string& root, int logs, int churnSeconds) {
    ChurnRun run;
    const std::vector<std::string> paths = makeLogs(root, logs);
    const size_t target = paths.size() / 2;
    FollowedLogs followed(paths);
    InotifyWait peer(root + "/x", paths[target]);
    // x, a, b and each log's folder.
    if (!peer.waitForWatches(paths.size() + 3)) {
        std::fprintf(stderr, "watch_bench: inotifywait did not set up its watches\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(500ms);
    const std::string watchThread = threadNamed("ombrix-watch");
    const Announcements& ours = followed.announced(target);

    const double processBefore = ombrix::bench::processCpuSeconds();
    const double mainBefore = ombrix::bench::threadCpuSeconds();
    const double readerBefore = peer.readerCpuSeconds();
    const double peerBefore = peer.cpuSeconds();
    const uint64_t wakeupsBefore = wakeups(watchThread), peerWakeupsBefore = peer.wakeupCount();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(churnSeconds);
    Churn churn(root + "/x", end);
    for (auto next = start + kAppendEvery / 2; next < end; next += kAppendEvery) {
        std::this_thread::sleep_until(next);
        const std::optional<Figures> took = appendAndWait(paths[target], ours, peer.announced());
        if (!took) {
            run.caughtUp = false;
            break;
        }
        ++run.appends;
        run.slowestAppend.ours = std::max(run.slowestAppend.ours, took->ours);
        run.slowestAppend.peer = std::max(run.slowestAppend.peer, took->peer);
        while (next + kAppendEvery < Clock::now()) next += kAppendEvery;
    }
    const auto [rate, churnCpu] = churn.finish();
    run.churnRate = rate;
    if (const std::optional<Figures> drained =
            appendAndWait(paths[target], ours, peer.announced())) {
        run.drain = *drained;
    } else {
        run.caughtUp = false;
    }
    run.cpu.ours = ombrix::bench::processCpuSeconds() - processBefore -
                   (ombrix::bench::threadCpuSeconds() - mainBefore) -
                   (peer.readerCpuSeconds() - readerBefore) - churnCpu;
    run.cpu.peer = peer.cpuSeconds() - peerBefore;
    run.wakeups.ours = static_cast<double>(wakeups(watchThread) - wakeupsBefore);
    run.wakeups.peer = static_cast<double>(peer.wakeupCount() - peerWakeupsBefore);
    peer.stop();
    return run;
}

void printFigures(const std::string& name, const std::vector<Figures>& runs, const char* unit,
                  double scale) {
    std::vector<double> ours, peer;
    for (const Figures& f : runs) {
        ours.push_back(f.ours * scale);
        peer.push_back(f.peer * scale);
    }
    const double o = median(ours), p = median(peer);
    printRow(name.c_str(), format(unit, o), format(unit, p),
             p > 0 ? format("%.2f", o / p) : std::string("-"));
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!ombrix::bench::havePeer("inotifywait")) {
        printRow("churn_cpu", "-", "no inotifywait", "-");
        return 0;
    }
    raiseDescriptorLimit();
    std::string root =
        options.dir.empty() ? std::filesystem::temp_directory_path().string() : options.dir;
    root += "/watch-bench-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    std::printf(
        "hardware threads: %u; inotify: %llu watches a user, a queue of %llu events\n",
        std::thread::hardware_concurrency(),
        static_cast<unsigned long long>(procNumber("/proc/sys/fs/inotify/max_user_watches", "")),
        static_cast<unsigned long long>(procNumber("/proc/sys/fs/inotify/max_queued_events", "")));
    std::printf("peer: inotifywait -m -r on the logs' folders; churn %d s at %d files/s\n\n",
                options.seconds, kChurnPerMillisecond * 1000);
    printRow("case", "ours", "peer", "ratio");
    for (const int logs : options.logs) {
        std::vector<Figures> cpu, wake, slowest, drain;
        double slowestRate = 1e18;
        bool caughtUp = true;
        for (int run = 0; run < options.runs; ++run) {
            const ChurnRun r = churnRun(root, logs, options.seconds);
            std::filesystem::remove_all(root + "/x");
            cpu.push_back(r.cpu);
            wake.push_back(r.wakeups);
            slowest.push_back(r.slowestAppend);
            drain.push_back(r.drain);
            slowestRate = std::min(slowestRate, r.churnRate);
            caughtUp = caughtUp && r.caughtUp;
        }
        const std::string n = std::to_string(logs);
        printFigures("churn_cpu_" + n, cpu, "%.3f s", 1);
        printFigures("churn_wake_" + n, wake, "%.0f", 1);
        printFigures("churn_append_" + n, slowest, "%.1f ms", 1e3);
        printFigures("churn_drain_" + n, drain, "%.1f ms", 1e3);
        if (slowestRate < 0.95 * kChurnPerMillisecond * 1000) {
            std::printf("  (the churn reached only %.0f files/s)\n", slowestRate);
        }
        if (!caughtUp) std::printf("  (a line was not announced within a minute)\n");
    }
    std::filesystem::remove_all(root);
    return 0;
}
