/*
 * Drives sources through the bridge's watching calls and checks what they report, up to a filtered
 * view over a watched file. Null and pod handles come first, then a file switched on and off, then
 * repeated open, watch and close under a time limit. The last test rewrites one file step by step,
 * each step building on the generation the one before left. File changes show up some time after
 * they are made, so the tests wait on the reported state before checking the rest.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::TempDir;
using test::waitFor;

TEST(WatchBridge, NullAndPodHandlesAnswerNeutrally) {
    ox_source_start_watching(nullptr);
    ox_source_stop_watching(nullptr);
    ox_source_quiesce(nullptr);
    EXPECT_EQ(ox_source_is_watching(nullptr), 0);

    // The fake prints one line and then sleeps, which keeps the stream open so the pod goes on
    // counting as watched through every call below.
    test::FakeKubectl fake;
    fake.install("printf 'one\\n'; exec sleep 600");
    ox_source* pod = ox_k8s_open("prod", 0, "web-1", nullptr, 0, nullptr);
    ASSERT_NE(pod, nullptr);
    // A pod stream counts as watched while it streams, whatever the watching calls say.
    ASSERT_TRUE(waitFor([&] { return ox_source_is_watching(pod) == 1; }));
    ox_source_stop_watching(pod);
    ox_source_quiesce(pod);
    EXPECT_EQ(ox_source_is_watching(pod), 1);
    ox_source_start_watching(pod);
    EXPECT_EQ(ox_source_is_watching(pod), 1);
    ox_close(pod);
}

TEST(WatchBridge, StartsAndStopsWatchingAFile) {
    TempDir dir;
    ox_source* src = ox_open(dir.write("app.log", "one\n").c_str());
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(ox_source_is_watching(src), 0);
    ox_source_start_watching(src);
    EXPECT_EQ(ox_source_is_watching(src), 1);
    ox_source_stop_watching(src);
    EXPECT_EQ(ox_source_is_watching(src), 0);
    ox_source_start_watching(src);
    // Quiescing also ends a file's watching, though not a pod's.
    ox_source_quiesce(src);
    EXPECT_EQ(ox_source_is_watching(src), 0);
    ox_close(src);
}

// Closing the only watched source ends the watchers' shared thread, which may be waking at that
// very moment for the look that starting to watch asked for. Closing returns all the same.
TEST(WatchBridge, ClosingAWatchedSourceAlwaysReturns) {
    // The folder and the counter are shared with the closure, so a round stuck in closing can
    // still use them after the test has given up waiting.
    auto dir = std::make_shared<TempDir>();
    const std::string path = dir->write("app.log", "one\ntwo\n");
    auto rounds = std::make_shared<std::atomic<int>>(0);
    const bool returned = test::finishesWithin(std::chrono::seconds(60), [dir, path, rounds] {
        for (; *rounds < 200; ++*rounds) {
            ox_source* src = ox_open(path.c_str());
            // Leaving early counts as returning in time; the check for 200 rounds then fails.
            if (!src) return;
            ox_source_start_watching(src);
            ox_close(src);
        }
    });
    ASSERT_TRUE(returned) << "ox_close never returned in round " << rounds->load();
    EXPECT_EQ(rounds->load(), 200);
}

std::string viewLine(ox_view* view, uint64_t row) {
    char buffer[64];
    const int64_t length = ox_view_get_line(view, row, buffer, sizeof buffer);
    return length < 0 ? "(none)" : std::string(buffer);
}

// What a document does: a filtered view over a watched file, torn down in the document's order.
TEST(WatchBridge, AFilteredViewFollowsGrowthTruncationAndRotation) {
    TempDir dir;
    const std::string path = dir.write("app.log", "keep 0\ndrop\n");
    ox_source* src = ox_open(path.c_str());
    ASSERT_NE(src, nullptr);
    ox_view* view = ox_view_create(src);
    std::atomic<uint64_t> announced{0};
    ox_view_set_new_lines_callback(
        view,
        [](void* user, uint64_t count) { *static_cast<std::atomic<uint64_t>*>(user) += count; },
        &announced);
    ox_source_start_watching(src);
    ASSERT_TRUE(waitFor([&] { return ox_index_complete(src) == 1; }));
    ox_view_set_filters(view, 0x7f, "keep");
    ASSERT_TRUE(waitFor([&] { return ox_view_is_filtering(view) == 0; }));
    EXPECT_EQ(ox_view_line_count(view), 1u);

    test::appendTo(path, "keep 1\ndrop\n");
    ASSERT_TRUE(waitFor([&] { return announced.load() == 2; }));
    EXPECT_EQ(ox_view_line_count(view), 2u);
    EXPECT_EQ(viewLine(view, 1), "keep 1");

    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    // Waiting here makes the empty file seen on its own, so the next append is growth within
    // generation 2.
    ASSERT_TRUE(waitFor([&] { return ox_source_generation(src) == 2; }));
    test::appendTo(path, "keep a\n");
    ASSERT_TRUE(waitFor([&] {
        return ox_view_is_filtering(view) == 0 && ox_view_line_count(view) == 1 &&
               viewLine(view, 0) == "keep a";
    }));
    EXPECT_EQ(ox_line_count(src), 1u);

    // The new file has 19 bytes against the 7 indexed, so size alone would pass for growth;
    // generation 3 shows it was taken as another file.
    ASSERT_EQ(std::rename(path.c_str(), dir.file("app.log.1").c_str()), 0);
    dir.write("app.log", "drop\nkeep x\nkeep y\n");
    ASSERT_TRUE(waitFor([&] { return ox_source_generation(src) == 3; }));
    ASSERT_TRUE(waitFor([&] {
        return ox_index_complete(src) == 1 && ox_view_is_filtering(view) == 0 &&
               ox_view_line_count(view) == 2;
    }));
    EXPECT_EQ(viewLine(view, 1), "keep y");
    // Source lines count from 0 and include the dropped one: drop is 0, keep x is 1, keep y is 2.
    EXPECT_EQ(ox_view_source_line(view, 1), 2);
    EXPECT_EQ(ox_source_is_watching(src), 1);

    // The callback holds a pointer to a local counter, so it is cleared first; the view goes
    // before its source.
    ox_view_set_new_lines_callback(view, nullptr, nullptr);
    ox_source_quiesce(src);
    ox_view_destroy(view);
    ox_close(src);
}

}  // namespace
}  // namespace ombrix
