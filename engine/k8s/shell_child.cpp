#include "engine/k8s/shell_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix {
namespace {

// Owns the attribute objects of one posix_spawn call.
class SpawnSetup {
  public:
    SpawnSetup(int outputFd, int errorFd) {
        posix_spawn_file_actions_init(&actions_);
        // A child that waits for input (an interactive credential helper) must fail instead.
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions_, errorFd, 2);
        posix_spawnattr_init(&attributes_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // SIGTERM or SIGPIPE ignored by the application must not make the child unstoppable.
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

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
    pid_t pid = -1;
    int rc;
    {
        const SpawnSetup setup(output[1], error[1]);
        std::string commandCopy = command;
        char shell[] = "sh";
        char dashC[] = "-c";
        char* argv[] = {shell, dashC, commandCopy.data(), nullptr};
        rc = posix_spawn(&pid, "/bin/sh", setup.actions(), setup.attributes(), argv, environ);
    }
    closeQuietly(output[1]);
    if (error[1] != output[1]) closeQuietly(error[1]);
    if (rc != 0) {
        closeQuietly(output[0]);
        closeQuietly(error[0]);
        return false;
    }
    child = {pid, output[0], error[0]};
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
