#include "app/support/test_host.h"

#include <atomic>

namespace {
// Set once at the start of a test process; read anywhere.
std::atomic<bool> testHostActive{false};
}  // namespace

bool TestHost::isActive() {
    return testHostActive.load(std::memory_order_relaxed);
}

void TestHost::setActive(bool active) {
    testHostActive.store(active, std::memory_order_relaxed);
}
