// Helpers of the search handle's tests: owned handles and a recorder of search callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/file/local_file_source.h"
#include "tests/engine/fake_source.h"
#include "tests/engine/test_files.h"

namespace ombrix::test {

constexpr int64_t kRefused = -1;
constexpr int64_t kSearchFailed = -2;

// Owns a search handle for the length of a test.
struct Search {
    Search() = default;
    ~Search() { ox_search_destroy(handle); }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ox_search* handle = ox_search_create();
};

// An opened, fully indexed file; closed with the test unless the test closes it first.
struct Source {
    explicit Source(const std::string& path) : handle(ox_open(path.c_str())) {
        EXPECT_NE(handle, nullptr) << path;
        EXPECT_TRUE(test::waitFor([&] { return ox_index_complete(handle) == 1; }));
    }
    ~Source() { ox_close(handle); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Indexes what was appended to the file, as the file watcher would.
    void catchUp() { handle->file->catchUpAfterIndexBuild(); }
    void close() {
        ox_close(handle);
        handle = nullptr;
    }
    ox_source* handle;
};

// Collects what a search callback reports, and on which thread.
class Reports {
  public:
    static void callback(void* user, int64_t result) { static_cast<Reports*>(user)->add(result); }

    // Waits for report number `n` (from 1; generous deadline) and returns it; -100 on timeout.
    int64_t wait(size_t n = 1) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return results_.size() >= n; }))
            return -100;
        return results_[n - 1];
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    bool onThisThread(size_t n) {
        std::lock_guard lock(mutex_);
        return threads_.at(n - 1) == std::this_thread::get_id();
    }

  private:
    void add(int64_t result) {
        std::lock_guard lock(mutex_);
        results_.push_back(result);
        threads_.push_back(std::this_thread::get_id());
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int64_t> results_;
    std::vector<std::thread::id> threads_;
};

// What stepping from `line` must give: the next and the previous match and the line's ordinal in
// the queried result, and whether the full result holds the line.
struct Step {
    uint64_t line;
    int64_t next;
    int64_t prev;
    uint64_t ordinal;
    int inFullResult;
};

inline void expectSteps(ox_search* s, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(ox_search_next_match(s, step.line), step.next);
        EXPECT_EQ(ox_search_prev_match(s, step.line), step.prev);
        EXPECT_EQ(ox_search_ordinal_of(s, step.line), step.ordinal);
        EXPECT_EQ(ox_search_line_matches(s, step.line), step.inFullResult);
    }
}

// A source of virtual lines, "hit" in every 1000th and "miss" in the others, endless (2^40 lines)
// unless told otherwise. A search or extension of an endless source runs until it is cancelled,
// so every test that stops a running search knows how it ends.
struct VirtualSource {
    static constexpr uint64_t kEndless = uint64_t{1} << 40;

    VirtualSource() : handle(new ox_source) {
        auto source = std::make_shared<FakeSource>();
        fake = source.get();
        handle->source = std::move(source);
        setLines(kEndless);
    }
    ~VirtualSource() { ox_close(handle); }
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    void setLines(uint64_t count) {
        fake->setVirtualLines(
            count, [](uint64_t line) { return std::string(line % 1000 == 0 ? "hit" : "miss"); });
    }
    void close() {
        ox_close(handle);
        handle = nullptr;
    }
    ox_source* handle;
    FakeSource* fake;  // valid while something holds the source: the handle or a search
};

}  // namespace ombrix::test
