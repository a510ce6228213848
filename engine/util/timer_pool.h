// TimerPool: runs the work of many clients, each at the time it asked for, on a few threads that
// all of them share.
//
// Thread-safe. A client's work never runs on two threads at once, and runs without the pool's
// lock held, so it may ask for its next time from inside. Up to kMostThreads works run side by
// side, so one client's slow work holds another's back only while that many are slow at once. A
// thread with nothing left to wait for ends after kLinger: an idle pool holds no thread. Every
// thread is joined, one that ended by the next call of `at`, the others by the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ombrix {

// Work that a TimerPool runs when it is due.
class ITimedWork {
  public:
    // On one of the pool's threads, never on two at once for one work.
    virtual void runDue() = 0;

  protected:
    ~ITimedWork() = default;
};

class TimerPool {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMostThreads = 4;
    static constexpr std::chrono::milliseconds kLinger{1000};

    // The pool that the process's clients share while any of them holds it; made on first need.
    static std::shared_ptr<TimerPool> shared();

    TimerPool() = default;
    // Ends and joins every thread. No work may run any more: each client forgot its work first.
    // Never called on one of the pool's threads (a work does not drop the last reference).
    ~TimerPool();
    TimerPool(const TimerPool&) = delete;
    TimerPool& operator=(const TimerPool&) = delete;

    // Runs `work` at `when`, or soon after; an earlier time already asked for stands. Asked for
    // while `work` runs, it runs again once that run ended. `work` (borrowed) must outlive its
    // forget().
    void at(ITimedWork* work, Clock::time_point when);
    // Drops the time `work` asked for and waits until it no longer runs, unless called from its
    // own run (which then ends after this returns). Once it returned, `work` runs only when it is
    // asked for again.
    void forget(ITimedWork* work);

  private:
    struct Client {
        Clock::time_point due;
        bool queued = false;   // in queue_ at `due`
        bool running = false;  // on the thread `runner`
        bool again = false;    // asked for while running: queued at `due` once the run ends
        std::thread::id runner;
    };

    void work();
    // Runs the first queued work; lock held on entry and on return, let go while it runs.
    void runFirst(std::unique_lock<std::mutex>& lock);
    // Queues `work` at `when` in place of any time it had; wakes no thread.
    void queueLocked(ITimedWork* work, Client& client, Clock::time_point when);
    void startThreadLocked();
    std::vector<std::thread> takeEndedLocked();

    // Guarded by mutex_. wake_ tells threads of new times and of the end; ran_ of a run's end.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ran_;
    std::unordered_map<ITimedWork*, Client> clients_;            // asked for, or running
    std::set<std::pair<Clock::time_point, ITimedWork*>> queue_;  // due times, the earliest first
    std::vector<std::thread> threads_;                           // running, or ended and not joined
    std::vector<std::thread::id> ended_;
    int alive_ = 0;  // threads that have not ended
    int idle_ = 0;   // of them, those waiting for a time
    bool stop_ = false;
};

}  // namespace ombrix
