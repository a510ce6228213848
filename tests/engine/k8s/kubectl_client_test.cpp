/*
 * Checks how kubectl command lines are built, run and read back. The first tests compare strings
 * alone; the later ones install a shell script that answers as kubectl, call the C functions or
 * KubectlClient, then compare the callback rows, the arguments the script recorded and the failure
 * left behind. Each script must be installed before the call it serves, and the last failure is
 * read straight after the call it belongs to, on the thread that made it. Files in the script's
 * directory carry state between script and test: arguments, process ids and flags that switch its
 * behaviour.
 */
#include "engine/k8s/kubectl_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"
#include "engine/k8s/k8s_pod_source.h"

namespace ombrix {
namespace {

using test::FakeKubectl;
using Args = std::vector<std::string>;

// Collects the flat listing callbacks as "name|detail".
void collect(void* user, const char* name, const char* detail) {
    // `user` must be the vector handed in beside the callback. A row without a detail arrives as
    // an empty string, so it is stored as "name|" with nothing after the bar.
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(name) + "|" + detail);
}

// Inside single quotes a POSIX shell takes every character literally except the quote itself. So
// each inner quote closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text must still give '' or the argument would vanish from the command.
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

// The result carries its own leading space, so it can follow "kubectl" directly. An empty path
// adds nothing, and kubectl then finds its configuration in its usual way.
TEST(KubectlClient, KubeconfigArgOnlyWithAPath) {
    EXPECT_EQ(KubectlClient("").kubeconfigArg(), "");
    EXPECT_EQ(KubectlClient("it's.yaml").kubeconfigArg(), " --kubeconfig='it'\\''s.yaml'");
}

// The config values are, in order, kubeconfig, namespace, kind, name, container and all replicas.
// Kind 0 gives a bare pod name and keeps the container; the other kinds give "type/name" and drop
// it. All replicas adds its two options for workloads but not for kind 0. The leading "exec" makes
// kubectl take over the shell's process, so a signal sent to that process id reaches kubectl
// itself.
TEST(KubectlClient, BuildsLogsCommands) {
    const struct {
        const char* name;
        K8sConnectionConfig config;
        const char* command;
    } cases[] = {
        {"pod with container",
         {"", "prod", 0, "web-1", "app", false},
         "exec kubectl logs 'web-1' -n 'prod' -c 'app' -f"},
        {"deployment, all replicas",
         {"", "prod", 1, "api", "", true},
         "exec kubectl logs 'deployment/api' -n 'prod' -f --all-pods=true --prefix=true"},
        {"pod ignores all replicas",
         {"", "prod", 0, "web-1", "app", true},
         "exec kubectl logs 'web-1' -n 'prod' -c 'app' -f"},
        {"daemonset ignores the container",
         {"", "prod", 3, "agent", "app", true},
         "exec kubectl logs 'daemonset/agent' -n 'prod' -f --all-pods=true --prefix=true"},
        {"replicaset",
         {"", "ns", 7, "rs", "", false},
         "exec kubectl logs 'replicaset/rs' -n 'ns' -f"},
        {"unknown kind streams as a pod",
         {"", "ns", 9, "x", "c", false},
         "exec kubectl logs 'pod/x' -n 'ns' -f"},
        {"kubeconfig",
         {"/tmp/it's", "ns", 5, "nightly", "", false},
         "exec kubectl --kubeconfig='/tmp/it'\\''s' logs 'cronjob/nightly' -n 'ns' -f"},
        // kubectl would take a bare "-..." for an option; "pod/" names the same pod.
        {"leading dash pod name",
         {"", "ns", 0, "--server=http://x", "", false},
         "exec kubectl logs 'pod/--server=http://x' -n 'ns' -f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KubectlClient::buildLogsCommand(c.config), c.command);
    }
}

TEST(KubectlClient, KindLabels) {
    // The position in this list is the numeric value of the kind. The C functions take the same
    // numbers as plain integers, so reordering the enum would change what their callers ask for.
    const char* labels[] = {"Pods", "Deployments", "StatefulSets", "DaemonSets",
                            "Jobs", "CronJobs",    "Services",     "ReplicaSets"};
    for (int kind = 0; kind < 8; ++kind) {
        EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(kind)), labels[kind]);
    }
    // One past the last kind and one below the first both fall back to a general label instead of
    // indexing outside the known names.
    EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(8)), "Resources");
    EXPECT_EQ(KubectlClient::kindLabel(static_cast<K8sResourceKind>(-1)), "Resources");
}

