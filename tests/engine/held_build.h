// HeldBuild: holds a file source's index build on the builder's thread, so that a test can make a
// change land between what the build has read and what it reads next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/file/index_builder.h"

namespace ombrix::test {

// Thread-safe. Release it (or let it go out of scope) before the source is closed: closing waits
// for the build it holds.
class HeldBuild {
  public:
    HeldBuild() = default;
    ~HeldBuild() { release(); }
    HeldBuild(const HeldBuild&) = delete;
    HeldBuild& operator=(const HeldBuild&) = delete;

    // For startIndexing: holds the build where it reports its first round of counting done (with
    // the source's rounds made small, it has read only the first bytes of the file).
    IndexProgressCallback afterFirstRound() {
        return [this](float, uint64_t) { hold(); };
    }
    // For startIndexing: holds the build's done callback, once its catch-up ran. A build that
    // catch-up started (the file read afresh) runs on the same thread once the callback returns.
    IndexDoneCallback inDone() {
        return [this](bool, const char*) { hold(); };
    }

    // Waits until the build is held; false after a generous deadline.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    // Holds the first call only.
    void hold() {
        std::unique_lock lock(mutex_);
        if (held_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace ombrix::test
