// StreamCloser: finishes closing pod streams on a thread of its own, so that whoever lets go of a
// stream (the GUI thread, closing a window) never waits out the grace period its kubectl may take
// to end.
//
// Thread-safe. One per process, never destroyed. Its thread runs while streams wait to be closed
// and is joined by the next hand-over that starts another, or when the process exits: exit waits
// until every stream handed over is closed, its kubectl ended and reaped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/file/log_source.h"

namespace ombrix {

class StreamCloser {
  public:
    static StreamCloser& instance();

    // Closes `source` and drops this reference to it on the closer's thread. Ask the stream to
    // stop first (K8sPodSource::requestStop), so that streams handed over together end side by
    // side rather than one grace period after another. Closes it on the calling thread when no
    // thread can be started or the process is exiting. Observers must have unsubscribed.
    void closeLater(std::shared_ptr<ILogSource> source) noexcept;

  private:
    StreamCloser() = default;
    // Moves `source` into the queue; `start` says the caller must start the thread, none running.
    // False, leaving `source` as it was, when it cannot be queued.
    bool enqueue(std::shared_ptr<ILogSource>& source, bool& start) noexcept;
    // Starts the closer's thread, without holding the lock, and joins the one it replaces.
    void startWorker() noexcept;
    // When no thread can be started: closes every stream queued for it on the calling thread.
    void closeStranded() noexcept;
    // The closer's thread: closes streams until none waits.
    void run();
    // At exit: waits for the streams still waiting and joins the thread.
    void finish();
    static void closeNow(std::shared_ptr<ILogSource>& source) noexcept;

    // Guarded by mutex_; changed_ is signalled when a started thread's handle is held and when the
    // thread has closed every stream. Streams wait only while a thread runs, or is being started,
    // to close them (pending_ is empty unless running_). starting_: its handle is not yet held.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<ILogSource>> pending_;
    bool running_ = false;
    bool starting_ = false;
    bool exiting_ = false;
    // The latest thread, running or ended; joined by whoever replaces it, or by finish.
    std::thread worker_;
};

}  // namespace ombrix