// A null kubeconfig adds no option, as the recorded arguments show. Exit status 0 is not enough
// for a yes: the second script succeeds too, but its version line is not on standard output. With
// "--client" kubectl reports its own version without asking a cluster.
TEST(KubectlListings, AvailabilityFollowsTheClientVersion) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; echo 'Client Version: v1.30.0'");
    EXPECT_EQ(ox_k8s_available(nullptr), 1);
    EXPECT_EQ(fake.recordedArgs(), (Args{"version", "--client"}));
    fake.install("echo 'Client Version: v1.30.0' >&2; echo 'something else'");
    EXPECT_EQ(ox_k8s_available(""), 0);  // standard error is not read
}

TEST(KubectlListings, MissingKubectlListsNothing) {
    test::TempDir empty;
    // Copied into a string, because setenv may invalidate the storage that getenv points to.
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", empty.file("").c_str(), 1);
    std::vector<std::string> listed;
    EXPECT_EQ(ox_k8s_available(nullptr), 0);
    ox_k8s_list_namespaces(nullptr, collect, &listed);
    ox_k8s_list_resources(nullptr, 0, "default", collect, &listed);
    ox_k8s_list_containers(nullptr, "default", "web-1", collect, &listed);
    // PATH belongs to the whole process, so it is put back before the check and the later tests
    // find their programs again.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(listed.empty());
}

// Rows come as "type/name" and lose everything up to the slash. A trailing CR is dropped, an empty
// line gives no row, and a line without a slash is kept whole. What goes to standard error does
// not mix with the rows.
TEST(KubectlListings, ListsNamespaces) {
    FakeKubectl fake;
    fake.install(
        "record_args \"$@\"; echo noise >&2; printf "
        "'namespace/default\\r\\nnamespace/kube-system\\r\\n\\nbare\\n'");
    std::vector<std::string> listed;
    ox_k8s_list_namespaces("/tmp/a b", collect, &listed);
    EXPECT_EQ(listed, (Args{"default|", "kube-system|", "bare|"}));
    EXPECT_EQ(fake.recordedArgs(),
              (Args{"--kubeconfig=/tmp/a b", "get", "namespaces", "-o", "name"}));
    ox_k8s_list_namespaces(nullptr, nullptr, &listed);  // no callback: nothing runs
    // Still the five arguments of the first call. Another run would have had no kubeconfig option,
    // leaving four if the record were replaced or nine if it were extended.
    EXPECT_EQ(fake.recordedArgs().size(), 5u);
}

// The first tab separates name from detail. Go templates print "<no value>" for an absent field,
// and Kubernetes leaves readyReplicas out when it is zero, so that detail becomes a dash. A row
// with no tab keeps an empty detail, and one that starts with a tab keeps an empty name.
TEST(KubectlListings, ListsResourcesWithTheirStatus) {
    FakeKubectl fake;
    fake.install(
        "record_args \"$@\"; printf 'api\\t2/3 ready\\nworker\\t<no value>/3 ready\\r\\n"
        "lonely\\n\\tno name\\n'");
    std::vector<std::string> listed;
    ox_k8s_list_resources(nullptr, 1, "prod", collect, &listed);
    EXPECT_EQ(listed, (Args{"api|2/3 ready", "worker|\u2014", "lonely|", "|no name"}));
    // The tab and line break inside the template are real characters, not backslash sequences, so
    // they must survive quoting unchanged for the rows to be split correctly.
    EXPECT_EQ(fake.recordedArgs(),
              (Args{"get", "deployment", "-n", "prod", "-o",
                    "go-template={{range .items}}{{.metadata.name}}\t{{.status.readyReplicas}}/"
                    "{{.spec.replicas}} ready\n{{end}}"}));
}

