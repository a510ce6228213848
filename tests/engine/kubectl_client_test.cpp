/*
 * Checks the kubectl client at two levels. The first tests compare the strings it builds, quoted
 * words and whole log commands, without starting a process. The listing tests then call the bridge
 * functions, or the client itself, against a shell script installed in kubectl's place: the script
 * prints canned output, and where it calls record_args the test can read back the arguments it was
 * given. Results come back through a callback into a vector owned by the test, which is compared
 * as soon as the call returns, so a listing must finish all its callbacks before returning.
 */
#include "engine/kubectl_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"

namespace ombrix {
namespace {

using test::FakeKubectl;
using Args = std::vector<std::string>;

// Collects the flat listing callbacks as "name|detail".
void collect(void* user, const char* name, const char* detail) {
    // `user` must point to a vector of strings, and both texts must be non-null. An entry without
    // detail arrives as an empty string and leaves a trailing bar, as in "default|".
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(name) + "|" + detail);
}

TEST(KubectlClient, ShellEscapeQuotesEverything) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "''"},
        {"prod", "'prod'"},
        {"it's.yaml", "'it'\\''s.yaml'"},
        {"a b; rm -rf / $(x) `y` \"z\"\n", "'a b; rm -rf / $(x) `y` \"z\"\n'"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KubectlClient::shellEscape(c.text), c.quoted);
    }
}

// The result starts with a space so that it can directly follow "kubectl"; without a path it adds
// nothing, not even that space.
TEST(KubectlClient, KubeconfigArgOnlyWithAPath) {
    EXPECT_EQ(KubectlClient("").kubeconfigArg(), "");
    EXPECT_EQ(KubectlClient("it's.yaml").kubeconfigArg(), " --kubeconfig='it'\\''s.yaml'");
}

TEST(KubectlClient, BuildsLogsCommands) {
    const struct {
        const char* name;
        // Filled by position: kubeconfig, namespace, kind number, name, container, all replicas.
        // Reordering the struct's fields would change what these cases mean. Only kind 0 passes
        // the container on; the unknown kind 9 gets the "pod/" prefix and drops its container "c".
        K8sConnectionConfig config;
        const char* command;
    } cases[] = {
        {"pod with container",
         {"", "prod", 0, "web-1", "app", false},
         "kubectl logs 'web-1' -n 'prod' -c 'app' -f"},
        {"deployment, all replicas",
         {"", "prod", 1, "api", "", true},
         "kubectl logs 'deployment/api' -n 'prod' -f --all-pods=true --prefix=true"},
        {"pod ignores all replicas",
         {"", "prod", 0, "web-1", "app", true},
         "kubectl logs 'web-1' -n 'prod' -c 'app' -f"},
        {"daemonset ignores the container",
         {"", "prod", 3, "agent", "app", true},
         "kubectl logs 'daemonset/agent' -n 'prod' -f --all-pods=true --prefix=true"},
        {"replicaset", {"", "ns", 7, "rs", "", false}, "kubectl logs 'replicaset/rs' -n 'ns' -f"},
        {"unknown kind streams as a pod",
         {"", "ns", 9, "x", "c", false},
         "kubectl logs 'pod/x' -n 'ns' -f"},
        {"kubeconfig",
         {"/tmp/it's", "ns", 5, "nightly", "", false},
         "kubectl --kubeconfig='/tmp/it'\\''s' logs 'cronjob/nightly' -n 'ns' -f"},
        // kubectl would take a bare "-..." for an option; "pod/" names the same pod.
        {"leading dash pod name",
         {"", "ns", 0, "--server=http://x", "", false},
         "kubectl logs 'pod/--server=http://x' -n 'ns' -f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KubectlClient::buildLogsCommand(c.config), c.command);
    }
}

TEST(KubectlClient, KindLabels) {
    const char* labels[] = {"Pods", "Deployments", "StatefulSets", "DaemonSets",
                            "Jobs", "CronJobs",    "Services",     "ReplicaSets"};
    // The labels stand in the order of the enum's numeric values, the same numbers that callers
    // pass as plain integers.
    for (int kind = 0; kind < 8; ++kind) {
        EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(kind)), labels[kind]);
    }
    EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(8)), "Resources");
    EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(-1)), "Resources");
}

TEST(KubectlListings, AvailabilityFollowsTheClientVersion) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; echo 'Client Version: v1.30.0'");
    EXPECT_EQ(ox_k8s_available(nullptr), 1);
    EXPECT_EQ(fake.recordedArgs(), (Args{"version", "--client"}));
    // Both echoes succeed, so the exit status cannot tell this case from the one above: the answer
    // has to come from the text on standard output.
    fake.install("echo 'Client Version: v1.30.0' >&2; echo 'something else'");
    EXPECT_EQ(ox_k8s_available(""), 0);  // standard error is not read
}

TEST(KubectlListings, MissingKubectlListsNothing) {
    test::TempDir empty;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", empty.file("").c_str(), 1);
    std::vector<std::string> listed;
    // The checks up to the restoring of PATH are EXPECT, not ASSERT: an early return would leave
    // the later tests without a usable PATH.
    EXPECT_EQ(ox_k8s_available(nullptr), 0);
    ox_k8s_list_namespaces(nullptr, collect, &listed);
    ox_k8s_list_resources(nullptr, 0, "default", collect, &listed);
    ox_k8s_list_containers(nullptr, "default", "web-1", collect, &listed);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(listed.empty());
}

