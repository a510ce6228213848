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
    // Moves `source` into the queue, starting a thread when none runs (`ended` then takes the one
    // it replaces); false, leaving `source` as it was, when it cannot be queued.
    bool enqueue(std::shared_ptr<ILogSource>& source, std::thread& ended) noexcept;
    // The closer's thread: closes streams until none waits.
    void run();
    // At exit: waits for the streams still waiting and joins the thread.
    void finish();
    static void closeNow(std::shared_ptr<ILogSource>& source) noexcept;

    // Guarded by mutex_; idle_ is signalled when the thread has closed every stream. Streams wait
    // only while a thread runs to close them (pending_ is empty unless running_).
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<ILogSource>> pending_;
    bool running_ = false;
    bool exiting_ = false;
    // The latest thread, running or ended; joined by whoever replaces it, or by finish.
    std::thread worker_;
};

}  // namespace ombrix
