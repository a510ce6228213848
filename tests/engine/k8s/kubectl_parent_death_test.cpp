// kubectl runs in a process group of its own, out of reach of a terminal's hangup; when the
// process that started it is killed or crashes, it must end all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/fake_kubectl.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// The driver program (tests/engine/tools/kubectl_driver.cpp) running in one mode; killed and
// reaped at the latest when the test ends.
class Driver {
  public:
    explicit Driver(const char* mode) {
        const char* argv[] = {OMBRIX_KUBECTL_DRIVER, mode, nullptr};
        if (posix_spawn(&pid_, OMBRIX_KUBECTL_DRIVER, nullptr, nullptr, const_cast<char**>(argv),
                        environ) != 0) {
            pid_ = -1;
        }
    }
    ~Driver() { kill(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for it to end by itself and reaps it; its wait status, or nothing when it has not
    // ended by `deadline`.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline) {
        int status = 0;
        if (!test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) {
            return std::nullopt;
        }
        pid_ = -1;
        return status;
    }
    // Kills it with SIGKILL, as a crash or `kill -9` would end Ombrix, and reaps it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Ends the process whose id is in `pidText`, and the group it belongs to, should the test leave
// it running.
struct LeftOver {
    ~LeftOver() {
        if (!test::processRunning(pidText)) return;
        const pid_t pid = std::atoi(pidText.c_str());
        const pid_t group = getpgid(pid);
        if (group > 0) ::kill(-group, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    std::string pidText;
};

TEST(KubectlChildren, EndWhenTheProcessThatStartedThemIsKilled) {
    // Like kubectl on a quiet pod: one process that has printed and waits for more. It never
    // writes again, so the pipe's closing cannot end it.
    const struct {
        const char* name;
        const char* body;
    } kubectls[] = {
        {"kubectl", ""},
        {"kubectl ignoring SIGTERM", "trap '' TERM; "},  // sleep inherits the ignored signal
    };
    for (const auto& kubectl : kubectls) {
        test::FakeKubectl fake;
        fake.install(std::string(kubectl.body) +
                     "echo namespace/a; echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"; "
                     "exec sleep 600");
        for (const char* mode : {"stream", "listing"}) {
            SCOPED_TRACE(std::string(kubectl.name) + ", " + mode);
            std::filesystem::remove(fake.file("pid"));
            Driver driver(mode);
            ASSERT_TRUE(driver.started());
            ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(fake.file("pid")); }));
            const LeftOver left{fake.read("pid")};
            ASSERT_TRUE(test::processRunning(left.pidText));
            driver.kill();
            EXPECT_TRUE(test::waitFor([&] { return !test::processRunning(left.pidText); }, 1s));
        }
    }
}

// A stream closed just before the process exits: the process waits for its kubectl to end (one
// that ignores SIGTERM is killed after its grace period) rather than leave it behind.
TEST(KubectlChildren, AStreamClosedRightBeforeExitEndsBeforeTheProcess) {
    test::FakeKubectl fake;
    fake.install(
        "trap '' TERM; echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"; echo ready; "
        "exec sleep 600");
    Driver driver("close");
    ASSERT_TRUE(driver.started());
    const std::optional<int> status = driver.waitForExit(60s);
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const LeftOver left{fake.read("pid")};
    EXPECT_FALSE(test::processRunning(left.pidText));
}

}  // namespace
}  // namespace ombrix
