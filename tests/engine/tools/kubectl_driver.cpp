// The driver of the tests of what becomes of kubectl when the process that started it dies: it
// starts kubectl through the engine as Ombrix does, then waits to be killed.
//   kubectl_driver stream    follows a pod's log (ox_k8s_open)
//   kubectl_driver listing   lists namespaces (ox_k8s_list_namespaces), which blocks for as long
//                            as kubectl runs
// Exits with 2 on another argument, 1 when the stream cannot start.

#include <unistd.h>

#include <cstring>

#include "engine/bridge/engine_bridge.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "stream") == 0) {
        if (!ox_k8s_open("prod", 0, "web-1", nullptr, 0, nullptr)) return 1;
    } else if (std::strcmp(argv[1], "listing") == 0) {
        ox_k8s_list_namespaces(
            nullptr, [](void*, const char*, const char*) {}, nullptr);
    } else {
        return 2;
    }
    for (;;) pause();
}
