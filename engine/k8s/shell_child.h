// Shell children of the engine: `/bin/sh -c` commands started in a process group of their own,
// with close-on-exec pipes for their output, and the waits that reap them. Free functions; any
// thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace ombrix {

// A child started by spawnShellChild: its process id (also its process-group id), the read ends
// of its output pipes (errorFd is -1 when standard error joins the output) and a descriptor of
// the process that becomes readable once it has ended, without reaping it (-1 when the system
// gives none), all the caller's to reap and close. The output may outlive the child: a process it
// left behind can hold the pipes open.
struct ShellChild {
    pid_t pid = -1;
    int outputFd = -1;
    int errorFd = -1;
    int endedFd = -1;
};

enum class StandardError {
    JoinedWithOutput,  // one pipe for both, read as one stream
    OwnPipe,           // a pipe of its own, never mixed into the output
};

// Starts `/bin/sh -c command` in a new process group with standard input from /dev/null and
// standard output and standard error into pipes. Signals the parent ignores or blocks are reset
// for the child. The child is sent SIGKILL when the calling thread ends, so that it never
// outlives a process killed or crashed: call this from a thread that lives until the child is
// reaped. A command that should end with its shell execs its program. False when a pipe or the
// process cannot be made.
[[nodiscard]] bool spawnShellChild(const std::string& command, StandardError standardError,
                                   ShellChild& child);

// Whether the child `pid` has ended (or cannot be waited for). It is left unreaped, so its id, and
// the id of the process group it leads, stay reserved: the group may still be signalled safely.
bool childHasEnded(pid_t pid);

// Blocks until the child `pid` ends and reaps it; its wait status, or nothing when there is no
// such child.
std::optional<int> waitForChild(pid_t pid);

// The exit code of a wait status: the status the child exited with, -1 when a signal ended it,
// 0 when there was no child to wait for.
int exitCodeOf(std::optional<int> status);

}  // namespace ombrix
