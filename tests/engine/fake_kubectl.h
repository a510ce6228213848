// A fake `kubectl` for the engine tests: a shell script in a private folder put first on PATH.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/test_files.h"

namespace ombrix::test {

// Installs a `kubectl` script whose body the test gives; the body sees the folder as "$d" and
// may call `record_args`, which appends every argument, each ended by a NUL, to "$d/args".
// PATH is restored when the fake goes away. Make it before any child is started.
class FakeKubectl {
  public:
    FakeKubectl() {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (dir_.file("") + ":" + oldPath_).c_str(), 1);
    }
    ~FakeKubectl() { setenv("PATH", oldPath_.c_str(), 1); }
    FakeKubectl(const FakeKubectl&) = delete;
    FakeKubectl& operator=(const FakeKubectl&) = delete;

    void install(const std::string& body) const {
        const std::string script = "#!/bin/sh\nd='" + dir_.file("") +
                                   "'\nrecord_args() { printf '%s\\0' \"$@\" >> \"$d/args\"; }\n" +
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

  private:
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
