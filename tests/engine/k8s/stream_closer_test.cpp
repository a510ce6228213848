#include "engine/k8s/stream_closer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/fake_source.h"
#include "engine/test_files.h"
#include "engine/util/thread_start_hook.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// A hand-over that finds the closer idle starts its thread, which may take seconds on a loaded
// machine. Another hand-over meanwhile (a second window closing) is queued for that thread at
// once, and both streams are closed.
TEST(StreamCloser, AHandOverWaitsForNoThreadStartOfAnother) {
    std::atomic<int> starts{0};
    std::atomic<int> blocked{0};
    std::weak_ptr<ILogSource> second;
    // A hand-over blocked by a lock gets it once the start went on: joined at the end.
    std::mutex handOversMutex;
    std::vector<std::thread> handOvers;
    setThreadStartHookForTest([&] {
        if (starts++ > 0) return;
        auto stream = std::make_shared<test::FakeSource>();
        second = stream;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> handedOver = done->get_future();
        {
            const std::lock_guard lock(handOversMutex);
            handOvers.emplace_back([stream = std::move(stream), done]() mutable {
                StreamCloser::instance().closeLater(std::move(stream));
                done->set_value();
            });
        }
        if (handedOver.wait_for(2s) != std::future_status::ready) ++blocked;
    });
    // The closer may still be closing streams handed over before: streams are handed over until
    // one finds it idle and starts its thread.
    std::vector<std::weak_ptr<ILogSource>> streams;
    for (int tries = 0; starts == 0 && tries < 3000; ++tries) {
        auto stream = std::make_shared<test::FakeSource>();
        streams.push_back(stream);
        StreamCloser::instance().closeLater(std::move(stream));
        if (starts == 0) std::this_thread::sleep_for(10ms);
    }
    setThreadStartHookForTest(nullptr);
    for (std::thread& handOver : handOvers) handOver.join();
    ASSERT_GT(starts.load(), 0) << "no closer thread was started";
    EXPECT_EQ(blocked.load(), 0) << "a hand-over waited for another's thread start";
    streams.push_back(second);
    EXPECT_TRUE(test::waitFor([&] {
        return std::all_of(streams.begin(), streams.end(),
                           [](const auto& stream) { return stream.expired(); });
    }));
}

}  // namespace
}  // namespace ombrix
