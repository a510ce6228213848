#pragma once
// K8sKind and K8sTarget: what a Kubernetes log stream follows. The connect dialog produces a
// target; a document hands its fields to ox_k8s_open. Plain values; any thread.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The kinds of resource the connect dialog offers. The raw values are the engine's resource-kind
// numbers; the engine's replica-set kind (7) is deliberately not offered.
class K8sKind {
  public:
    enum Value : int32_t {
        pod = 0,
        deployment = 1,
        statefulSet = 2,
        daemonSet = 3,
        job = 4,
        cronJob = 5,
        service = 6,
    };

    constexpr K8sKind(Value value) : value_(value) {}

    // The kind of a raw value 0 to 6; nothing for any other value.
    static std::optional<K8sKind> fromRawValue(int rawValue);

    // Every kind in raw-value order, which is the order of the dialog's kind pop-up.
    static const std::array<K8sKind, 7>& allCases();

    constexpr int32_t rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    // "Pods", "Deployments", ...: the pop-up's title; lower-cased in status texts.
    QString title() const;
    // "pod", "deployment", ...: one resource of the kind, as a status text counts it ("1 pod").
    QString singularNoun() const;

    // Whether the resource streams from backing pods it controls (deployments, stateful sets and
    // daemon sets), so that streaming all replicas at once means something.
    constexpr bool isController() const {
        return value_ == deployment || value_ == statefulSet || value_ == daemonSet;
    }

    friend constexpr bool operator==(K8sKind a, K8sKind b) = default;

  private:
    Value value_;
};

// One log stream to follow; copied, never shared.
struct K8sTarget {
    QString kubeconfig{};  // path of a kubeconfig file; empty for kubectl's default and context
    QString namespaceName{};
    K8sKind kind = K8sKind::pod;
    QString resourceName{};
    QString container{};       // a multi-container pod's chosen container; empty otherwise
    bool allReplicas = false;  // follow every backing pod of a controller at once

    friend bool operator==(const K8sTarget&, const K8sTarget&) = default;
};
