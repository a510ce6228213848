// SearchEngineRef: work queued in order on the ref's own queue, and only owned handles destroyed.

#include "app/support/search_engine_ref.h"
#include "engine/bridge/engine_bridge.h"
#include "tests/app/app_test_support.h"

#include <atomic>
#include <mutex>
#include <vector>

TEST(SearchEngineRef, RunsItsWorkInOrderAndDestroysOnlyWhatItOwns) {
    {
        auto empty = SearchEngineRef::borrowing(nullptr);
        bool ran = false;
        // With no handle to pass on, the work is dropped and not called with null.
        empty->perform([&](ox_search*) { ran = true; });
        EXPECT_FALSE(ran);
    }

    ox_search* owned = ox_search_create();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> finished{0};
    {
        auto borrowed = SearchEngineRef::borrowing(owned);
        EXPECT_TRUE(borrowed->borrowed());
        for (int i = 0; i < 5; ++i) {
            // `i` is captured by value because it changes with each turn; the rest lives in the
            // outer scope and outlasts the ref.
            borrowed->perform([&, i](ox_search* handle) {
                EXPECT_EQ(handle, owned);
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                // Counted only after the push, so once `finished` is 5 the vector is complete and
                // can be read without the lock.
                ++finished;
            });
        }
    }
    // The ref's scope has ended by now, yet work already queued must still run.
    ASSERT_TRUE(processEventsUntil([&] { return finished == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // Still the caller's handle: the borrowed ref destroyed nothing.
    EXPECT_EQ(ox_search_match_count(owned), 0u);
    ox_search_destroy(owned);

    auto owning = SearchEngineRef::makeOwning();
    EXPECT_FALSE(owning->borrowed());
    EXPECT_NE(owning->engine(), nullptr);
    std::atomic<bool> queuedBeforeEnd{false};
    owning->perform([&](ox_search*) { queuedBeforeEnd = true; });
    // Dropping the ref right after queueing must not lose the work.
    owning.reset();
    ASSERT_TRUE(processEventsUntil([&] { return queuedBeforeEnd.load(); }));
}
