// ProcessReader: runs one shell command and hands its output over line by line.
//
// The command runs as `/bin/sh -c` in a process group of its own, with standard input from
// /dev/null and standard output and standard error joined into one close-on-exec pipe. A reader
// thread of its own starts the child (so the child is ended should the process die; see
// spawnShellChild), splits the output into lines and, once the output ends or the child has
// ended, kills whatever is left of its group, reaps the child and reports its exit code. Threads:
// spawn, waitForCompletion and destruction belong to the owner (one thread at a time, never the
// reader thread itself); kill may come from any thread; the callbacks run on the reader thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix {

class ProcessReader {
  public:
    // One line without its line end (LF, or CR LF); lines are cut at 1 MiB.
    using LineCallback = std::function<void(const std::string& line)>;
    // The child's exit status when it exited, -1 when a signal ended it (or its output could not
    // be read), 0 when there was no child left to reap.
    using ExitCallback = std::function<void(int code)>;

    ProcessReader();
    // Ends the child as spawn does, then drops both callbacks.
    ~ProcessReader();
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;

    void setLineCallback(LineCallback callback);
    void setExitCallback(ExitCallback callback);
    // Copies; an unset line callback reads as one that does nothing, an unset exit callback as
    // empty.
    LineCallback lineCallback() const;
    ExitCallback exitCallback() const;

    // Ends any earlier child, then starts `command` and its reader thread. False when the child
    // or the thread cannot be started; no callback runs then.
    [[nodiscard]] bool spawn(const std::string& command);
    // Asks the child's process group to stop (SIGTERM) and the reader thread to stop reading.
    // The reader kills the group (SIGKILL) when its leader has not ended after a short wait.
    void kill();
    // Joins the reader thread, then reaps a child it left. Call kill first unless the child is
    // known to end by itself.
    void waitForCompletion();

  private:
    // Reader thread: starts the child, tells spawn through `started`, then reads.
    void runChild(const std::string& command, std::promise<bool>& started);
    // Reads until the output ends, a stop is asked for, or, once the leader has ended (`endedFd`
    // becomes readable; -1 when there is none), a grace period passes.
    void readerLoop(int outputFd, int endedFd);
    // Delivers the lines that `bytes` completes; a partial line waits in `pending`.
    void deliverLines(const char* bytes, size_t size, std::string& pending);
    // kill, then waitForCompletion.
    void endChild();
    // Waits for the child to end (escalating to SIGKILL when a stop was asked for and the grace
    // period ran out), kills what is left of its group, reaps it and returns its exit code as
    // ExitCallback gives it.
    int reapChild();
    void signalGroup(int signal);
    void wakeReader();
    void drainWake();

    // Published to kill() and the reaper. The child leads its own process group, so -pid_ names
    // the group. Cleared under signalMutex_ before the leader is reaped.
    std::atomic<pid_t> pid_{-1};
    // Tells the reader thread to stop; raised by kill and spawn's clean-up.
    std::atomic<bool> stopRequested_{false};

    // Constant after construction: an eventfd that wakes the reader's poll (-1 when none could
    // be made; spawn then refuses).
    const int wakeFd_;

    // Owner thread only.
    std::thread readerThread_;

    // Serialises signalling the group with reaping its leader, so a signal never reaches a
    // recycled process id.
    std::mutex signalMutex_;

    // Guarded by callbackMutex_; the callbacks are copied out and called without it.
    mutable std::mutex callbackMutex_;
    LineCallback lineCallback_;
    ExitCallback exitCallback_;
};

}  // namespace ombrix
