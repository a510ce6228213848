// A hook that tests set to stand in for a slow thread start, as on a loaded machine: the engine
// runs it on the calling thread right before it starts a thread that a caller could otherwise
// find itself waiting for (a timer pool's, the stream closer's). A test then shows that nobody
// waits on a lock held across the start.
#pragma once

#include <functional>

namespace ombrix {

// Sets the hook (none: nothing runs). Any thread.
void setThreadStartHookForTest(std::function<void()> hook);

// Runs the hook set, if any. Called right before such a thread is started.
void runThreadStartHook();

}  // namespace ombrix
