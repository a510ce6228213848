// The flat calls of the Kubernetes family: listings through KubectlClient and pod log streams.
#include <memory>
#include <string>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/k8s_pod_source.h"
#include "engine/kubectl_client.h"

using ombrix::guarded;
using ombrix::K8sResourceKind;
using ombrix::KubectlClient;

namespace {

std::string orEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace

extern "C" {

int ox_k8s_available(const char* kubeconfig) {
    return guarded(0, [&] { return KubectlClient(orEmpty(kubeconfig)).isAvailable() ? 1 : 0; });
}

void ox_k8s_list_namespaces(const char* kubeconfig, ox_list_callback cb, void* user) {
    if (!cb) return;
    guarded(0, [&] {
        for (const auto& ns : KubectlClient(orEmpty(kubeconfig)).getNamespaces()) {
            cb(user, ns.name.c_str(), "");
        }
        return 0;
    });
}

void ox_k8s_list_resources(const char* kubeconfig, int32_t kind, const char* ns,
                           ox_list_callback cb, void* user) {
    if (!ns || !cb) return;
    guarded(0, [&] {
        const KubectlClient client(orEmpty(kubeconfig));
        for (const auto& resource : client.getResources(static_cast<K8sResourceKind>(kind), ns)) {
            cb(user, resource.name.c_str(), resource.status.c_str());
        }
        return 0;
    });
}

void ox_k8s_list_containers(const char* kubeconfig, const char* ns, const char* pod,
                            ox_list_callback cb, void* user) {
    if (!ns || !pod || !cb) return;
    guarded(0, [&] {
        for (const auto& entry : KubectlClient(orEmpty(kubeconfig)).getPods(ns)) {
            if (entry.name != pod) continue;
            for (const auto& container : entry.containers) {
                cb(user, container.name.c_str(), container.isInit ? "init" : "");
            }
            break;
        }
        return 0;
    });
}

ox_source* ox_k8s_open(const char* ns, int32_t kind, const char* name, const char* container,
                       int32_t all_replicas, const char* kubeconfig) {
    if (!ns || !name) return nullptr;
    return guarded<ox_source*>(nullptr, [&]() -> ox_source* {
        ombrix::K8sConnectionConfig config;
        config.kubeconfig = orEmpty(kubeconfig);
        config.namespace_ = ns;
        config.kind = kind;
        config.name = name;
        config.container = orEmpty(container);
        config.allReplicas = all_replicas != 0;
        auto pod = std::make_unique<ombrix::K8sPodSource>();
        if (!pod->connect(config)) return nullptr;
        auto handle = std::make_unique<ox_source>();
        handle->pod = pod.get();
        handle->source = std::move(pod);
        return handle.release();
    });
}

}  // extern "C"
