// Benchmarks of the desktop application: how long a user waits for the first lines of a log.
// Ombrix runs offscreen (QT_QPA_PLATFORM=offscreen) with OMBRIX_PAINT_PROBE=1, which makes it say
// on standard error when a log view first paints lines; each run gets its own settings and its own
// private per-user folder, so no session is restored and no Ombrix of the user takes the files.
//
// Data: a 1,000-line log and a copy of it made here, and the synthetic log of --size bytes (default
// 1 GiB) that every benchmark shares, all in the bench's private folder with a warm page cache.
//
// Cases (medians of --runs runs; seconds from starting the process to the painted lines):
//   launch_1k       `Ombrix small.log` until its lines are painted, against the floor: a plain Qt
//                   program (app_floor) that opens a window and paints the file's first lines in a
//                   QPlainTextEdit. The ratio is ours / floor.
//   launch_1g       the same on the large log: Ombrix indexes it before it shows it; the floor
//                   reads only its first 64 KiB.
//   further_1k      with Ombrix running on small.log, `Ombrix copy.log` until the running Ombrix
//                   has painted copy.log: a second launch that hands its file over, and the
//                   opening of a window in the running application. No peer.
//   further_1g      the same with the large log. Below each, the part that the second launch
//                   takes until it has handed its file over and ended.
// Goals: a launch within 0.4 s; a further file within 0.1 s at any size.

#include "bench/bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using ombrix::bench::Clock;
using ombrix::bench::format;
using ombrix::bench::median;
using ombrix::bench::printRow;
using ombrix::bench::seconds;

constexpr int kTimeoutMs = 120000;

// A process started with its standard error on a pipe, ended (SIGTERM, then SIGKILL) and reaped
// when it goes.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args(argv);
        std::vector<char*> argp;
        for (std::string& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);
        if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        errors_ = ends[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300 && !exited(); ++i) ::usleep(10000);
            if (!exited()) ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errors_ >= 0) ::close(errors_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads what standard error has now, waiting at most `ms`; whether a line holds `text`.
    bool seen(const std::string& text, int ms = 0) {
        if (seen_.find(text) != std::string::npos) return true;
        pollfd entry{errors_, POLLIN, 0};
        if (::poll(&entry, 1, ms) > 0) {
            char bytes[4096];
            const ssize_t n = ::read(errors_, bytes, sizeof bytes);
            if (n > 0) seen_.append(bytes, size_t(n));
        }
        return seen_.find(text) != std::string::npos;
    }

    // Whether it has ended, with status 0 (`ok`); does not wait.
    bool ended(bool& ok) {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return true;
    }

    // Reads standard error until a line holds `text`; false at the deadline or at its end.
    bool waitFor(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            if (seen_.find(text) != std::string::npos) return true;
            const int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
            if (left <= 0) return false;
            pollfd entry{errors_, POLLIN, 0};
            if (::poll(&entry, 1, left) <= 0) continue;
            char bytes[4096];
            const ssize_t n = ::read(errors_, bytes, sizeof bytes);
            if (n <= 0) return seen_.find(text) != std::string::npos;
            seen_.append(bytes, size_t(n));
        }
    }

  private:
    bool exited() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    int errors_ = -1;
    std::string seen_;
};

// A fresh home for one run: settings, recent files and the private per-user folder of its own.
class Home {
  public:
    explicit Home(const std::string& parent) {
        std::string pattern = parent + "/home-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
        std::filesystem::create_directory(path_ + "/runtime");
        std::filesystem::permissions(path_ + "/runtime", std::filesystem::perms::owner_all);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + path_, "XDG_CONFIG_HOME=" + path_ + "/config",
                "XDG_RUNTIME_DIR=" + path_ + "/runtime", "QT_QPA_PLATFORM=offscreen",
                "OMBRIX_PAINT_PROBE=1"};
    }

  private:
    std::string path_;
};

std::string painted(const std::string& path) {
    return "ombrix-probe: painted " + path + "\n";
}