TEST(KubectlListings, RefusedKindsStartNothing) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; printf 'x\\ty\\n'");
    std::vector<std::string> listed;
    // Known kinds run from 0 to 7. These values lie outside, and the two calls below lack a
    // namespace or a callback; all are turned down before a process is started.
    for (int32_t kind : {8, -1, 1000}) ox_k8s_list_resources(nullptr, kind, "ns", collect, &listed);
    ox_k8s_list_resources(nullptr, 0, nullptr, collect, &listed);
    ox_k8s_list_resources(nullptr, 0, "ns", nullptr, &listed);
    EXPECT_TRUE(listed.empty());
    // The script's first act is to record its arguments, so a missing file shows that it never
    // ran, not merely that its output was ignored.
    EXPECT_FALSE(std::filesystem::exists(fake.file("args")));
}

// Each row holds name, phase, containers and init containers, separated by tabs, with commas
// inside the last two. The first row whose name matches wins, so "shadow" is not listed. The empty
// entry in "app,,sidecar" is skipped, and init containers follow the others with "init" as their
// detail.
TEST(KubectlListings, ListsContainersOfTheFirstPodOfThatName) {
    FakeKubectl fake;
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
    // Stops the test here if the count is wrong, since the next check indexes the sixth argument,
    // the template that follows "-o".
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

// A row may end early: "bare" has no tabs, so its phase and containers stay empty. The empty
// fourth field of the first row adds no init container. The namespace is taken from the request,
// as the rows do not contain it.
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
    // The first quote would end a carelessly quoted argument, and the rest would then run as a
    // command that leaves a file behind.
    const std::string hostile = "x'; touch \"$d/pwned\"; echo '";
    std::vector<std::string> listed;
    ox_k8s_list_resources(hostile.c_str(), 6, hostile.c_str(), collect, &listed);
    EXPECT_FALSE(std::filesystem::exists(fake.file("pwned")));
    const Args args = fake.recordedArgs();
    // Kubeconfig, "get", the type, "-n", the namespace, "-o" and the template make seven, which
    // puts the namespace at index 4.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "--kubeconfig=" + hostile);
    EXPECT_EQ(args[4], hostile);
}

