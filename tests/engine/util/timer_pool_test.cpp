#include "engine/util/timer_pool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/test_files.h"
#include "engine/thread_sampler.h"
#include "engine/util/thread_start_hook.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// A work that counts its runs and runs `body` in each.
class Work : public ITimedWork {
  public:
    explicit Work(std::function<void()> body = nullptr) : body_(std::move(body)) {}
    void runDue() override {
        if (running_.exchange(true)) overlapped_ = true;
        if (body_) body_();
        ++runs_;
        running_ = false;
    }
    int runs() const { return runs_.load(); }
    bool overlapped() const { return overlapped_.load(); }

  private:
    std::function<void()> body_;
    std::atomic<int> runs_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> overlapped_{false};
};

// One work that is slow (a look that waits for a long build, say) holds no other work back, and
// forgetting another work does not wait for it.
TEST(TimerPool, ASlowWorkHoldsNoOtherBack) {
    auto pool = std::make_shared<TimerPool>();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    Work slow([&] {
        inside = true;
        waitFor([&] { return release.load(); });
    });
    Work quick;
    pool->at(&slow, TimerPool::Clock::now());
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    pool->at(&quick, TimerPool::Clock::now());
    EXPECT_TRUE(waitFor([&] { return quick.runs() == 1; }, 10s));
    pool->at(&quick, TimerPool::Clock::now() + 1h);
    pool->forget(&quick);
    EXPECT_FALSE(release.load());
    release = true;
    pool->forget(&slow);
    EXPECT_EQ(slow.runs(), 1);
}

// A work asked for while it runs runs again after, never beside itself; forgotten, it runs no
// more, and forgetting it waits for its run to end.
TEST(TimerPool, RunsAWorkAgainAfterItsRunNeverBesideIt) {
    auto pool = std::make_shared<TimerPool>();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    Work work([&] {
        inside = true;
        waitFor([&] { return release.load(); });
    });
    pool->at(&work, TimerPool::Clock::now());
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    pool->at(&work, TimerPool::Clock::now());
    pool->at(&work, TimerPool::Clock::now());
    release = true;
    EXPECT_TRUE(waitFor([&] { return work.runs() == 2; }));
    EXPECT_FALSE(work.overlapped());

    release = false;
    inside = false;
    pool->at(&work, TimerPool::Clock::now());
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    pool->at(&work, TimerPool::Clock::now());
    std::atomic<bool> forgotten{false};
    std::thread forgetter([&] {
        pool->forget(&work);
        forgotten = true;
    });
    // Give a forget that does not wait the chance to return first.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(forgotten.load());
    release = true;
    forgetter.join();
    EXPECT_EQ(work.runs(), 3);
    pool->at(&work, TimerPool::Clock::now() + 10ms);
    EXPECT_TRUE(waitFor([&] { return work.runs() == 4; }));
}

// Each work runs at its own time, the earliest first, whatever order they were asked in.
TEST(TimerPool, RunsEachWorkAtItsTime) {
    auto pool = std::make_shared<TimerPool>();
    std::mutex mutex;
    std::string order;
    Work late([&] {
        std::lock_guard lock(mutex);
        order += "late ";
    });
    Work early([&] {
        std::lock_guard lock(mutex);
        order += "early ";
    });
    const auto start = TimerPool::Clock::now();
    pool->at(&late, start + 300ms);
    pool->at(&early, start + 100ms);
    // An earlier time asked for stands.
    pool->at(&late, start + 10h);
    ASSERT_TRUE(waitFor([&] { return late.runs() == 1; }));
    EXPECT_GE(TimerPool::Clock::now() - start, 300ms);
    EXPECT_EQ(order, "early late ");
}

// Asking for a time may start a thread, which may take seconds on a loaded machine: the pool's own
// lock is not held across that start, so other clients asking or forgetting meanwhile (a source
// closing, another source's look) do not wait for it.
TEST(TimerPool, AThreadStartHoldsNoOtherClientBack) {
    auto pool = std::make_shared<TimerPool>();
    Work work;
    Work other;
    const std::thread::id asker = std::this_thread::get_id();
    std::atomic<int> starts{0};
    std::atomic<int> blocked{0};
    // A client blocked by the lock gets it once the start went on: joined at the end.
    std::vector<std::thread> clients;
    setThreadStartHookForTest([&] {
        // Other pools' starts (another test's sources winding down) are not this test's.
        if (std::this_thread::get_id() != asker) return;
        ++starts;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> forgotten = done->get_future();
        clients.emplace_back([&, done] {
            pool->forget(&other);
            done->set_value();
        });
        if (forgotten.wait_for(2s) != std::future_status::ready) ++blocked;
    });
    pool->at(&work, TimerPool::Clock::now());
    setThreadStartHookForTest(nullptr);
    for (std::thread& client : clients) client.join();
    ASSERT_EQ(starts.load(), 1) << "no thread was started for the work";
    EXPECT_EQ(blocked.load(), 0) << "another client waited for the start";
    EXPECT_TRUE(waitFor([&] { return work.runs() == 1; }));
    pool->forget(&work);
}

// Held by a thread, keeps it from ending for a while after its last work.
struct SlowExit {
    ~SlowExit() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
};

// Many clients asking again and again for short works: the pool never has more threads than its
// bound while they run, counted as the kernel lists them (a thread that ended but is not joined
// yet counts), keeps its threads while work keeps coming instead of starting one for each work,
// and lets them go once it stops.
TEST(TimerPool, KeepsToItsFewThreadsThroughABurst) {
    constexpr int kClients = 8;
    constexpr int kWorksEach = 25;
    auto pool = std::make_shared<TimerPool>();
    std::mutex mutex;
    std::set<pid_t> runners;
    std::vector<std::unique_ptr<Work>> works;
    for (int i = 0; i < kClients * kWorksEach; ++i) {
        works.push_back(std::make_unique<Work>([&] {
            // A thread takes a while to end once it left the pool, as on a loaded machine.
            thread_local SlowExit slowExit;
            std::lock_guard lock(mutex);
            runners.insert(gettid());
        }));
    }
    test::ThreadSampler sampler("ombrix-timer");
    // Every client asks for each of its works at the same ticks, a few milliseconds apart: many
    // works fall due at once, with a little quiet between.
    const auto start = TimerPool::Clock::now();
    constexpr auto kTick = 5ms;
    constexpr int kTicks = 200;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int tick = 1; tick <= kTicks; ++tick) {
                const auto due = start + tick * kTick;
                for (int i = 0; i < kWorksEach; ++i) pool->at(works[c * kWorksEach + i].get(), due);
                std::this_thread::sleep_until(due);
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const auto& work : works) pool->forget(work.get());
    sampler.stop();
    EXPECT_LE(sampler.most(), TimerPool::kMostThreads);
    const int started = static_cast<int>(runners.size());  // no work runs any more
    EXPECT_LE(std::max(started, sampler.seen()), 2 * TimerPool::kMostThreads)
        << started << " threads ran works, " << sampler.seen() << " were seen";
    // Once work stops coming they end.
    EXPECT_TRUE(waitFor([] { return test::threadsNamed("ombrix-timer").empty(); }, 10s));
}

}  // namespace
}  // namespace ombrix
