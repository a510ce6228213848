// The flat calls of the Kubernetes family: listings through KubectlClient and pod log streams.
#include <memory>
#include <string>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/k8s/k8s_pod_source.h"
#include "engine/k8s/kubectl_client.h"
#include "engine/k8s/listing_runner.h"

using ombrix::K8sResourceKind;
using ombrix::KubectlClient;
using ombrix::ListingError;
using ombrix::ListingFailure;

namespace {

std::string orEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

// Why the calling thread's last Kubernetes call came to nothing. Per thread, because the calls
// block their own thread and the caller asks right after, on that thread.
thread_local ListingError lastError;

// Runs the body of a Kubernetes call with the thread's last error cleared first; the body sets
// it. An exception gives the neutral result, as in every flat call, and counts as a failure.
template <typename R, typename F>
R reporting(R neutral, F&& body) noexcept {
    try {
        lastError = {};
        return body();
    } catch (...) {
        lastError.failure = ListingFailure::Failed;
        return neutral;
    }
}

}  // namespace

extern "C" {

int ox_k8s_available(const char* kubeconfig) {
    return reporting(
        0, [&] { return KubectlClient(orEmpty(kubeconfig)).isAvailable(&lastError) ? 1 : 0; });
}

void ox_k8s_list_namespaces(const char* kubeconfig, ox_list_callback cb, void* user) {
    reporting(0, [&] {
        if (!cb) return 0;
        for (const auto& ns : KubectlClient(orEmpty(kubeconfig)).getNamespaces(&lastError)) {
            cb(user, ns.name.c_str(), "");
        }
        return 0;
    });
}

void ox_k8s_list_resources(const char* kubeconfig, int32_t kind, const char* ns,
                           ox_list_callback cb, void* user) {
    reporting(0, [&] {
        if (!ns || !cb) return 0;
        const KubectlClient client(orEmpty(kubeconfig));
        for (const auto& resource :
             client.getResources(static_cast<K8sResourceKind>(kind), ns, &lastError)) {
            cb(user, resource.name.c_str(), resource.status.c_str());
        }
        return 0;
    });
}

void ox_k8s_list_containers(const char* kubeconfig, const char* ns, const char* pod,
                            ox_list_callback cb, void* user) {
    reporting(0, [&] {
        if (!ns || !pod || !cb) return 0;
        // The pod's name never reaches kubectl here, but is refused as in every other call.
        if (auto refusal = KubectlClient::refusalOf({pod})) {
            lastError = std::move(*refusal);
            return 0;
        }
        for (const auto& entry : KubectlClient(orEmpty(kubeconfig)).getPods(ns, &lastError)) {
            if (entry.name != pod) continue;
            for (const auto& container : entry.containers) {
                cb(user, container.name.c_str(), container.isInit ? "init" : "");
            }
            break;
        }
        return 0;
    });
}

int ox_k8s_last_failure(void) {
    return static_cast<int>(lastError.failure);
}

int64_t ox_k8s_last_error(char* buf, size_t buf_len) {
    if (!buf || buf_len == 0 || !lastError) return -1;
    return ombrix::copyText(lastError.message, buf, buf_len);
}

void ox_k8s_cancel_listings(void) {
    ombrix::guarded(0, [] {
        ombrix::cancelRunningListings();
        return 0;
    });
}

ox_source* ox_k8s_open(const char* ns, int32_t kind, const char* name, const char* container,
                       int32_t all_replicas, const char* kubeconfig) {
    return reporting<ox_source*>(nullptr, [&]() -> ox_source* {
        if (!ns || !name) return nullptr;
        ombrix::K8sConnectionConfig config;
        config.kubeconfig = orEmpty(kubeconfig);
        config.namespace_ = ns;
        config.kind = kind;
        config.name = name;
        config.container = orEmpty(container);
        config.allReplicas = all_replicas != 0;
        if (auto refusal = KubectlClient::refusalOf(config)) {
            lastError = std::move(*refusal);
            return nullptr;
        }
        auto pod = std::make_unique<ombrix::K8sPodSource>();
        if (!pod->connect(config)) {
            lastError = {ListingFailure::NotStarted, "could not start kubectl"};
            return nullptr;
        }
        auto handle = std::make_unique<ox_source>();
        handle->pod = pod.get();
        handle->source = std::move(pod);
        return handle.release();
    });
}

}  // extern "C"
