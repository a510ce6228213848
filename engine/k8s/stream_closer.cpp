#include "engine/k8s/stream_closer.h"

#include <cstdlib>
#include <utility>

#include "engine/util/thread_start_hook.h"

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
    bool start = false;
    if (!enqueue(source, start)) {
        closeNow(source);
        return;
    }
    if (start) startWorker();
}

bool StreamCloser::enqueue(std::shared_ptr<ILogSource>& source, bool& start) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        if (exiting_) return false;
        pending_.push_back(std::move(source));
        // The caller that finds no thread running starts one, outside the lock; streams queued
        // meanwhile wait for that thread.
        start = !running_;
        if (start) running_ = starting_ = true;
        return true;
    } catch (...) {
        return false;  // no room to queue it
    }
}

void StreamCloser::startWorker() noexcept {
    std::thread worker;
    try {
        runThreadStartHook();
        worker = std::thread([this] { run(); });
    } catch (...) {
        closeStranded();
        return;
    }
    std::thread ended;
    {
        const std::lock_guard lock(mutex_);
        // The thread replaced has closed its last stream and is leaving: a short join below.
        ended = std::exchange(worker_, std::move(worker));
        starting_ = false;
    }
    changed_.notify_all();
    if (ended.joinable()) ended.join();
}

void StreamCloser::closeStranded() noexcept {
    std::deque<std::shared_ptr<ILogSource>> stranded;
    {
        const std::lock_guard lock(mutex_);
        stranded.swap(pending_);
        running_ = false;
        starting_ = false;
    }
    changed_.notify_all();
    for (auto& source : stranded) closeNow(source);
}

void StreamCloser::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!pending_.empty()) {
            std::shared_ptr<ILogSource> source = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            closeNow(source);
            lock.lock();
        }
        // Not done until this thread's handle is held: the next hand-over joins it from there.
        changed_.wait(lock, [this] { return !starting_; });
        if (pending_.empty()) break;
    }
    running_ = false;
    changed_.notify_all();
}

void StreamCloser::finish() {
    std::thread worker;
    {
        std::unique_lock lock(mutex_);
        exiting_ = true;
        changed_.wait(lock, [this] { return !running_; });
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
