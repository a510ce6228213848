// The handle structs behind the opaque pointers of engine_bridge.h, and the exception guard of the
// flat calls. Private to the engine's bridge sources; never included by the app or the server.
#pragma once

#include <memory>

#include "engine/bridge/engine_bridge.h"
#include "engine/log_source.h"

namespace ombrix {
class LocalFileSource;
class K8sPodSource;

// Runs the body of a flat call, turning any exception into the call's neutral result.
template <typename R, typename F>
R guarded(R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}
}  // namespace ombrix

// A source handle: `source` serves every source-generic call; exactly one of `file` and `pod`
// names the same object by its kind.
struct ox_source {
    std::unique_ptr<ombrix::ILogSource> source;
    ombrix::LocalFileSource* file = nullptr;
    ombrix::K8sPodSource* pod = nullptr;
};
