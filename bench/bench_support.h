// What the benchmark binaries share: the synthetic log they search and index, a warm page
// cache, peer tools run as child processes, medians and the fixed-format result lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);
double median(std::vector<double> values);

// Writes `size` bytes of log text, always the same for the same size (seed 42): ISO timestamps,
// all six level words and lines with none, JSON records, stack-trace lines, a few lines of
// several KiB, and some CR LF endings.
void generateLog(const std::string& path, uint64_t size);

// Reads the whole file once so that every case starts from a warm page cache.
void warm(const std::string& path);

// A finished child: wall time from its start (negative when it could not be started) and its peak
// resident bytes.
struct ChildRun {
    double seconds = -1;
    uint64_t peakBytes = 0;
};

// Runs a program found on the PATH to its end, handing its standard output to `onOutput` chunk by
// chunk as it comes.
ChildRun runReadingOutput(const std::vector<std::string>& argv,
                          const std::function<void(const char* bytes, size_t length)>& onOutput);

// Runs a peer tool found on the PATH, e.g. {"wc", "-l", path}; returns the wall time and the
// number its output starts with (a count), or a negative time when it cannot be started.
std::pair<double, uint64_t> runPeer(const std::vector<std::string>& argv);

// A peer tool running in the background with its output thrown away, e.g. `tail -F`, for a case
// that measures it beside us while both follow the same writes.
class BackgroundPeer {
  public:
    explicit BackgroundPeer(const std::vector<std::string>& argv);
    ~BackgroundPeer();  // stops it when still running
    BackgroundPeer(const BackgroundPeer&) = delete;
    BackgroundPeer& operator=(const BackgroundPeer&) = delete;

    bool started() const { return pid_ > 0; }
    // Ends it (SIGTERM) and returns the CPU seconds it used, user and system; negative when it
    // never started.
    double stop();

  private:
    int pid_ = -1;
};

// The CPU seconds, user and system, that this process has used so far (exited threads included).
double processCpuSeconds();
// The CPU seconds the calling thread has used so far.
double threadCpuSeconds();

// Whether a program is found on the PATH.
bool havePeer(const std::string& program);

void printRow(const char* name, const std::string& ours, const std::string& peer,
              const std::string& ratio);
std::string format(const char* pattern, double value);

// The command line's --size, --runs and --dir, and the log file in that folder, generated when
// it is not there with the requested size. A folder made here is removed by the destructor.
class BenchFile {
  public:
    BenchFile(int argc, char** argv);
    ~BenchFile();
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    int runs() const { return runs_; }
    bool ok() const { return !path_.empty(); }

  private:
    uint64_t size_ = 1ull << 30;
    int runs_ = 5;
    std::string dir_;
    bool ownDir_ = false;
    std::string path_;
};

}  // namespace ombrix::bench
