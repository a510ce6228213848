#include "engine/util/thread_start_hook.h"

#include <mutex>
#include <utility>

namespace ombrix {
namespace {

std::mutex hookMutex;
std::function<void()> hook;

}  // namespace

void setThreadStartHookForTest(std::function<void()> next) {
    const std::lock_guard lock(hookMutex);
    hook = std::move(next);
}

void runThreadStartHook() {
    std::function<void()> current;
    {
        // A copy, run without the lock: the hook may start threads that reach here too.
        const std::lock_guard lock(hookMutex);
        current = hook;
    }
    if (current) current();
}

}  // namespace ombrix
