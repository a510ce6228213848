// CancellableMutex: a mutex whose waiters can give up when their work is cancelled.
// Thread-safe.
//
// A file source's builder thread takes the source's change lock for its catch-up after a build,
// while truncation and rotation handling cancel and join that very thread with the change lock
// held. A plain mutex would deadlock there; with this one the joiner cancels the build's token and
// calls wakeWaiters(), and the builder's lockUnlessCancelled() returns false instead of waiting.
#pragma once

#include <condition_variable>
#include <mutex>

#include "engine/util/cancellation_token.h"

namespace ombrix {

class CancellableMutex {
  public:
    // BasicLockable, for std::lock_guard and std::unique_lock.
    void lock() {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Takes the lock, or returns false once `token` is cancelled (a waiter notices at
    // wakeWaiters()).
    [[nodiscard]] bool lockUnlessCancelled(const CancellationToken& token) {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [&] { return !held_ || token.isCancelled(); });
        if (token.isCancelled()) return false;
        held_ = true;
        return true;
    }
    // Call after cancelling a token whose holder may be waiting in lockUnlessCancelled().
    void wakeWaiters() {
        { std::lock_guard guard(mutex_); }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;  // guarded by mutex_
};

}  // namespace ombrix
