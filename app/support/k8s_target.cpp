/*
 * Maps K8sKind to and from its raw number and to its display words. The range check and the list
 * both lean on the enumerators running from 0 to 6 without a gap.
 */
#include "app/support/k8s_target.h"

std::optional<K8sKind> K8sKind::fromRawValue(int rawValue) {
    // The bounds are the first and last enumerators, so -1 and 7 are both refused before the cast;
    // a kind numbered after service needs the upper bound moved.
    if (rawValue < pod || rawValue > service) return std::nullopt;
    return K8sKind(static_cast<Value>(rawValue));
}

const std::array<K8sKind, 7>& K8sKind::allCases() {
    static constexpr std::array<K8sKind, 7> kinds = {pod, deployment, statefulSet, daemonSet,
                                                     job, cronJob,    service};
    return kinds;
}

QString K8sKind::title() const {
    switch (value_) {
        case pod:
            return QStringLiteral("Pods");
        case deployment:
            return QStringLiteral("Deployments");
        case statefulSet:
            return QStringLiteral("StatefulSets");
        case daemonSet:
            return QStringLiteral("DaemonSets");
        case job:
            return QStringLiteral("Jobs");
        case cronJob:
            return QStringLiteral("CronJobs");
        case service:
            return QStringLiteral("Services");
    }
    // Reached only when value_ holds a number outside the enum, which the constructor does not
    // check.
    return {};
}

QString K8sKind::singularNoun() const {
    switch (value_) {
        case pod:
            return QStringLiteral("pod");
        case deployment:
            return QStringLiteral("deployment");
        case statefulSet:
            return QStringLiteral("statefulset");
        case daemonSet:
            return QStringLiteral("daemonset");
        case job:
            return QStringLiteral("job");
        case cronJob:
            return QStringLiteral("cronjob");
        case service:
            return QStringLiteral("service");
    }
    return {};
}
