#include "engine/k8s/process_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/test_files.h"

namespace ombrix {
namespace {

using Lines = std::vector<std::string>;

// Runs one command to its end and keeps its lines and exit code.
struct ChildRun {
    ChildRun() {
        reader.setLineCallback([this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        reader.setExitCallback([this](int code) { exitCode = code; });
    }
    explicit ChildRun(const std::string& command) : ChildRun() { spawned = reader.spawn(command); }
    bool finish() {
        return test::waitFor([&] { return exitCode.load() != kNoExit; });
    }
    Lines output() {
        const std::lock_guard lock(mutex);
        return lines;
    }
    static constexpr int kNoExit = -1000;
    ProcessReader reader;
    std::mutex mutex;
    Lines lines;
    std::atomic<int> exitCode{kNoExit};
    bool spawned = false;
};

TEST(ProcessReader, ReportsExitCodes) {
    const struct {
        const char* command;
        int code;
    } cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"kill -9 $$", -1},  // ended by a signal
        {"no-such-command-anywhere", 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ChildRun run(c.command);
        ASSERT_TRUE(run.spawned);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.exitCode, c.code);
    }
}

TEST(ProcessReader, JoinsStandardErrorAndSplitsLines) {
    ChildRun run("printf 'a\\r\\nb\\n'; echo err >&2; printf '\\nc\\r\\rd\\nlast'");
    ASSERT_TRUE(run.spawned);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.output(), (Lines{"a", "b", "err", "", "c\r\rd"}));
}

// The descriptors of this process that a child inherits: those not marked close-on-exec.
std::set<std::string> inheritableDescriptors() {
    std::set<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        const int flags = fcntl(std::stoi(name), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(name);
    }
    return fds;
}

TEST(ProcessReader, ChildGetsOnlyItsStandardStreams) {
    ProcessReader running;  // its pipe and wake-up descriptor must not leak into the next child
    ASSERT_TRUE(running.spawn("exec sleep 600"));
    std::set<std::string> expected = inheritableDescriptors();
    expected.insert({"0", "1", "2"});
    ChildRun run("readlink /proc/$$/fd/0; cat; ls /proc/$$/fd");
    ASSERT_TRUE(run.spawned);
    ASSERT_TRUE(run.finish());
    Lines lines = run.output();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "/dev/null");  // and cat ended at once
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST(ProcessReader, KillsALeaderThatIgnoresTerm) {
    ChildRun run("trap '' TERM; echo ready; while :; do sleep 1; done");
    ASSERT_TRUE(run.spawned);
    ASSERT_TRUE(test::waitFor([&] { return run.output() == Lines{"ready"}; }));
    run.reader.kill();
    run.reader.waitForCompletion();  // returns once the grace period ends in SIGKILL
    EXPECT_EQ(run.exitCode, -1);
}

// The kernel kills the child when the thread that forked it ends (so that it ends with a
// killed process); a stream restarted from a short-lived thread must keep running all the same.
TEST(ProcessReader, ChildOutlivesTheThreadThatSpawnedIt) {
    test::TempDir dir;
    const std::string go = dir.file("go");
    ChildRun run;
    pid_t spawner = 0;
    std::thread([&] {
        spawner = gettid();
        run.spawned = run.reader.spawn("echo ready; while [ ! -e '" + go +
                                       "' ]; do sleep 0.01; done; echo alive");
        // The shell runs: whatever its parent-death signal is, it has been set.
        EXPECT_TRUE(test::waitFor([&] { return !run.output().empty(); }));
    }).join();
    ASSERT_TRUE(run.spawned);
    // A signal for the thread's end is sent before the thread leaves /proc.
    const std::string task = "/proc/self/task/" + std::to_string(spawner);
    ASSERT_TRUE(test::waitFor([&] { return !std::filesystem::exists(task); }));
    test::appendTo(go, "");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output(), (Lines{"ready", "alive"}));
}

TEST(ProcessReader, SpawnEndsTheEarlierChild) {
    ProcessReader reader;
    std::atomic<int> exits{0};
    reader.setExitCallback([&](int) { ++exits; });
    ASSERT_TRUE(reader.spawn("exec sleep 600"));
    ASSERT_TRUE(reader.spawn("true"));
    ASSERT_TRUE(test::waitFor([&] { return exits.load() == 2; }));
}

}  // namespace
}  // namespace ombrix
