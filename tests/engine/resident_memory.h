// Helpers of the tests that hold work to a memory budget: the resident memory of this process and
// its peak over a stretch of a test, and files built to look small to the comparison's sampled
// estimate.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace ombrix::test {

// A sanitizer keeps shadow memory beside what the program touches (ThreadSanitizer several times
// as much, AddressSanitizer an eighth and red zones): resident figures are judged by this factor.
#if defined(__SANITIZE_THREAD__)
inline constexpr uint64_t kResidentMemoryFactor = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr uint64_t kResidentMemoryFactor = 2;
#else
inline constexpr uint64_t kResidentMemoryFactor = 1;
#endif

// A figure of /proc/self/status, in bytes ("VmRSS", "VmHWM"); 0 when it is missing.
inline uint64_t processStatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

inline uint64_t residentBytes() {
    return processStatusBytes("VmRSS");
}

// The most resident memory this process held from its making until peakGrowth(), beyond what it
// held when made: the kernel's high-water mark, reset when made. Where the mark cannot be reset,
// samples taken every millisecond from another thread stand in (a sample that misses a peak only
// makes the figure smaller).
class ResidentPeak {
  public:
    ResidentPeak() : baseline_(residentBytes()) {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        if (reset.good() && processStatusBytes("VmHWM") <= baseline_ + (1 << 20)) return;
        sampler_ = std::thread([this] {
            while (!stopping_) {
                sampled_ = std::max(sampled_.load(), residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ResidentPeak() { stop(); }
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;

    uint64_t baseline() const { return baseline_; }

    uint64_t peakGrowth() {
        const uint64_t peak =
            sampler_.joinable() ? (stop(), sampled_.load()) : processStatusBytes("VmHWM");
        return peak > baseline_ ? peak - baseline_ : 0;
    }

  private:
    void stop() {
        stopping_ = true;
        if (sampler_.joinable()) sampler_.join();
    }

    const uint64_t baseline_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sampled_{0};
    std::thread sampler_;
};

// The code units of a file of `size` bytes built to look small to the comparison's estimate,
// which reads 32 evenly spaced samples of 32 KiB of a file past 2 MiB: `sampled` where a sample
// falls, `elsewhere` everywhere else. In UTF-16 (little-endian, after its mark) each unit takes two
// bytes; in UTF-8 each is one byte, and both must then be ASCII.
inline std::string builtForTheSamples(uint64_t size, bool utf16, char16_t sampled,
                                      char16_t elsewhere) {
    constexpr uint64_t kSamples = 32;
    constexpr uint64_t kSample = 32 << 10;
    const uint64_t unit = utf16 ? 2 : 1;
    std::string bytes(size, '\0');
    auto put = [&](uint64_t at, char16_t value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        if (utf16) bytes[at + 1] = static_cast<char>(value >> 8);
    };
    for (uint64_t at = 0; at + unit <= size; at += unit) put(at, elsewhere);
    for (uint64_t s = 0; s < kSamples; ++s) {
        uint64_t from = (size - kSample) / (kSamples - 1) * s;
        from -= from % unit;
        for (uint64_t at = from; at < from + kSample && at + unit <= size; at += unit) {
            put(at, sampled);
        }
    }
    if (utf16) bytes[0] = '\xFF', bytes[1] = '\xFE';
    return bytes;
}

}  // namespace ombrix::test
