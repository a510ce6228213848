// A fake `kubectl` for the engine tests: a shell script in a private folder put first on PATH.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/test_files.h"

namespace ombrix::test {

// A file of /proc; empty when it cannot be read, as once its process is reaped.
inline std::string readProcFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// Installs a `kubectl` script whose body the test gives; the body sees the folder as "$d" and
// may call `record_args`, which appends every argument, each ended by a NUL, to "$d/args", and
// `leave_child`, which starts a process in kubectl's process group that ignores SIGTERM, SIGHUP
// and SIGINT and never ends by itself (as a credential helper or a plugin kubectl forked might),
// its standard streams on /dev/null; `leave_child_on_output` does the same with kubectl's output
// and standard error. PATH is restored when the fake goes away, and whatever it left is killed.
// Make it before any child is started.
class FakeKubectl {
  public:
    FakeKubectl() {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (dir_.file("") + ":" + oldPath_).c_str(), 1);
    }
    ~FakeKubectl() {
        setenv("PATH", oldPath_.c_str(), 1);
        for (const pid_t pid : leftovers()) killIfLeftover(pid);
    }
    FakeKubectl(const FakeKubectl&) = delete;
    FakeKubectl& operator=(const FakeKubectl&) = delete;

    void install(const std::string& body) const {
        const std::string script =
            "#!/bin/sh\nd='" + dir_.file("") +
            "'\nrecord_args() { printf '%s\\0' \"$@\" >> \"$d/args\"; }\n"
            // The folder's "leftover" is the mark by which leftovers() knows them.
            "leave_child_on_output() {\n"
            "  sh -c 'trap \"\" TERM HUP INT; while :; do sleep 1; done' \"$d/leftover\" "
            "</dev/null &\n"
            "}\n"
            "leave_child() { leave_child_on_output >/dev/null 2>&1; }\n" +
            body + "\n";
        chmod(dir_.write("kubectl", script).c_str(), 0755);
    }
    // Writes a file the script may read.
    void write(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
    std::string read(const std::string& name) const { return readAll(dir_.file(name)); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Every recorded argument, in order.
    std::vector<std::string> recordedArgs() const {
        std::vector<std::string> args;
        const std::string bytes = read("args");
        size_t start = 0;
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(bytes.substr(start, end - start));
        }
        return args;
    }

    // The processes running now (zombies aside) that leave_child started for this fake.
    std::vector<pid_t> leftovers() const {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid > 0 && isLeftover(pid)) found.push_back(pid);
        }
        return found;
    }

  private:
    // The process's state is read apart from its name, which may hold blanks and parentheses;
    // its files vanish the moment it is reaped, which reads as nothing.
    bool isLeftover(pid_t pid) const {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string stat = readProcFile(proc + "/stat");
        const size_t nameEnd = stat.rfind(") ");
        if (nameEnd == std::string::npos || stat.compare(nameEnd + 2, 1, "Z") == 0) return false;
        // What "$d/leftover" reads in the script ("$d" ends in a slash).
        const std::string mark = dir_.file("") + "/leftover";
        const std::string cmdline = readProcFile(proc + "/cmdline");
        return cmdline.find(std::string(1, '\0') + mark + '\0') != std::string::npos;
    }

    // Through a descriptor of the process, checked to be one of ours after it was opened, so a
    // process id reused meanwhile is never signalled.
    void killIfLeftover(pid_t pid) const {
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (handle < 0) return;
        if (isLeftover(pid)) syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        close(handle);
    }

    TempDir dir_;
    std::string oldPath_;
};

// Whether the process whose id is written in `pidText` still runs (a zombie counts as gone).
inline bool processRunning(const std::string& pidText) {
    const int pid = std::atoi(pidText.c_str());
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    stat >> ignored >> ignored >> state;
    return state != "Z";
}

}  // namespace ombrix::test