// Seconds from starting `program file` to its report of painted lines; none on failure.
std::optional<double> launch(const std::string& program, const std::string& file,
                             const std::string& folder) {
    const Home home(folder);
    const Clock::time_point start = Clock::now();
    Child child({program, file}, home.environment());
    if (!child.started() || !child.waitFor(painted(file))) return std::nullopt;
    return seconds(Clock::now() - start);
}

// A second launch with `further` while Ombrix runs on `first`: seconds from its start to its end
// (it hands the file over and exits) and to the running Ombrix's painted lines of the file.
struct Further {
    double handedOver = 0;
    double painted = 0;
};

std::optional<Further> openFurther(const std::string& first, const std::string& further,
                                   const std::string& folder) {
    const Home home(folder);
    Child running({OMBRIX_APP_EXECUTABLE, first}, home.environment());
    if (!running.started() || !running.waitFor(painted(first))) return std::nullopt;
    const Clock::time_point start = Clock::now();
    Child later({OMBRIX_APP_EXECUTABLE, further}, home.environment());
    if (!later.started()) return std::nullopt;
    std::optional<double> handedOver;
    std::optional<double> paintedAfter;
    const auto deadline = start + std::chrono::milliseconds(kTimeoutMs);
    while ((!handedOver || !paintedAfter) && Clock::now() < deadline) {
        bool ok = false;
        if (!handedOver && later.ended(ok)) {
            if (!ok) return std::nullopt;
            handedOver = seconds(Clock::now() - start);
        }
        if (!paintedAfter && running.seen(painted(further), 1)) {
            paintedAfter = seconds(Clock::now() - start);
        }
    }
    if (!handedOver || !paintedAfter) return std::nullopt;
    return Further{*handedOver, *paintedAfter};
}

std::optional<double> medianOf(int runs, const std::function<std::optional<double>()>& once) {
    once();  // settles the binaries and the caches
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const std::optional<double> time = once();
        if (!time) return std::nullopt;
        times.push_back(*time);
    }
    return median(times);
}

void writeSmallLog(const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    for (int i = 0; i < 1000; ++i) {
        out << "2024-01-15T10:00:" << (i % 60) << ".000Z INFO [app] request " << i << " served in "
            << (i * 7 % 300) << " ms\n";
    }
}

std::string seconds3(const std::optional<double>& value) {
    return value ? format("%.3f s", *value) : "failed";
}

std::string ratio(const std::optional<double>& ours, const std::optional<double>& peer) {
    return ours && peer ? format("%.2f", *ours / *peer) : "-";
}

}  // namespace

int main(int argc, char** argv) {
    const ombrix::bench::BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    const std::string folder = std::filesystem::path(file.path()).parent_path().string();
    const std::string small = folder + "/small-1k.log";
    const std::string copy = folder + "/small-1k-copy.log";
    writeSmallLog(small);
    std::filesystem::copy_file(small, copy, std::filesystem::copy_options::overwrite_existing);
    ombrix::bench::warm(file.path());

    std::printf("application (offscreen), goals: launch <= 0.400 s, further file <= 0.100 s\n\n");
    printRow("case", "ours", "peer", "ratio");
    const int runs = file.runs();
    for (const auto& [name, log] : {std::pair{"launch_1k", small}, {"launch_1g", file.path()}}) {
        const auto ours =
            medianOf(runs, [&] { return launch(OMBRIX_APP_EXECUTABLE, log, folder); });
        const auto floor = medianOf(runs, [&] { return launch(OMBRIX_APP_FLOOR, log, folder); });
        printRow((std::string(name) + "/floor").c_str(), seconds3(ours), seconds3(floor),
                 ratio(ours, floor));
    }
    for (const auto& [name, log] : {std::pair{"further_1k", copy}, {"further_1g", file.path()}}) {
        std::vector<double> handedOver;
        const auto ours = medianOf(runs, [&]() -> std::optional<double> {
            const std::optional<Further> run = openFurther(small, log, folder);
            if (!run) return std::nullopt;
            handedOver.push_back(run->handedOver);
            return run->painted;
        });
        printRow(name, seconds3(ours), "-", "-");
        if (handedOver.size() > 1) {
            handedOver.erase(handedOver.begin());  // the settling run's
            printRow("  of which handover", seconds3(median(handedOver)), "-", "-");
        }
    }
    return 0;
}