// Every value a call passes on reaches kubectl as one whole argument, whatever shell syntax or
// line breaks it holds.
TEST(KubectlListings, NoValueChangesWhatTheShellRuns) {
    FakeKubectl fake;
    // The flag file is written after the arguments, so once it exists the record is complete and
    // the stream may be closed.
    fake.install("record_args \"$@\"; : > \"$d/recorded\"");
    // Combines both kinds of quote, both forms of command substitution and a line break, so
    // quoting that handles just one of them still fails.
    const std::string hostile = "x'\"; touch \"$d/pwned\" `touch $d/pwned` $(touch $d/pwned)\n'";
    const char* h = hostile.c_str();
    std::vector<std::string> listed;
    // A stream's kubectl runs on its own; the stream is closed once its arguments are written.
    auto stream = [&](ox_source* src) {
        EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(fake.file("recorded")); }));
        ox_close(src);
    };
    const struct {
        const char* name;
        std::function<void()> call;
        Args args;
    } cases[] = {
        {"available",
         [&] { ox_k8s_available(h); },
         {"--kubeconfig=" + hostile, "version", "--client"}},
        {"namespaces",
         [&] { ox_k8s_list_namespaces(h, collect, &listed); },
         {"--kubeconfig=" + hostile, "get", "namespaces", "-o", "name"}},
        {"containers",
         [&] { ox_k8s_list_containers(h, h, h, collect, &listed); },
         {"--kubeconfig=" + hostile, "get", "pods", "-n", hostile}},
        {"stream",
         [&] { stream(ox_k8s_open(h, 0, h, h, 0, h)); },
         {"--kubeconfig=" + hostile, "logs", hostile, "-n", hostile, "-c", hostile, "-f"}},
        {"workload stream",
         [&] { stream(ox_k8s_open(h, 2, h, nullptr, 1, nullptr)); },
         {"logs", "statefulset/" + hostile, "-n", hostile, "-f", "--all-pods=true",
          "--prefix=true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before each call. A flag left by the previous case would end the wait at
        // once, and old arguments could pass for new ones.
        std::filesystem::remove(fake.file("args"));
        std::filesystem::remove(fake.file("recorded"));
        c.call();
        Args args = fake.recordedArgs();
        // Trimmed only when longer, so a missing argument still fails the comparison. The
        // containers call records seven, of which the first five are compared.
        if (c.args.size() < args.size()) args.resize(c.args.size());  // the go-template
        EXPECT_EQ(args, c.args);
        EXPECT_FALSE(std::filesystem::exists(fake.file("pwned")));
    }
}

// kubectl would take a name that begins with "-" for an option: "-n -A" lists every namespace,
// "-c --all-containers" streams every container, "--kubeconfig=-x" reads another file.
TEST(KubectlListings, NamesBeginningWithADashNeverReachKubectl) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; printf 'x\\ty\\tz\\t\\n'");
    std::vector<std::string> listed;
    // A refused stream gives a null source. It is still passed to ox_close, which would release
    // one that had been opened after all.
    auto opened = [](ox_source* src) {
        EXPECT_EQ(src, nullptr);
        ox_close(src);
    };
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"available: kubeconfig", [&] { EXPECT_EQ(ox_k8s_available("-x"), 0); }},
        {"namespaces: kubeconfig", [&] { ox_k8s_list_namespaces("--x", collect, &listed); }},
        {"resources: kubeconfig",
         [&] { ox_k8s_list_resources("-x", 0, "prod", collect, &listed); }},
        {"resources: -A", [&] { ox_k8s_list_resources(nullptr, 0, "-A", collect, &listed); }},
        {"resources: --namespace=",
         [&] { ox_k8s_list_resources(nullptr, 1, "--namespace=kube-system", collect, &listed); }},
        {"containers: kubeconfig",
         [&] { ox_k8s_list_containers("-x", "prod", "x", collect, &listed); }},
        {"containers: namespace", [&] { ox_k8s_list_containers("", "-A", "x", collect, &listed); }},
        {"containers: pod", [&] { ox_k8s_list_containers("", "prod", "-x", collect, &listed); }},
        {"stream: kubeconfig", [&] { opened(ox_k8s_open("prod", 0, "web-1", nullptr, 0, "-x")); }},
        {"stream: namespace", [&] { opened(ox_k8s_open("-A", 0, "web-1", nullptr, 0, nullptr)); }},
        {"stream: pod", [&] { opened(ox_k8s_open("prod", 0, "--server=x", nullptr, 0, "")); }},
        {"stream: workload", [&] { opened(ox_k8s_open("prod", 1, "-api", nullptr, 1, nullptr)); }},
        {"stream: container",
         [&] { opened(ox_k8s_open("prod", 0, "web-1", "--all-containers", 0, nullptr)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(ox_k8s_last_failure(), 6);
        char message[200];
        // The buffer has no initial value and is left unwritten when there is no error, so the
        // test must stop here before reading it.
        ASSERT_GT(ox_k8s_last_error(message, sizeof message), 0);
        EXPECT_NE(std::string(message).find("beginning with \"-\""), std::string::npos) << message;
    }
    K8sPodSource source;
    // Connecting directly applies the same rule as the C function: it returns false, and the state
    // is already Failed without any waiting.
    EXPECT_FALSE(source.connect({"", "-A", 0, "web-1", "", false}));
    EXPECT_EQ(source.streamState(), K8sPodSource::StreamState::Failed);

    EXPECT_TRUE(listed.empty());
    EXPECT_FALSE(std::filesystem::exists(fake.file("args")));
    // The same calls with the names as kubectl allows them do reach it.
    ox_k8s_list_resources(nullptr, 0, "a-", collect, &listed);
    // Only the first tab splits a resource row, so the later ones stay in the detail. A dash at
    // the end of a name is accepted.
    EXPECT_EQ(listed, Args{"x|y\tz\t"});
    // A listing that succeeds clears the failure left by the refused calls before it.
    EXPECT_EQ(ox_k8s_last_failure(), 0);
}

// What a real kubectl prints on standard error when no cluster answers.
constexpr const char* kUnreachableCluster =
    "cat >&2 <<'EOF'\n"
    "E1217 08:39:37.831180    3492 memcache.go:265] \"Unhandled Error\" err=\"couldn't get current "
    "server API group list: Get \\\"http://localhost:8080/api?timeout=32s\\\": dial tcp "
    "127.0.0.1:8080: connect: connection refused\"\n"
    "E1217 08:39:37.832870    3492 memcache.go:265] \"Unhandled Error\" err=\"couldn't get current "
    "server API group list: Get \\\"http://localhost:8080/api?timeout=32s\\\": dial tcp "
    "127.0.0.1:8080: connect: connection refused\"\n"
    "The connection to the server localhost:8080 was refused - did you specify the right host or "
    "port?\n"
    " \n"
    "EOF\n"
    "exit 1";

// The message is the exit status plus one telling line of standard error. A plain line beats the
// logger's lines, and blank lines at the end are passed over. With logger lines alone, the last
// one that has text is used without its header. A Go panic is the exception, as its first line
// tells the reason: here 2000 stack lines of 60 bytes, about 117 KiB, follow it.
TEST(KubectlListings, SaysWhyAListingCameToNothing) {
    FakeKubectl fake;
    const struct {
        const char* name;
        const char* body;
        int failure;
        // In the case with 8-bit escapes, the control byte appears both raw and encoded as UTF-8,
        // and either form is removed with its parameters. The invalid byte and the NUL each become
        // U+FFFD, so text after the NUL is not lost to a reader of C strings.
        std::string message;
        Args listed;
    } cases[] = {
        {"listed", "printf 'namespace/a\\n'", 0, "", {"a|"}},
        // kubectl logs each attempt through its logger, then says what went wrong.
        {"cluster out of reach",
         kUnreachableCluster,
         2,
         "kubectl exited with status 1: The connection to the server localhost:8080 was refused - "
         "did you specify the right host or port?",
         {}},
        {"only the logger's lines",
         "cat >&2 <<'EOF'\n"
         "I1217 08:39:37.8 12 loader.go:395] Config loaded from file:  /home/me/.kube/config\n"
         "F1217 08:39:39.125000    3492 helpers.go:118] error: You must be logged in\n"
         "W1217 08:39:40.000001 12 cache.go:9]\n"
         "EOF\n"
         "exit 1",
         2,
         "kubectl exited with status 1: error: You must be logged in",
         {}},
        // Only the logger's own header goes.
        {"a plain line that starts like the logger's",
         "echo 'E1217 lines could not be read] at all' >&2; exit 1",
         2,
         "kubectl exited with status 1: E1217 lines could not be read] at all",
         {}},
        // Go's stacks after its crash line run far past what is worth keeping of them.
        {"a Go panic before more than 64 KiB of stacks",
         "{ echo 'panic: runtime error: invalid memory address or nil pointer dereference'\n"
         "  echo '[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x1c5a2f0]'\n"
         "  yes '\tk8s.io/client-go/tools/cache/shared_informer.go:780 +0x2a5' | head -n 2000\n"
         "} >&2; exit 2",
         2,
         "kubectl exited with status 2: panic: runtime error: invalid memory address or nil "
         "pointer dereference",
         {}},
        // A credential plugin rewrites its progress in place; kubectl then says why it failed.
        {"progress rewritten with CR, then the error",
         "for p in 5 10 15 20 25 30 35 40 45 50 55 60 65; do\n"
         "  printf 'Refreshing token  %3d%%\\r' $p >&2\n"
         "done\n"
         "echo 'error: You must be logged in to the server (Unauthorized)' >&2; exit 1",
         2,
         "kubectl exited with status 1: error: You must be logged in to the server (Unauthorized)",
         {}},
        // Shown to people and read as a C string: valid UTF-8, whole, without escapes.
        {"8-bit escapes, bytes that are not UTF-8 and NULs",
         "printf '\\23331merror:\\302\\233"
         "0m denied \\377 a\\000b\\n' >&2; exit 1",
         2,
         "kubectl exited with status 1: error: denied \uFFFD a\uFFFDb",
         {}},
        // Whatever was printed still counts.
        {"printed, then failed",
         "printf 'namespace/a\\n'; exit 3",
         2,
         "kubectl exited with status 3",
         {"a|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.install(c.body);
        std::vector<std::string> listed;
        ox_k8s_list_namespaces(nullptr, collect, &listed);
        // Rows printed before a non-zero exit are still delivered, so a caller must look at the
        // failure as well as the rows.
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(ox_k8s_last_failure(), c.failure);
        char message[200] = "untouched";
        // The returned length counts bytes without the terminator, so U+FFFD counts as three. With
        // no error it is -1 and the buffer keeps its old content.
        EXPECT_EQ(ox_k8s_last_error(message, sizeof message),
                  c.message.empty() ? -1 : static_cast<int64_t>(c.message.size()));
        EXPECT_EQ(message, c.message.empty() ? "untouched" : c.message);
    }
    fake.install("echo 'kubectl: unknown command'; exit 0");
    EXPECT_EQ(ox_k8s_available(nullptr), 0);
    // An exit status of 0 without a version line shares its code with a non-zero exit; just the
    // message tells them apart.
    EXPECT_EQ(ox_k8s_last_failure(), 2);
    char message[64];
    ox_k8s_last_error(message, sizeof message);
    EXPECT_STREQ(message, "kubectl printed no client version");

    test::TempDir empty;
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", empty.file("").c_str(), 1);
    EXPECT_EQ(ox_k8s_available(nullptr), 0);
    setenv("PATH", oldPath.c_str(), 1);
    // A kubectl that cannot be found has its own code, distinct from the 2 that the previous call
    // left.
    EXPECT_EQ(ox_k8s_last_failure(), 1);
    ox_k8s_last_error(message, sizeof message);
    EXPECT_STREQ(message, "kubectl not found on the PATH");
}

// A kubectl whose own pid and whose child's are written down, then waits for ever.
constexpr const char* kHangingKubectl =
    "echo $$ > \"$d/pid\"; sleep 600 & echo $! > \"$d/child\"; printf 'namespace/a\\n'; wait";

// Three ways to outlast the limit. The second script ignores SIGTERM, so ending it takes a signal
// that cannot be ignored. The third closes its outputs and stays, so the end of output must not be
// taken for the end of the run.
TEST(KubectlListings, AListingThatDoesNotEndInTimeFailsAndItsProcessesEnd) {
    FakeKubectl fake;
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"hangs", kHangingKubectl},
        {"ignores SIGTERM",
         "trap '' TERM; echo $$ > \"$d/pid\"; echo $$ > \"$d/child\"; "
         "while :; do sleep 1; done"},
        {"output ends, process stays",
         "echo $$ > \"$d/pid\"; echo $$ > \"$d/child\"; "
         "exec >&- 2>&-; sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.install(c.body);
        ListingError error;
        // The limits are the time allowed, then the most bytes accepted. 1 MiB is far above what
        // these scripts print, so time is what runs out.
        const KubectlClient client("", {std::chrono::milliseconds(300), 1 << 20});
        // The hanging script has already printed one namespace, yet nothing is returned: unlike a
        // non-zero exit, a timeout discards the rows.
        EXPECT_TRUE(client.getNamespaces(&error).empty());
        EXPECT_EQ(error.failure, ListingFailure::TimedOut);
        EXPECT_EQ(error.message, "kubectl did not answer within 300 ms");
        for (const char* process : {"pid", "child"}) {
            // Polls, since a process may take a moment to disappear after the listing has
            // returned. Both the script and its child must go.
            EXPECT_TRUE(test::waitFor([&] { return !test::processRunning(fake.read(process)); }));
        }
    }
}

// The script prints the prepared file, then floods without end, so the run can finish only by
// being stopped. The 60 second limit leaves the cap to act first. In the second case 5,242,880
// bytes without a line break meet a cap of 4,194,304.
TEST(KubectlListings, OutputPastTheCapFails) {
    FakeKubectl fake;
    fake.install("echo $$ > \"$d/pid\"; cat \"$d/out\"; while :; do echo flood; done");
    const struct {
        const char* name;
        size_t bytes;  // before the flood
        size_t cap;
        ListingFailure failure;
    } cases[] = {
        {"flood", 0, 4096, ListingFailure::TooMuchOutput},
        {"past 4 MiB", 5 << 20, size_t{4} << 20, ListingFailure::TooMuchOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.write("out", std::string(c.bytes, 'n'));
        ListingError error;
        const KubectlClient client("", {std::chrono::seconds(60), c.cap});
        EXPECT_TRUE(client.getNamespaces(&error).empty());
        EXPECT_EQ(error.failure, c.failure);
        EXPECT_EQ(error.message, c.cap == 4096 ? "kubectl printed more than 4 KiB"
                                               : "kubectl printed more than 4 MiB");
        EXPECT_TRUE(test::waitFor([&] { return !test::processRunning(fake.read("pid")); }));
    }
    // Up to the cap is fine.
    fake.install("printf 'namespace/%s\\n' aaaa bbbb");
    ListingError error;
    // Each row is "namespace/" with four letters and a line break, 15 bytes, so the two rows are
    // exactly 30. Output equal to the cap is accepted; one byte more would not be.
    const KubectlClient client("", {std::chrono::seconds(60), 30});
    EXPECT_EQ(client.getNamespaces(&error).size(), 2u);
    EXPECT_FALSE(error);
}

TEST(KubectlListings, CancellingEndsTheListingsRunningThen) {
    FakeKubectl fake;
    // Without the "hang" file, exec replaces the shell with printf and the rest is never reached.
    // With it, the script goes on to hang, so one script serves both halves of the test.
    fake.install(std::string("[ -f \"$d/hang\" ] || exec printf 'namespace/a\\n'; ") +
                 kHangingKubectl);
    fake.write("hang", "");
    std::vector<std::string> listed;
    int failure = -1;
    std::thread caller([&] {
        ox_k8s_list_namespaces(nullptr, collect, &listed);
        // Read on the thread that made the call. The test looks at this value and the rows only
        // after join, so the two threads do not touch them at once.
        failure = ox_k8s_last_failure();
    });
    // Cancelling affects listings already running, so the test first waits for the child's id to
    // be written, which shows that the script is under way.
    ASSERT_TRUE(test::waitFor([&] { return !fake.read("child").empty(); }));
    ox_k8s_cancel_listings();
    caller.join();
    EXPECT_TRUE(listed.empty());
    // Cancelling has a code of its own, and the row printed before the hang is discarded.
    EXPECT_EQ(failure, 5);
    for (const char* process : {"pid", "child"}) {
        EXPECT_TRUE(test::waitFor([&] { return !test::processRunning(fake.read(process)); }));
    }

    std::filesystem::remove(fake.file("hang"));
    // The cancellation does not linger: the same script, now without its flag file, answers at
    // once and its row arrives.
    ox_k8s_list_namespaces(nullptr, collect, &listed);  // a later listing runs as usual
    EXPECT_EQ(listed, Args{"a|"});
}

}  // namespace
}  // namespace ombrix
