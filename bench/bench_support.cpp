/*
 * Supplies the benchmarks with a synthetic log, runs of other programs to compare against, and the
 * timing and table output. BenchFile reads the options, then makes or reuses the log and reads it
 * through once before anything is timed. runReadingOutput() runs a child to its end and measures
 * it; runPeer() and havePeer() build on it, taking the number the child prints first as its
 * result. BackgroundPeer instead keeps a child running until stop() collects its CPU time.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace ombrix::bench {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes a copy because it sorts. The list must not be empty; for an even count the upper of the
// two middle values is returned, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void generateLog(const std::string& path, uint64_t size) {
    static const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    static const char* kWords[] = {"request", "user",  "cache", "retry",   "timeout", "session",
                                   "commit",  "order", "shard", "payload", "queue",   "token"};
    // The fixed seed gives every run of the same build the same log for a given size. Adding,
    // removing or reordering a draw changes everything after it.
    std::mt19937_64 random(42);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    chunk.reserve(8 << 20);
    uint64_t written = 0;
    uint64_t second = 1700000000;
    char line[256];
    while (written < size) {
        // Out of 1000: 6% JSON records, 6% stack trace lines, 8% lines without a level and 80%
        // ordinary log lines.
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
            // The date and hour are fixed; only minutes and seconds follow the counter, so
            // 1700000000 would print as 10:13:20 and the time wraps after an hour.
            n = snprintf(line, sizeof line,
                         "2024-01-15T10:%02llu:%02llu.%03uZ %-5s [%s] %s %s %llu%s",
                         static_cast<unsigned long long>((second / 60) % 60),
                         static_cast<unsigned long long>(second % 60), ms, kLevels[random() % 6],
                         kWords[random() % 12], kWords[random() % 12], kWords[random() % 12],
                         static_cast<unsigned long long>(random()), eol);
        }
        // n is the full length snprintf() wanted, even if it had to cut the text, so every format
        // above must fit in line.
        chunk.append(line, static_cast<size_t>(n));
        if (random() % 50000 == 0) {  // a line of several KiB
            chunk.append(2048 + random() % 8192, 'K');
            chunk += "\n";
        }
        // Writes in blocks of about 8 MiB, or as soon as the chunk can complete the file. The last
        // chunk usually overshoots, so only the bytes still needed are taken and the file gets
        // exactly size bytes.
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

void warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

// The time runs from just before the spawn until the child is reaped, so work done in onOutput
// counts towards it. If the pipe or the spawn fails, the result is returned unfilled and onOutput
// is never called.
ChildRun runReadingOutput(const std::vector<std::string>& args,
                          const std::function<void(const char* bytes, size_t length)>& onOutput) {
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent must drop its write end, or read() below would never see the end of the output.
    close(pipeFds[1]);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        close(pipeFds[0]);
        return run;
    }
    // Every byte is read, whatever the caller keeps: a child that fills the pipe would otherwise
    // never finish.
    char chunk[65536];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        onOutput(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = seconds(Clock::now() - start);
    // Linux reports ru_maxrss in KiB.
    run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return run;
}

std::pair<double, uint64_t> runPeer(const std::vector<std::string>& args) {
    // Only the start of the output is kept: the count it begins with.
    constexpr size_t kKept = 255;
    std::string start;
    const ChildRun run = runReadingOutput(args, [&start](const char* bytes, size_t length) {
        if (start.size() < kKept) start.append(bytes, std::min(length, kKept - start.size()));
    });
    // Negative seconds mark a child that did not run. Output that does not begin with a number
    // yields a count of 0.
    if (run.seconds < 0) return {-1, 0};
    return {run.seconds, std::strtoull(start.c_str(), nullptr, 10)};
}

BackgroundPeer::BackgroundPeer(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundPeer::~BackgroundPeer() {
    stop();
}

// Returns the peer's user plus system CPU seconds, or -1 if none is running. It blocks until the
// peer has ended after SIGTERM. Clearing pid_ makes a second call, such as the destructor's,
// harmless.
double BackgroundPeer::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    const auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return cpu(usage.ru_utime) + cpu(usage.ru_stime);
}

// Counts the CPU time of all threads of this process, whereas threadCpuSeconds() counts the
// calling thread alone.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The shell prints 1 only when it finds the program; otherwise there is no output, which parses as
// 0.
bool havePeer(const std::string& program) {
    return runPeer({"sh", "-c", "command -v " + program + " >/dev/null && echo 1"}).second == 1;
}

void printRow(const char* name, const std::string& ours, const std::string& peer,
              const std::string& ratio) {
    std::printf("%-16s %14s %14s %10s\n", name, ours.c_str(), peer.c_str(), ratio.c_str());
}

// The pattern must consume exactly one double; the result is cut at 63 characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

BenchFile::BenchFile(int argc, char** argv) {
    // Options come in name and value pairs, so a last name without a value is ignored. At least
    // one run is kept, which leaves median() something to work on.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size")) size_ = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--runs")) runs_ = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--dir")) dir_ = argv[i + 1];
    }
    if (dir_.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrix-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        ownDir_ = true;
    }
    path_ = dir_ + "/synthetic.log";
    std::error_code noFile;
    // A log of the right size is reused without looking at its content, so after a change to
    // generateLog() a kept folder still holds the old one. For a missing file file_size() returns
    // the largest value, which differs from size_ and triggers generation.
    if (std::filesystem::file_size(path_, noFile) != size_) {
        std::printf("generating %llu bytes in %s\n", static_cast<unsigned long long>(size_),
                    path_.c_str());
        generateLog(path_, size_);
    }
    warm(path_);
}

BenchFile::~BenchFile() {
    // Only a folder made here is removed; one given with --dir stays, along with its log.
    if (ownDir_) std::filesystem::remove_all(dir_);
}

}  // namespace ombrix::bench
