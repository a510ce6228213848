/*
 * Checks that each offered kind's raw value equals its place in the list, and that a target
 * behaves as a plain value. One table gives the expected order, texts and controller flag, and is
 * compared with the list and with the conversion from raw values in both directions. Numbers
 * outside the list must convert to nothing, and changing a copied target must leave its source
 * alone.
 */
#include "app/support/k8s_target.h"

#include <gtest/gtest.h>

TEST(K8sKind, RawValuesTitlesAndControllersFollowThePopupOrder) {
    const struct {
        K8sKind kind;
        const char* title;
        const char* singularNoun;
        // True for deployments, stateful sets and daemon sets only; jobs and cron jobs do not
        // count as controllers.
        bool isController;
    } cases[] = {
        {K8sKind::pod, "Pods", "pod", false},
        {K8sKind::deployment, "Deployments", "deployment", true},
        {K8sKind::statefulSet, "StatefulSets", "statefulset", true},
        {K8sKind::daemonSet, "DaemonSets", "daemonset", true},
        {K8sKind::job, "Jobs", "job", false},
        {K8sKind::cronJob, "CronJobs", "cronjob", false},
        {K8sKind::service, "Services", "service", false},
    };
    // Checked before the loop, which indexes allCases() by row and would read past the end of a
    // shorter list.
    ASSERT_EQ(K8sKind::allCases().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.title);
        // The row number is the expected value: job is in row 4, so its raw value is 4. Moving a
        // row changes what a number means.
        EXPECT_EQ(c.kind.rawValue(), static_cast<int32_t>(i));
        EXPECT_EQ(K8sKind::allCases()[i], c.kind);
        EXPECT_EQ(K8sKind::fromRawValue(static_cast<int>(i)), c.kind);
        EXPECT_EQ(c.kind.title(), QString::fromLatin1(c.title));
        EXPECT_EQ(c.kind.singularNoun(), QString::fromLatin1(c.singularNoun));
        EXPECT_EQ(c.kind.isController(), c.isController);
    }
}

TEST(K8sKind, RefusesRawValuesOutsideTheOfferedKinds) {
    // 7 is the engine's replica-set kind, which the dialog never offers.
    for (int raw : {-1, 7, 8, 1000}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(K8sKind::fromRawValue(raw).has_value());
    }
}

TEST(K8sTarget, IsAValueComparedFieldByField) {
    K8sTarget original;
    original.kubeconfig = QStringLiteral("/home/me/bundle/kube.yml");
    original.namespaceName = QStringLiteral("shop");
    original.kind = K8sKind::deployment;
    original.resourceName = QStringLiteral("checkout");

    K8sTarget copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_TRUE(copy.container.isEmpty());
    EXPECT_FALSE(copy.allReplicas);
    copy.allReplicas = true;
    EXPECT_NE(copy, original);
    EXPECT_FALSE(original.allReplicas);
}
