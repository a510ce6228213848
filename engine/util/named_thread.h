// startNamedThread: starts a thread that carries its own name from its first moment.
//
// A new thread takes the name of the thread that starts it and keeps it until it names itself.
// One started on a thread of another kind (an index build started on a timer pool's thread, say)
// would meanwhile pass for one of that kind wherever threads are counted by name (top -H,
// /proc/self/task). The starting thread carries the new thread's name while it starts it instead.
#pragma once

#include <pthread.h>

#include <thread>
#include <utility>

namespace ombrix {

// Starts `body` on a new thread named `name` (at most 15 bytes). Throws as std::thread does.
template <typename Body>
std::thread startNamedThread(const char* name, Body&& body) {
    struct OwnName {
        char name[16] = {};
        OwnName() { pthread_getname_np(pthread_self(), name, sizeof name); }
        ~OwnName() { pthread_setname_np(pthread_self(), name); }
    } own;
    pthread_setname_np(pthread_self(), name);
    return std::thread(std::forward<Body>(body));
}

}  // namespace ombrix
