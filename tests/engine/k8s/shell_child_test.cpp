#include "engine/k8s/shell_child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace ombrix {
namespace {

// A stop sent the moment a child is spawned must reach its whole group: until the child has made
// its group, a signal to the group's id reaches nothing, and the stop then waits out the grace
// period before the kill. Many rounds, because the child makes its group itself when it runs.
TEST(ShellChild, LeadsAGroupOfItsOwnFromTheMomentItIsSpawned) {
    constexpr int kRounds = 200;
    int groupsMissing = 0;
    for (int round = 0; round < kRounds; ++round) {
        ShellChild child;
        ASSERT_TRUE(spawnShellChild("exec sleep 30", StandardError::JoinedWithOutput, child));
        if (getpgid(child.pid) != child.pid) ++groupsMissing;
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        waitForChild(child.pid);
        close(child.outputFd);
        if (child.endedFd >= 0) close(child.endedFd);
    }
    EXPECT_EQ(groupsMissing, 0) << "of " << kRounds << " children";
}

}  // namespace
}  // namespace ombrix
