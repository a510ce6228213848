#include "engine/util/timer_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "engine/util/shared_instance.h"

namespace ombrix {

std::shared_ptr<TimerPool> TimerPool::shared() {
    return SharedInstance<TimerPool>::get([] { return std::make_shared<TimerPool>(); });
}

TimerPool::~TimerPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void TimerPool::at(ITimedWork* work, Clock::time_point when) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        Client& client = clients_[work];
        if (client.running) {
            if (!client.again || when < client.due) client.due = when;
            client.again = true;
        } else if (!client.queued || when < client.due) {
            queueLocked(work, client, when);
            if (idle_ > 0) {
                wake_.notify_all();
            } else if (alive_ < kMostThreads) {
                startThreadLocked();
            }
            // Else every thread runs a work; the first to end takes this one up.
        }
        ended = takeEndedLocked();
    }
    // Threads that ended are past every lock: joining them takes no time.
    for (std::thread& thread : ended) thread.join();
}

void TimerPool::forget(ITimedWork* work) {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto found = clients_.find(work);
        if (found == clients_.end()) return;
        Client& client = found->second;
        if (client.queued) queue_.erase({client.due, work});
        client.queued = false;
        client.again = false;
        if (!client.running) {
            clients_.erase(found);
            return;
        }
        if (client.runner == std::this_thread::get_id()) return;
        // The run may ask for another time before it ends: looked at again then.
        ran_.wait(lock, [&] {
            const auto now = clients_.find(work);
            return now == clients_.end() || !now->second.running;
        });
    }
}

void TimerPool::queueLocked(ITimedWork* work, Client& client, Clock::time_point when) {
    if (client.queued) queue_.erase({client.due, work});
    client.due = when;
    client.queued = true;
    queue_.emplace(when, work);
}

void TimerPool::startThreadLocked() {
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Out of threads: a running one, or one started by a later call, takes the work up.
        return;
    }
    ++alive_;
    pthread_setname_np(threads_.back().native_handle(), "ombrix-timer");
}

std::vector<std::thread> TimerPool::takeEndedLocked() {
    std::vector<std::thread> ended;
    for (const std::thread::id id : ended_) {
        const auto thread = std::find_if(threads_.begin(), threads_.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
        if (thread == threads_.end()) continue;
        ended.push_back(std::move(*thread));
        threads_.erase(thread);
    }
    ended_.clear();
    return ended;
}

void TimerPool::work() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!queue_.empty() && queue_.begin()->first <= Clock::now()) {
            runFirst(lock);
            continue;
        }
        // Nothing due: one thread waits for the next time, the others end.
        if (idle_ > 0) break;
        ++idle_;
        bool lingered = false;
        if (queue_.empty()) {
            lingered = !wake_.wait_for(lock, kLinger, [this] { return stop_ || !queue_.empty(); });
        } else {
            // A copy: the entry may go while this waits.
            const Clock::time_point next = queue_.begin()->first;
            wake_.wait_until(lock, next);
        }
        --idle_;
        if (lingered) break;
    }
    --alive_;
    ended_.push_back(std::this_thread::get_id());
}

void TimerPool::runFirst(std::unique_lock<std::mutex>& lock) {
    ITimedWork* const work = queue_.begin()->second;
    queue_.erase(queue_.begin());
    Client& client = clients_.find(work)->second;
    client.queued = false;
    client.running = true;
    client.runner = std::this_thread::get_id();
    // What falls due while this runs is not held back behind it.
    if (!queue_.empty() && idle_ == 0 && alive_ < kMostThreads) startThreadLocked();
    lock.unlock();
    try {
        work->runDue();
    } catch (...) {
        // A work's failure is its own: the thread goes on serving the others.
    }
    lock.lock();
    const auto found = clients_.find(work);
    found->second.running = false;
    if (found->second.again) {
        found->second.again = false;
        queueLocked(work, found->second, found->second.due);
        // This thread looks at the queue next; one waiting for a later time looks again.
        if (idle_ > 0) wake_.notify_all();
    } else {
        clients_.erase(found);
    }
    ran_.notify_all();
}

}  // namespace ombrix