TEST(KubectlListings, ListsNamespaces) {
    FakeKubectl fake;
    // The output mixes CR LF endings, a blank line and a name without the "namespace/" prefix.
    // Prefix and CR are removed, the blank line is skipped and the bare name is kept.
    fake.install(
        "record_args \"$@\"; echo noise >&2; printf "
        "'namespace/default\\r\\nnamespace/kube-system\\r\\n\\nbare\\n'");
    std::vector<std::string> listed;
    ox_k8s_list_namespaces("/tmp/a b", collect, &listed);
    EXPECT_EQ(listed, (Args{"default|", "kube-system|", "bare|"}));
    EXPECT_EQ(fake.recordedArgs(),
              (Args{"--kubeconfig=/tmp/a b", "get", "namespaces", "-o", "name"}));
    ox_k8s_list_namespaces(nullptr, nullptr, &listed);  // no callback: nothing runs
    // Five is the count left by the first call. A run without a kubeconfig would pass only four
    // arguments, so it could not go unnoticed.
    EXPECT_EQ(fake.recordedArgs().size(), 5u);
}

TEST(KubectlListings, ListsResourcesWithTheirStatus) {
    FakeKubectl fake;
    // A Go template prints "<no value>" for a field that is absent, here the ready count of
    // worker, and the whole status then becomes a dash. A line without a tab has an empty detail,
    // and a line with an empty name is still reported.
    fake.install(
        "record_args \"$@\"; printf 'api\\t2/3 ready\\nworker\\t<no value>/3 ready\\r\\n"
        "lonely\\n\\tno name\\n'");
    std::vector<std::string> listed;
    ox_k8s_list_resources(nullptr, 1, "prod", collect, &listed);
    EXPECT_EQ(listed, (Args{"api|2/3 ready", "worker|\u2014", "lonely|", "|no name"}));
    EXPECT_EQ(fake.recordedArgs(),
              (Args{"get", "deployment", "-n", "prod", "-o",
                    "go-template={{range .items}}{{.metadata.name}}\t{{.status.readyReplicas}}/"
                    "{{.spec.replicas}} ready\n{{end}}"}));
}

TEST(KubectlListings, RefusedKindsStartNothing) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; printf 'x\\ty\\n'");
    std::vector<std::string> listed;
    for (int32_t kind : {8, -1, 1000}) ox_k8s_list_resources(nullptr, kind, "ns", collect, &listed);
    ox_k8s_list_resources(nullptr, 0, nullptr, collect, &listed);
    ox_k8s_list_resources(nullptr, 0, "ns", nullptr, &listed);
    EXPECT_TRUE(listed.empty());
    // An empty list could also come from output that was thrown away; the absent record shows that
    // the script never ran.
    EXPECT_FALSE(std::filesystem::exists(fake.file("args")));
}

TEST(KubectlListings, ListsContainersOfTheFirstPodOfThatName) {
    FakeKubectl fake;
    // Columns are pod name, phase, containers and init containers, the last two separated by
    // commas. The empty entry in "app,,sidecar" is dropped, and init containers follow the others
    // with the detail "init". The second web-1 is ignored, so "shadow" must not appear.
    fake.install(
        "record_args \"$@\"; printf '"
        "other\\tRunning\\tx\\t\\n"
        "web-1\\tRunning\\tapp,,sidecar\\tinit-db\\n"
        "web-1\\tPending\\tshadow\\t\\n"
        "short\\n'");
    std::vector<std::string> listed;
    ox_k8s_list_containers(nullptr, "prod", "web-1", collect, &listed);
    EXPECT_EQ(listed, (Args{"app|", "sidecar|", "init-db|init"}));
    const Args args = fake.recordedArgs();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5],
              "go-template={{range .items}}{{.metadata.name}}\t{{.status.phase}}\t{{range $i, "
              "$c := .spec.containers}}{{if $i}},{{end}}{{$c.name}}{{end}}\t{{range $i, $c := "
              ".spec.initContainers}}{{if $i}},{{end}}{{$c.name}}{{end}}\n{{end}}");

    listed.clear();
    ox_k8s_list_containers(nullptr, "prod", "missing", collect, &listed);
    ox_k8s_list_containers(nullptr, "prod", nullptr, collect, &listed);
    EXPECT_TRUE(listed.empty());
}

// A line with only a name still makes a pod, with empty phase and no containers. The namespace is
// not in the output: it is taken from the argument of getPods.
TEST(KubectlListings, PodFieldsMayBeMissing) {
    FakeKubectl fake;
    fake.install("printf 'web-1\\tRunning\\tapp\\t\\nbare\\n'");
    const std::vector<K8sPod> pods = KubectlClient("").getPods("prod");
    ASSERT_EQ(pods.size(), 2u);
    EXPECT_EQ(pods[0].namespace_, "prod");
    EXPECT_EQ(pods[0].phase, "Running");
    ASSERT_EQ(pods[0].containers.size(), 1u);
    EXPECT_FALSE(pods[0].containers[0].isInit);
    EXPECT_EQ(pods[1].name, "bare");
    EXPECT_EQ(pods[1].phase, "");
    EXPECT_TRUE(pods[1].containers.empty());
}

TEST(KubectlListings, OutsideValuesCannotChangeTheCommand) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"");
    // The first quote would end a plainly quoted word, and the rest would then run as commands of
    // its own. Kubeconfig and namespace both carry it.
    const std::string hostile = "x'; touch \"$d/pwned\"; echo '";
    std::vector<std::string> listed;
    ox_k8s_list_resources(hostile.c_str(), 6, hostile.c_str(), collect, &listed);
    EXPECT_FALSE(std::filesystem::exists(fake.file("pwned")));
    const Args args = fake.recordedArgs();
    // Seven arguments: kubeconfig, get, kind, -n, namespace, -o and the template. A value split by
    // the shell would change the count, and the two comparisons below require each to arrive byte
    // for byte.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "--kubeconfig=" + hostile);
    EXPECT_EQ(args[4], hostile);
}

}  // namespace
}  // namespace ombrix
