// TimerPool: runs the work of many clients, each at the time it asked for, on a few threads that
// all of them share.
//
// Thread-safe. A client's work never runs on two threads at once, and runs without the pool's
// lock held, so it may ask for its next time from inside. Up to kMostThreads works run side by
// side, so one client's slow work holds another's back only while that many are slow at once.
// The pool never has more than kMostThreads threads, counted from their start until they are
// joined, while work runs as well as between times. A thread stays while work keeps coming and
// ends once it had nothing to run for kLinger: an idle pool holds no thread. Every thread is
// joined: one that ended by the call that starts a thread in its place, the others by the
// destructor. No thread is started or joined with the pool's lock held.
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
    // A thread to start, once the ended threads whose places it takes are joined.
    struct Start {
        bool wanted = false;
        std::vector<std::thread> ended;
    };

    void work();
    // Whether a thread idle since `idleSince` ends now: once it lingered, unless it is the one
    // left to wait for the next time.
    bool endsLocked(Clock::time_point idleSince, Clock::time_point now) const;
    // Waits until the next time falls due, work is asked for, or the linger since `idleSince`
    // ran out. Counted idle meanwhile.
    void waitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point idleSince,
                    Clock::time_point now);
    // Runs the first queued work; lock held on entry and on return, let go while it runs.
    void runFirst(std::unique_lock<std::mutex>& lock);
    // Queues `work` at `when` in place of any time it had; wakes no thread.
    void queueLocked(ITimedWork* work, Client& client, Clock::time_point when);
    // A start for queued work that no thread would take up soon; none when the threads are all
    // busy (the first free takes it up) or one is starting already (it takes it up).
    Start startLocked();
    // Carries out `start` without the pool's lock.
    void launch(Start start);
    std::vector<std::thread> takeEndedLocked();

    // Guarded by mutex_. wake_ tells idle threads of new times, of the end and of a thread that
    // now may end; ran_ tells of a run's end.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ran_;
    std::unordered_map<ITimedWork*, Client> clients_;            // asked for, or running
    std::set<std::pair<Clock::time_point, ITimedWork*>> queue_;  // due times, the earliest first
    std::vector<std::thread> threads_;                           // started and not taken to join
    std::vector<std::thread::id> ended_;  // of threads_, those that left work()
    // Threads that have not ended, the one starting included. With ended_, never more than
    // kMostThreads: a thread starts only in place of one that is not there any more.
    int alive_ = 0;
    int idle_ = 0;           // of them, those waiting for a time
    bool starting_ = false;  // a start is under way, its thread not yet in threads_
    bool stop_ = false;
};

}  // namespace ombrix
