// The driver of the tests of what becomes of kubectl when the process that started it dies: it
// starts kubectl through the engine as Ombrix does, then waits to be killed.
//   kubectl_driver stream    follows a pod's log (ox_k8s_open)
//   kubectl_driver listing   lists namespaces (ox_k8s_list_namespaces), which blocks for as long
//                            as kubectl runs
//   kubectl_driver close     follows a pod's log until its first line, closes it (ox_close) and
//                            exits at once, without being killed
// Exits with 2 on another argument, 1 when the stream cannot start.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/bridge/engine_bridge.h"

namespace {

int closeAfterTheFirstLine() {
    ox_source* stream = ox_k8s_open("prod", 0, "web-1", nullptr, 0, nullptr);
    if (!stream) return 1;
    while (ox_line_count(stream) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ox_close(stream);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "close") == 0) return closeAfterTheFirstLine();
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
