// An observer for the engine tests that records a source's notifications as short strings.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file/log_source.h"

namespace ombrix::test {

// Records notifications as short strings, e.g. "append gen 1 0->4 first 1", "truncate 2".
class Recorder : public ISourceObserver {
  public:
    void onAppend(const AppendEvent& e) override {
        add("append gen " + std::to_string(e.generation) + " " + std::to_string(e.previousEnd) +
            "->" + std::to_string(e.newEnd) + " first " + std::to_string(e.firstNewLine));
    }
    void onTruncate(uint64_t g) override { add("truncate " + std::to_string(g)); }
    void onRotate(uint64_t g) override { add("rotate " + std::to_string(g)); }
    void onError(const std::string& m) override { add("error " + m); }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& event) {
        const std::vector<std::string> all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

  private:
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace ombrix::test
