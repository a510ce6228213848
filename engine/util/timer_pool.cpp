#include "engine/util/timer_pool.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/util/shared_instance.h"
#include "engine/util/thread_start_hook.h"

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
    Start start;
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
                // Each looks again: one waiting for a later time, or about to end, takes it up.
                wake_.notify_all();
            } else {
                start = startLocked();
            }
        }
    }
    launch(std::move(start));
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

TimerPool::Start TimerPool::startLocked() {
    Start start;
    if (alive_ >= kMostThreads || starting_) return start;
    // Counted from now, so that no other start overtakes this one; the ended threads stay
    // counted until they are joined.
    ++alive_;
    starting_ = true;
    start.wanted = true;
    start.ended = takeEndedLocked();
    return start;
}

void TimerPool::launch(Start start) {
    if (!start.wanted) return;
    // An ended thread is still there until it is joined: joined first, it leaves its place to the
    // new one. It is past every lock, so this takes no time.
    for (std::thread& thread : start.ended) thread.join();
    runThreadStartHook();
    std::thread thread;
    try {
        thread = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // Out of threads: a running one, or one started by a later call, takes the work up.
    }
    std::lock_guard lock(mutex_);
    starting_ = false;
    if (thread.joinable()) {
        threads_.push_back(std::move(thread));
    } else {
        --alive_;
    }
    // A thread that lingered may end now that no start is under way.
    if (idle_ > 0) wake_.notify_all();
}

std::vector<std::thread> TimerPool::takeEndedLocked() {
    std::vector<std::thread> ended;
    // Each is found: no thread ends while one is starting, the only one not yet in threads_.
    for (const std::thread::id id : ended_) {
        const auto thread = std::find_if(threads_.begin(), threads_.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
        ended.push_back(std::move(*thread));
        threads_.erase(thread);
    }
    ended_.clear();
    return ended;
}

void TimerPool::work() {
    // Named here, not by the thread that started it: that may be a client's, which must not pass
    // for one of the pool's even for a moment.
    pthread_setname_np(pthread_self(), "ombrix-timer");
    std::unique_lock lock(mutex_);
    Clock::time_point idleSince = Clock::now();
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        if (!queue_.empty() && queue_.begin()->first <= now) {
            runFirst(lock);
            idleSince = Clock::now();
        } else if (endsLocked(idleSince, now)) {
            break;
        } else {
            waitLocked(lock, idleSince, now);
        }
    }
    --alive_;
    ended_.push_back(std::this_thread::get_id());
}

bool TimerPool::endsLocked(Clock::time_point idleSince, Clock::time_point now) const {
    if (now - idleSince < kLinger) return false;
    // A thread being started is not yet in threads_: no thread ends before it is, so that the
    // next start finds every ended thread to join.
    if (starting_) return false;
    // Another idle thread waits for the next time if there is one.
    return queue_.empty() || idle_ > 0;
}

void TimerPool::waitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point idleSince,
                           Clock::time_point now) {
    std::optional<Clock::time_point> until;
    if (now - idleSince < kLinger) until = idleSince + kLinger;
    // A copy: the entry may go while this waits.
    if (!queue_.empty() && (!until || queue_.begin()->first < *until)) {
        until = queue_.begin()->first;
    }
    ++idle_;
    if (until) {
        wake_.wait_until(lock, *until);
    } else {
        wake_.wait(lock);
    }
    --idle_;
}

void TimerPool::runFirst(std::unique_lock<std::mutex>& lock) {
    ITimedWork* const work = queue_.begin()->second;
    queue_.erase(queue_.begin());
    Client& client = clients_.find(work)->second;
    client.queued = false;
    client.running = true;
    client.runner = std::this_thread::get_id();
    // What falls due while this runs is not held back behind it.
    Start start;
    if (!queue_.empty() && idle_ == 0) start = startLocked();
    lock.unlock();
    launch(std::move(start));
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
