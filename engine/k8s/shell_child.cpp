#include "engine/k8s/shell_child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix {
namespace {

// What the child needs between fork and exec, made before the fork: the child of a process with
// other threads may only make async-signal-safe calls (a lock another thread held stays held).
struct ChildPlan {
    char* const* argv;
    int outputFd;
    int errorFd;
    pid_t parent;
};

// dup2 onto the descriptor itself would leave it close-on-exec.
void moveOnto(int fd, int target) {
    if (fd == target) {
        fcntl(target, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

[[noreturn]] void becomeShell(const ChildPlan& plan) {
    setpgid(0, 0);
    // A child that waits for input (an interactive credential helper) must fail instead.
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0) _exit(127);
    moveOnto(input, 0);
    if (input != 0) close(input);
    moveOnto(plan.outputFd, 1);
    moveOnto(plan.errorFd, 2);
    // Nothing else ends the child when the process dies by SIGKILL or a crash (it leads a group
    // of its own, out of reach of a terminal's hangup): the kernel signals it when the thread
    // that forked it ends, and keeps that across exec. SIGKILL, because a kubectl that ignores
    // SIGTERM would live on for good, and `kubectl logs` or a listing has nothing to clean up. A
    // parent that died before this call would be missed, so the child checks it is still the
    // one that forked it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);
    // SIGTERM or SIGPIPE ignored by the application must not make the child unstoppable.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) sigaction(number, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/sh", plan.argv, environ);
    _exit(127);
}

// Forks the child with every signal blocked, so no handler of the application runs in it before
// it has reset them; the child unblocks them just before exec.
pid_t forkShell(const ChildPlan& plan) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) becomeShell(plan);
    // The child makes its group too, but only once it runs: made here as well, the group exists
    // before the caller can signal it. Once the child has exec'd this fails, harmlessly.
    if (pid > 0) setpgid(pid, pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

bool spawnShellChild(const std::string& command, StandardError standardError, ShellChild& child) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    int error[2] = {-1, output[1]};
    if (standardError == StandardError::OwnPipe && pipe2(error, O_CLOEXEC) != 0) {
        closeQuietly(output[0]);
        closeQuietly(output[1]);
        return false;
    }
    std::string commandCopy = command;
    char shell[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, commandCopy.data(), nullptr};
    const pid_t pid = forkShell({argv, output[1], error[1], getpid()});
    closeQuietly(output[1]);
    if (error[1] != output[1]) closeQuietly(error[1]);
    if (pid < 0) {
        closeQuietly(output[0]);
        closeQuietly(error[0]);
        return false;
    }
    // The child cannot be reaped by anyone but the caller, so its id names it until then. A
    // process descriptor is always close-on-exec.
    const int endedFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    child = {pid, output[0], error[0], endedFd};
    return true;
}

bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return true;
    }
    return info.si_pid == pid;
}

std::optional<int> waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

int exitCodeOf(std::optional<int> status) {
    if (!status) return 0;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace ombrix
