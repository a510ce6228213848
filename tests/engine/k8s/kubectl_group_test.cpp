// kubectl runs in a process group of its own; whatever it leaves in that group when its run ends
// (by itself, cleanly or not) is ended with the run, or it would pile up with every reconnect and
// every listing, and outlive the application.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"
#include "engine/k8s/k8s_pod_source.h"
#include "engine/k8s/kubectl_client.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::FakeKubectl;
using State = K8sPodSource::StreamState;

// Follows a pod's log, restarting 1 ms after a failure, until `done` holds and, while the stream
// is still open, nothing is left of the runs of kubectl that ended.
bool streamUntil(const FakeKubectl& fake, const std::function<bool(const K8sPodSource&)>& done) {
    K8sPodSource source(K8sPodSource::kDefaultMaxLines, 1ms);
    if (!source.connect({"", "prod", 0, "web-1", "", false})) return false;
    return test::waitFor([&] { return done(source) && fake.leftovers().empty(); }, 10s);
}

// The namespaces a listing found, and why it found no more, as "a,b|failure".
std::string listNamespaces() {
    ListingError error;
    std::string listed;
    const KubectlClient client("", {10s, 1 << 20});
    for (const K8sNamespace& ns : client.getNamespaces(&error)) listed += ns.name + ",";
    return listed + "|" + error.message;
}

TEST(KubectlGroup, WhatKubectlLeavesEndsWithItsRun) {
    // Each kubectl of a stream counts its runs in "$d/runs".
    const std::string countRun =
        "n=$(($(cat \"$d/runs\" 2>/dev/null || echo 0) + 1)); "
        "echo $n > \"$d/runs\"; ";
    const struct {
        const char* name;
        std::string body;
        std::function<void(const FakeKubectl&)> run;
    } cases[] = {
        {"stream restarted after failures",
         countRun + "[ $n -ge 3 ] && exec sleep 600; leave_child; echo line; exit 1",
         [](const FakeKubectl& fake) {
             EXPECT_TRUE(streamUntil(fake, [](const K8sPodSource& source) {
                 return source.generationId() == 3 && source.estimatedLineCount() == 0 &&
                        source.streamState() == State::Streaming;
             }));
         }},
        {"stream ending cleanly", "leave_child; echo line; exit 0",
         [](const FakeKubectl& fake) {
             EXPECT_TRUE(streamUntil(fake, [](const K8sPodSource& source) {
                 return source.streamState() == State::Disconnected;
             }));
         }},
        // Its output never ends while the child holds it: kubectl's exit must be seen all the same.
        {"stream whose leftover holds its output",
         countRun + "[ $n -ge 2 ] && exec sleep 600; leave_child_on_output; echo line; exit 1",
         [](const FakeKubectl& fake) {
             EXPECT_TRUE(streamUntil(fake, [](const K8sPodSource& source) {
                 return source.generationId() == 2 && source.streamState() == State::Streaming;
             }));
         }},
        {"availability check", "leave_child; echo 'Client Version: v1.30.0'",
         [](const FakeKubectl&) { EXPECT_EQ(ox_k8s_available(nullptr), 1); }},
        {"listing", "leave_child; echo namespace/a",
         [](const FakeKubectl&) { EXPECT_EQ(listNamespaces(), "a,|"); }},
        {"failing listing", "leave_child; echo namespace/a; echo 'error: denied' >&2; exit 1",
         [](const FakeKubectl&) {
             EXPECT_EQ(listNamespaces(), "a,|kubectl exited with status 1: error: denied");
         }},
        {"listing whose leftover holds its output", "leave_child_on_output; echo namespace/a",
         [](const FakeKubectl&) { EXPECT_EQ(listNamespaces(), "a,|"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKubectl fake;
        fake.install(c.body);
        c.run(fake);
        EXPECT_TRUE(test::waitFor([&] { return fake.leftovers().empty(); }, 5s))
            << fake.leftovers().size() << " left";
    }
}

}  // namespace
}  // namespace ombrix
