// KubectlClient: the engine's only way into a Kubernetes cluster, through the `kubectl` tool.
//
// Listings run one `kubectl` through /bin/sh and block the calling thread until it ends or its time
// runs out; nothing is kept between calls, so calls on several threads may overlap. The records
// below are plain values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/k8s/listing_runner.h"

namespace ombrix {

// What a listing or a stream targets. Any other value is not a kind: it lists nothing and
// streams as a pod.
enum class K8sResourceKind : int32_t {
    Pod = 0,
    Deployment = 1,
    StatefulSet = 2,
    DaemonSet = 3,
    Job = 4,
    CronJob = 5,
    Service = 6,
    ReplicaSet = 7,
};

struct K8sNamespace {
    std::string name;
};

struct K8sResource {
    K8sResourceKind kind = K8sResourceKind::Pod;  // the kind that was listed
    std::string name;
    std::string namespace_;  // the namespace that was listed
    std::string status;      // the listing's status column ("—" when kubectl had no value)
};

struct K8sContainer {
    std::string name;
    bool isInit = false;
};

struct K8sPod {
    std::string name;
    std::string namespace_;  // the namespace that was listed
    std::string phase;
    // The containers in kubectl's order, then the init containers in theirs.
    std::vector<K8sContainer> containers;
};

// The target of a followed log stream.
struct K8sConnectionConfig {
    std::string kubeconfig;  // empty for kubectl's own default
    std::string namespace_;
    int32_t kind = 0;  // a K8sResourceKind value, kept as given
    std::string name;
    std::string container;  // empty for none; used only for pods
    bool allReplicas = false;
};

// Each listing starts one kubectl and waits for it within `limits` (a hung or flooding kubectl
// fails, its processes ended); its failure, if any, is reported through the optional `error`
// argument. A name that begins with "-" would reach kubectl as an option, so a call handed one
// (kubeconfig path, namespace) refuses it with RefusedName and starts nothing.
class KubectlClient {
  public:
    explicit KubectlClient(std::string kubeconfigPath, ListingLimits limits = {})
        : kubeconfigPath_(std::move(kubeconfigPath)), limits_(limits) {}

    // `text` in single quotes for /bin/sh, each ' written as '\''.
    static std::string shellEscape(const std::string& text);
    // The refusal of the first of `names` that begins with "-"; none when all may be used.
    static std::optional<ListingError> refusalOf(std::initializer_list<std::string_view> names);
    // The refusal of a stream target's kubeconfig path, namespace, name or container.
    static std::optional<ListingError> refusalOf(const K8sConnectionConfig& config);

    // " --kubeconfig=<quoted path>" (with its leading blank), or empty without a path.
    std::string kubeconfigArg() const;
    // The standard output of `kubectl <args>`, or empty when it could not run or did not end
    // within the limits (or the kubeconfig path is refused). A status other than 0 is reported,
    // but whatever was printed counts. Standard error only ever reaches `error`'s message.
    std::string runKubectl(const std::string& args, ListingError* error = nullptr) const;

    // Whether `kubectl version --client` answers with a client version.
    bool isAvailable(ListingError* error = nullptr) const;
    std::vector<K8sNamespace> getNamespaces(ListingError* error = nullptr) const;
    std::vector<K8sPod> getPods(const std::string& namespaceName,
                                ListingError* error = nullptr) const;
    // Empty for a value that is not a kind, without running anything.
    std::vector<K8sResource> getResources(K8sResourceKind kind, const std::string& namespaceName,
                                          ListingError* error = nullptr) const;

    // The shell command line that follows the target's log ("exec kubectl logs ..."); the
    // config's own kubeconfig counts.
    static std::string buildLogsCommand(const K8sConnectionConfig& config);
    // The kind's plural title, "Resources" for a value that is not a kind.
    static std::string kindLabel(K8sResourceKind kind);

  private:
    // runKubectl, unless one of `names` is refused.
    std::string runChecked(const std::string& args, std::initializer_list<std::string_view> names,
                           ListingError* error) const;

    std::string kubeconfigPath_;
    ListingLimits limits_;
};

}  // namespace ombrix
