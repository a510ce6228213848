// What a cached log costs a server between calls: the line index, not the match set of the last
// search or the rows of the last filter, which can each take as much memory as the index. And
// what a summary takes while it runs: memory for the shapes it counts, not for their lengths.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

// Anonymous resident memory of process `pid`, in bytes: what the server itself allocated, not the
// pages of the logs it maps.
std::uint64_t anonymousBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
    }
    return 0;
}

// Calls a tool and returns the answer's text once the server has sent it.
std::string call(test::ServerSession& server, const std::string& tool, const json& arguments) {
    static int id = 0;
    server.write(json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", arguments}}}}
                     .dump() +
                 "\n");
    const json response = json::parse(server.readLine());
    return response["result"]["content"][0]["text"].get<std::string>();
}

TEST(IdleMemory, ASearchAndAFilterGiveTheirMemoryBackWhenTheyHaveAnswered) {
    constexpr int kLines = 2000000;
    constexpr std::uint64_t kAllowedGrowth = 10 << 20;
    test::TempDir tmp;
    // Every other line matches, so neither result is one run of lines: 1,000,000 separate lines
    // for the search and for the filter, 8 MB each as bare line numbers.
    std::string bytes;
    bytes.reserve(kLines / 2 * 15);
    for (int i = 0; i < kLines / 2; ++i) bytes += "ERROR a\nINFO b\n";
    const std::string path = tmp.write("half.log", bytes);

    test::ServerSession server({});
    ASSERT_TRUE(call(server, "tail_log", {{"path", path}, {"count", 1}}).starts_with("Last 1 "));
    const std::uint64_t before = anonymousBytes(server.pid());
    EXPECT_TRUE(call(server, "search_log", {{"path", path}, {"pattern", "error"}})
                    .starts_with("1,000,000 matching lines"));
    EXPECT_TRUE(call(server, "filter_log", {{"path", path}, {"levels", {"error"}}})
                    .starts_with("1,000,000 lines at error"));
    const std::uint64_t after = anonymousBytes(server.pid());
    EXPECT_LT(after, before + kAllowedGrowth) << "before " << before << ", after " << after;
    server.finish();
}

// The most anonymous memory process `pid` holds while it lives, sampled every millisecond from
// another thread until stop() (a sample that misses a peak only makes the figure smaller).
class PeakSampler {
  public:
    explicit PeakSampler(int pid)
        : thread_([this, pid] {
              while (!stopping_) {
                  peak_ = std::max(peak_.load(), anonymousBytes(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~PeakSampler() { stop(); }

    std::uint64_t stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

  private:
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

TEST(IdleMemory, ASummaryOfLongErrorLinesTakesMemoryForItsShapesNotTheirLengths) {
    // 6,000 error lines of about 10 KB, each of a shape of its own that masking makes longer
    // ("a1" becomes "a<n>"): a 60 MB log whose shapes, kept whole, would take 100 MB.
    constexpr int kLines = 6000;
    constexpr std::uint64_t kAllowedGrowth = 32 << 20;
    test::TempDir tmp;
    std::string tail;
    for (int i = 0; i < 3300; ++i) tail += " a1";
    std::string bytes;
    bytes.reserve(kLines * (tail.size() + 16));
    for (int i = 0; i < kLines; ++i) {
        std::string word = "w";
        for (int n = i; n > 0; n /= 20) word += static_cast<char>('g' + n % 20);
        bytes += "ERROR " + word + tail + "\n";
    }
    const std::string path = tmp.write("wide.log", bytes);
    bytes = std::string();

    test::ServerSession server({});
    ASSERT_TRUE(call(server, "tail_log", {{"path", path}, {"count", 1}}).starts_with("Last 1 "));
    const std::uint64_t before = anonymousBytes(server.pid());
    PeakSampler sampler(server.pid());
    EXPECT_NE(call(server, "summarize_log", {{"path", path}}).find("  error   6,000\n"),
              std::string::npos);
    const std::uint64_t peak = sampler.stop();
    const std::uint64_t after = anonymousBytes(server.pid());
    EXPECT_LT(peak, before + kAllowedGrowth) << "before " << before << ", peak " << peak;
    EXPECT_LT(after, before + kAllowedGrowth / 3) << "before " << before << ", after " << after;
    server.finish();
}

}  // namespace
}  // namespace ombrix::mcp
