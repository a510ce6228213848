// The flat calls of the watching family: following a file source's file as it changes.
#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/file/local_file_source.h"
#include "engine/k8s/k8s_pod_source.h"

using ombrix::guarded;

extern "C" {

// Does nothing for a source without a file, such as a pod stream; the stop, quiesce and poll calls
// keep the same rule.
void ox_source_start_watching(ox_source* src) {
    if (!src || !src->file) return;
    guarded(0, [&] {
        src->file->startWatching();
        return 0;
    });
}

void ox_source_stop_watching(ox_source* src) {
    if (!src || !src->file) return;
    guarded(0, [&] {
        src->file->stopWatching();
        return 0;
    });
}

int ox_source_is_watching(ox_source* src) {
    if (!src) return 0;
    // A pod source is judged by its stream alone and the file is not consulted. Every state other
    // than Streaming reads as 0.
    if (src->pod) {
        return src->pod->streamState() == ombrix::K8sPodSource::StreamState::Streaming ? 1 : 0;
    }
    return src->file && src->file->isWatching() ? 1 : 0;
}

void ox_source_quiesce(ox_source* src) {
    if (!src || !src->file) return;
    guarded(0, [&] {
        src->file->quiesce();
        return 0;
    });
}

// The check for changes is made within this call, on the caller's thread, whether or not watching
// was started.
void ox_source_poll(ox_source* src) {
    if (!src || !src->file) return;
    guarded(0, [&] {
        src->file->pollForChanges();
        return 0;
    });
}

}  // extern "C"
