/*
 * Implements the source calls of the C interface as thin wrappers over C++ sources. A handle owns
 * its source through `source`; `file` and `pod` are typed pointers that also tell the kinds apart,
 * so a call tests them to choose file or pod behaviour and otherwise goes through `source`. Work
 * that may throw runs in `guarded`, whose first argument is the result given on failure.
 */
#include "engine/bridge/engine_bridge.h"

#include <algorithm>
#include <cstring>

#include "engine/bridge/bridge_handles.h"
#include "engine/file/local_file_source.h"
#include "engine/k8s/k8s_pod_source.h"
#include "engine/k8s/stream_closer.h"

using ombrix::guarded;

extern "C" {

ox_source* ox_open(const char* path) {
    if (!path) return nullptr;
    return guarded<ox_source*>(nullptr, [&]() -> ox_source* {
        auto file = std::make_unique<ombrix::LocalFileSource>();
        if (!file->open(path)) return nullptr;
        auto handle = std::make_unique<ox_source>();
        // Taken before the move below, which empties the local pointer; the object itself stays
        // where it is, so `file` remains valid as long as `source` owns it.
        handle->file = file.get();
        handle->source = std::move(file);
        handle->file->startIndexing(nullptr, nullptr);
        return handle.release();
    });
}

void ox_close(ox_source* src) {
    if (!src) return;
    guarded(0, [&] {
        if (src->pod) {
            // Its kubectl may take its grace period to end; the caller, the GUI thread closing a
            // window, does not wait for that.
            src->pod->requestStop();
            // After this move the handle no longer owns the stream, so the delete below does not
            // end it.
            ombrix::StreamCloser::instance().closeLater(std::move(src->source));
        } else {
            src->source->close();
        }
        return 0;
    });
    // Outside the guard, so the handle is freed even when closing throws.
    delete src;
}

int ox_source_is_k8s(ox_source* src) {
    return src && src->pod ? 1 : 0;
}

uint64_t ox_line_count(ox_source* src) {
    if (!src) return 0;
    return guarded<uint64_t>(0, [&] { return src->source->estimatedLineCount(); });
}

int ox_index_complete(ox_source* src) {
    if (!src) return 0;
    if (src->pod) return 1;
    return guarded(0, [&] { return src->source->isIndexComplete() ? 1 : 0; });
}

int64_t ox_get_line(ox_source* src, uint64_t line, char* buf, size_t buf_len) {
    if (!src || !buf || buf_len == 0) return -1;
    return guarded<int64_t>(
        -1, [&] { return ombrix::copyLine(src->source->getLine(line), buf, buf_len); });
}

uint64_t ox_file_size(ox_source* src) {
    if (!src) return 0;
    if (src->file) return src->file->fileSize();
    return guarded<uint64_t>(0, [&] { return src->source->state().size; });
}

int ox_source_encoding(ox_source* src) {
    return src && src->file ? static_cast<int>(src->file->encoding()) : 0;
}

uint64_t ox_source_generation(ox_source* src) {
    return src ? src->source->generationId() : 0;
}

uint64_t ox_source_lines_dropped(ox_source* src, uint64_t* generation) {
    if (src && src->pod) {
        return guarded<uint64_t>(0, [&] { return src->pod->linesDropped(generation); });
    }
    if (generation) *generation = src ? src->source->generationId() : 0;
    return 0;
}

uint64_t ox_source_file_id(ox_source* src) {
    return src && src->file ? src->file->inode() : 0;
}

float ox_source_index_progress(ox_source* src) {
    // Null, a pod stream and a finished index all give 1.0; only a file still being indexed
    // reaches the clamp, where 0.4 stays 0.4 and 1.2 would become 1.0.
    if (!src || !src->file || src->file->isIndexComplete()) return 1.0f;
    return std::clamp(src->file->indexingProgress(), 0.0f, 1.0f);
}

}  // extern "C"
