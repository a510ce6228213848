/*
 * Turns questions about a cluster into kubectl command lines, and the text kubectl prints back
 * into plain records. A listing quotes its namespace for the shell, refuses names that begin with
 * "-", runs under the client's limits, and has its output cut into lines and then TAB-separated
 * fields. The templates and the parsing code are two halves of one format, so a field added, moved
 * or removed in one must change in the other. The log command is only built here, without a
 * refusal check, so its caller has to ask refusalOf first.
 */
#include "engine/k8s/kubectl_client.h"

#include <iterator>
#include <string_view>

#include "engine/k8s/listing_runner.h"

namespace ombrix {
namespace {

// The fixed words of one resource kind: its noun in commands, its title and the go-template
// that prints one "name<TAB>status" line per object.
struct KindWords {
    const char* noun;
    const char* label;
    const char* listTemplate;
};

constexpr const char* kReplicasTemplate =
    "{{range .items}}{{.metadata.name}}\t{{.status.readyReplicas}}/{{.spec.replicas}} "
    "ready\n{{end}}";

// Indexed by the numeric value of K8sResourceKind, so the rows must keep the enum's order: kind 4,
// Job, reads the "job" row. A new kind needs its row at the matching position.
constexpr KindWords kKinds[] = {
    {"pod", "Pods", "{{range .items}}{{.metadata.name}}\t{{.status.phase}}\n{{end}}"},
    {"deployment", "Deployments", kReplicasTemplate},
    {"statefulset", "StatefulSets", kReplicasTemplate},
    {"daemonset", "DaemonSets",
     "{{range .items}}{{.metadata.name}}\t{{.status.numberReady}}/"
     "{{.status.desiredNumberScheduled}} ready\n{{end}}"},
    {"job", "Jobs",
     "{{range .items}}{{.metadata.name}}\t{{if .status.succeeded}}Completed{{else if "
     ".status.failed}}Failed{{else}}Running{{end}}\n{{end}}"},
    {"cronjob", "CronJobs", "{{range .items}}{{.metadata.name}}\t{{.spec.schedule}}\n{{end}}"},
    {"service", "Services", "{{range .items}}{{.metadata.name}}\t{{.spec.type}}\n{{end}}"},
    {"replicaset", "ReplicaSets", kReplicasTemplate},
};

// Four fields per pod: name, phase, containers, init containers, such as
// "web-0<TAB>Running<TAB>app,proxy<TAB>setup". The index $i is 0, hence false, for the first
// container, so commas only stand between names.
constexpr const char* kPodsTemplate =
    "{{range .items}}{{.metadata.name}}\t{{.status.phase}}\t{{range $i, $c := "
    ".spec.containers}}{{if $i}},{{end}}{{$c.name}}{{end}}\t{{range $i, $c := "
    ".spec.initContainers}}{{if $i}},{{end}}{{$c.name}}{{end}}\n{{end}}";

// The shell replaces itself with kubectl, so that kubectl is the child the engine signals and
// the kernel ends should the engine's process die; a kubectl the shell forked would be left.
const std::string kRunKubectl = "exec kubectl";

// What a Go template prints for a missing key. A deployment without ready replicas gives "<no
// value>/3 ready", and getResources replaces that whole status with the dash.
constexpr std::string_view kNoValue = "<no value>";
constexpr const char* kEmDash = "\u2014";

const KindWords* wordsOf(int32_t kind) {
    // The kind may be a raw number from a stream's config, so it is checked at both ends before it
    // is used as an index. Callers must handle null.
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kKinds))) return nullptr;
    return &kKinds[kind];
}

// Lines of `text` without their LF or CR LF ends; empty lines are dropped.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text; start then passes the size and the
        // loop ends. "a\r\n\nb" yields "a" and "b".
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The next TAB-separated field of `rest`, which loses it and its TAB; empty when none is left.
std::string nextField(std::string_view& rest) {
    const size_t tab = rest.find('\t');
    // Without a TAB, substr takes all that is left, so a line with too few fields gives empty
    // strings instead of failing. The field is a copy, but `rest` still points into the caller's
    // line, which must outlive it.
    const std::string field(rest.substr(0, tab));
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    return field;
}

void appendContainers(const std::string& list, bool isInit, std::vector<K8sContainer>& out) {
    size_t start = 0;
    // For "app,proxy" the passes take positions 0 to 3 and 4 to 9, then start is 10 and the loop
    // ends. An empty list makes one pass that adds nothing, since the comma position equals start.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back({list.substr(start, comma - start), isInit});
        start = comma + 1;
    }
}

// The target of a log stream. A pod name is given bare, unless it begins with "-" (which
// K8sPodSource refuses before it gets here): kubectl would read that as an option, so it gets
// the "pod/" form, which names the same pod.
std::string logsTarget(const K8sConnectionConfig& config) {
    // The empty test comes first because front() on an empty string is undefined.
    if (config.kind == static_cast<int32_t>(K8sResourceKind::Pod) &&
        (config.name.empty() || config.name.front() != '-')) {
        return config.name;
    }
    const KindWords* words = wordsOf(config.kind);
    return std::string(words ? words->noun : "pod") + "/" + config.name;
}

}  // namespace

std::string KubectlClient::shellEscape(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'. Between single quotes the shell expands nothing, so the templates' $
            // signs, TABs and line ends arrive unchanged, and empty text still forms an argument.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::optional<ListingError> KubectlClient::refusalOf(
    std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (!name.starts_with('-')) continue;
        return ListingError{ListingFailure::RefusedName,
                            "refused the name \"" + std::string(name) +
                                "\": kubectl would take a name beginning with \"-\" for an option"};
    }
    return std::nullopt;
}

