// A helper of the engine tests: counts the process's threads of one name as the kernel lists
// them, again and again on a thread of its own, so that a bound is checked while work runs and
// not only at rest.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace ombrix::test {

// The thread's name; empty when it is gone already.
inline std::string threadName(const char* task) {
    const std::string path = std::string("/proc/self/task/") + task + "/comm";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) return {};
    std::string name(buffer, static_cast<size_t>(got));
    if (name.back() == '\n') name.pop_back();
    return name;
}

// The ids of the process's threads named `name` now.
inline std::set<int> threadsNamed(const std::string& name) {
    std::set<int> named;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return named;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] != '.' && threadName(task->d_name) == name) {
            named.insert(std::atoi(task->d_name));
        }
    }
    closedir(tasks);
    return named;
}

class ThreadSampler {
  public:
    // Samples the threads named `name` from now until stop().
    explicit ThreadSampler(std::string name) : name_(std::move(name)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~ThreadSampler() { stop(); }
    ThreadSampler(const ThreadSampler&) = delete;
    ThreadSampler& operator=(const ThreadSampler&) = delete;

    // Takes one last sample and stops.
    void stop() {
        if (stop_.exchange(true)) return;
        thread_.join();
        sample();
    }
    // The most threads of the name alive at once in any sample.
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    // How many threads of the name the samples saw in all.
    int seen() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(seen_.size());
    }

  private:
    void sample() {
        const std::set<int> now = threadsNamed(name_);
        std::lock_guard lock(mutex_);
        most_ = std::max(most_, static_cast<int>(now.size()));
        seen_.insert(now.begin(), now.end());
    }

    const std::string name_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    int most_ = 0;
    std::set<int> seen_;
    std::thread thread_;
};

}  // namespace ombrix::test
