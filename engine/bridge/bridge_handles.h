// The handle structs behind the opaque pointers of engine_bridge.h, and the exception guard of the
// flat calls. Private to the engine's bridge sources; never included by the app or the server.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/bridge/engine_bridge.h"
#include "engine/file/log_source.h"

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

// Copies a text into a caller's buffer as every text getter does: at most bufLen - 1 bytes and a
// NUL (bufLen > 0). Returns the text's full length.
inline int64_t copyText(std::string_view text, char* buf, size_t bufLen) {
    const size_t copied = std::min(text.size(), bufLen - 1);
    std::memcpy(buf, text.data(), copied);
    buf[copied] = '\0';
    return static_cast<int64_t>(text.size());
}

// copyText for a line; -1 when there is no such line.
inline int64_t copyLine(const LineSlice& slice, char* buf, size_t bufLen) {
    return slice.exists() ? copyText(slice.text, buf, bufLen) : -1;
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
