// CancellationToken: a cancel flag shared between whoever starts a piece of background work
// (an index build, a search, a filter pass, a comparison) and the work itself.
// Thread-safe: the owner sets it from any thread, the worker polls it at its next check.
#pragma once

#include <atomic>
#include <memory>

namespace ombrix {

struct CancellationToken {
    // False when made and never reset: new work gets a new token, so a late cancel of old work
    // can never stop its successor.
    std::atomic<bool> cancelled{false};

    void cancel() { cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }
};

using CancellationTokenPtr = std::shared_ptr<CancellationToken>;

}  // namespace ombrix