std::optional<ListingError> KubectlClient::refusalOf(const K8sConnectionConfig& config) {
    return refusalOf({config.kubeconfig, config.namespace_, config.name, config.container});
}

std::string KubectlClient::kubeconfigArg() const {
    if (kubeconfigPath_.empty()) return {};
    return " --kubeconfig=" + shellEscape(kubeconfigPath_);
}

// `args` goes to the shell as it stands, so callers must have escaped every value in it. A given
// `error` is overwritten on success too, which clears an earlier failure.
std::string KubectlClient::runKubectl(const std::string& args, ListingError* error) const {
    ListingResult result;
    if (std::optional<ListingError> refusal = refusalOf({kubeconfigPath_})) {
        result.error = std::move(*refusal);
    } else {
        result = runListing(kRunKubectl + kubeconfigArg() + " " + args, "kubectl", limits_);
    }
    if (error) *error = std::move(result.error);
    return std::move(result.output);
}

// The kubeconfig path need not be among `names`, since runKubectl checks it itself.
std::string KubectlClient::runChecked(const std::string& args,
                                      std::initializer_list<std::string_view> names,
                                      ListingError* error) const {
    if (std::optional<ListingError> refusal = refusalOf(names)) {
        if (error) *error = std::move(*refusal);
        return {};
    }
    return runKubectl(args, error);
}

bool KubectlClient::isAvailable(ListingError* error) const {
    ListingError failure;
    // The printed text decides, not the exit status: when the version was printed, a failure
    // reported beside it is discarded.
    const bool answered =
        runKubectl("version --client", &failure).find("Client Version") != std::string::npos;
    // kubectl may end normally yet print something else; this gives the false answer a reason.
    if (!answered && !failure) {
        failure = {ListingFailure::Failed, "kubectl printed no client version"};
    }
    if (error) *error = answered ? ListingError() : std::move(failure);
    return answered;
}

std::vector<K8sNamespace> KubectlClient::getNamespaces(ListingError* error) const {
    std::vector<K8sNamespace> namespaces;
    for (const std::string& line : splitLines(runKubectl("get namespaces -o name", error))) {
        const size_t slash = line.find('/');
        // With "-o name" each line reads like "namespace/default", and only the part after the
        // slash is kept.
        namespaces.push_back({slash == std::string::npos ? line : line.substr(slash + 1)});
    }
    return namespaces;
}

std::vector<K8sPod> KubectlClient::getPods(const std::string& namespaceName,
                                           ListingError* error) const {
    const std::string output = runChecked("get pods -n " + shellEscape(namespaceName) +
                                              " -o go-template=" + shellEscape(kPodsTemplate),
                                          {namespaceName}, error);
    std::vector<K8sPod> pods;
    for (const std::string& line : splitLines(output)) {
        std::string_view rest = line;
        K8sPod pod;
        // The nextField calls consume the line from left to right, so their order must follow
        // kPodsTemplate.
        pod.name = nextField(rest);
        pod.namespace_ = namespaceName;
        pod.phase = nextField(rest);
        appendContainers(nextField(rest), false, pod.containers);
        appendContainers(nextField(rest), true, pod.containers);
        pods.push_back(std::move(pod));
    }
    return pods;
}

std::vector<K8sResource> KubectlClient::getResources(K8sResourceKind kind,
                                                     const std::string& namespaceName,
                                                     ListingError* error) const {
    // Cleared here because an unknown kind returns before anything else would write to it.
    if (error) *error = {};
    const KindWords* words = wordsOf(static_cast<int32_t>(kind));
    if (!words) return {};
    const std::string output =
        runChecked(std::string("get ") + words->noun + " -n " + shellEscape(namespaceName) +
                       " -o go-template=" + shellEscape(words->listTemplate),
                   {namespaceName}, error);
    std::vector<K8sResource> resources;
    for (const std::string& line : splitLines(output)) {
        const size_t tab = line.find('\t');
        K8sResource resource{kind, line.substr(0, tab), namespaceName,
                             tab == std::string::npos ? "" : line.substr(tab + 1)};
        // A field kubectl could not fill (no ready replicas yet) says nothing useful.
        if (resource.status.find(kNoValue) != std::string::npos) resource.status = kEmDash;
        resources.push_back(std::move(resource));
    }
    return resources;
}

// Pod "web" in "prod" with container "app" gives: exec kubectl logs 'web' -n 'prod' -c 'app' -f. A
// deployment with allReplicas gives: exec kubectl logs 'deployment/web' -n 'prod' -f
// --all-pods=true --prefix=true. The prefix marks which pod each line came from.
std::string KubectlClient::buildLogsCommand(const K8sConnectionConfig& config) {
    std::string command = kRunKubectl + KubectlClient(config.kubeconfig).kubeconfigArg();
    command += " logs " + shellEscape(logsTarget(config));
    command += " -n " + shellEscape(config.namespace_);
    const bool isPod = config.kind == static_cast<int32_t>(K8sResourceKind::Pod);
    if (isPod && !config.container.empty()) command += " -c " + shellEscape(config.container);
    command += " -f";
    if (config.allReplicas && !isPod) command += " --all-pods=true --prefix=true";
    return command;
}

std::string KubectlClient::kindLabel(K8sResourceKind kind) {
    const KindWords* words = wordsOf(static_cast<int32_t>(kind));
    return words ? words->label : "Resources";
}

}  // namespace ombrix
