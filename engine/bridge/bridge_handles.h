// The handle structs behind the opaque pointers of engine_bridge.h, and the exception guard of the
// flat calls. Private to the engine's bridge sources; never included by the app or the server.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/bridge/engine_bridge.h"
#include "engine/log_source.h"

namespace ombrix {
class LocalFileSource;
class K8sPodSource;
class LogView;

// Runs the body of a flat call, turning any exception into the call's neutral result.
template <typename R, typename F>
R guarded(R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}

// Copies a line's bytes into a caller's buffer as every text getter does: at most bufLen - 1
// bytes and a NUL. Returns the line's full length, or -1 when there is no such line.
inline int64_t copyLine(const LineSlice& slice, char* buf, size_t bufLen) {
    if (!slice.exists()) return -1;
    const size_t copied = std::min(slice.text.size(), bufLen - 1);
    std::memcpy(buf, slice.text.data(), copied);
    buf[copied] = '\0';
    return static_cast<int64_t>(slice.text.size());
}
}  // namespace ombrix

// A source handle: `source` serves every source-generic call; exactly one of `file` and `pod`
// names the same object by its kind. The source is shared so that a search handle whose run reads
// it keeps it alive after ox_close, when result sets outlive their window.
struct ox_source {
    std::shared_ptr<ombrix::ILogSource> source;
    ombrix::LocalFileSource* file = nullptr;
    ombrix::K8sPodSource* pod = nullptr;
};

// A view handle: the filtered view of one source. The search handle reaches the view through it.
struct ox_view {
    std::unique_ptr<ombrix::LogView> view;
};
