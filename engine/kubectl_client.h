// KubectlClient: the engine's only way into a Kubernetes cluster, through the `kubectl` tool.
//
// Listings run one `kubectl` through /bin/sh and block the calling thread until it ends; nothing is
// kept between calls, so calls on several threads may overlap. The records below are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

class KubectlClient {
  public:
    explicit KubectlClient(std::string kubeconfigPath)
        : kubeconfigPath_(std::move(kubeconfigPath)) {}

    // `text` in single quotes for /bin/sh, each ' written as '\''.
    static std::string shellEscape(const std::string& text);
    // " --kubeconfig=<quoted path>" (with its leading blank), or empty without a path.
    std::string kubeconfigArg() const;
    // The standard output of `kubectl <args>` (standard error discarded), or empty when it
    // could not run. The exit status is ignored: whatever was printed counts.
    std::string runKubectl(const std::string& args) const;

    // Whether `kubectl version --client` answers.
    bool isAvailable() const;
    std::vector<K8sNamespace> getNamespaces() const;
    std::vector<K8sPod> getPods(const std::string& namespaceName) const;
    // Empty for a value that is not a kind, without running anything.
    std::vector<K8sResource> getResources(K8sResourceKind kind,
                                          const std::string& namespaceName) const;

    // The shell command line that follows the target's log; the config's own kubeconfig counts.
    static std::string buildLogsCommand(const K8sConnectionConfig& config);
    // The kind's plural title, "Resources" for a value that is not a kind.
    static std::string kindLabel(K8sResourceKind kind);

  private:
    std::string kubeconfigPath_;
};

}  // namespace ombrix
