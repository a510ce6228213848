#include "engine/k8s/stream_closer.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace ombrix {

StreamCloser& StreamCloser::instance() {
    // Never destroyed: a stream may be handed over while static objects are being destroyed. The
    // exit hook is registered on first use, so it runs before whatever existed by then goes.
    static StreamCloser* const closer = [] {
        auto* made = new StreamCloser;
        std::atexit([] { instance().finish(); });
        return made;
    }();
    return *closer;
}

void StreamCloser::closeLater(std::shared_ptr<ILogSource> source) noexcept {
    std::thread ended;
    const bool queued = enqueue(source, ended);
    // The thread replaced has closed its last stream and is leaving: a short join.
    if (ended.joinable()) ended.join();
    if (!queued) closeNow(source);
}

bool StreamCloser::enqueue(std::shared_ptr<ILogSource>& source, std::thread& ended) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        if (exiting_) return false;
        pending_.push_back(std::move(source));
        if (running_) return true;
        try {
            std::thread worker([this] { run(); });
            ended = std::exchange(worker_, std::move(worker));
            running_ = true;
            return true;
        } catch (const std::system_error&) {
            source = std::move(pending_.back());
            pending_.pop_back();
            return false;
        }
    } catch (...) {
        return false;  // no room to queue it
    }
}

void StreamCloser::run() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
        std::shared_ptr<ILogSource> source = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        closeNow(source);
        lock.lock();
    }
    running_ = false;
    idle_.notify_all();
}

void StreamCloser::finish() {
    std::thread worker;
    {
        std::unique_lock lock(mutex_);
        exiting_ = true;
        idle_.wait(lock, [this] { return !running_; });
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

void StreamCloser::closeNow(std::shared_ptr<ILogSource>& source) noexcept {
    try {
        source->close();
    } catch (...) {
        // A stream that cannot finish closing still goes; its children end with their readers.
    }
    source.reset();
}

}  // namespace ombrix
