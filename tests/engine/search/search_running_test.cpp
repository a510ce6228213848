// The search handle while a search or extension runs: cancelling, replacing and destroying it,
// the source closing under it, and queries from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/search_test_support.h"

namespace ombrix::test {
namespace {

// Waits until a search has published at least `count` matches. A line-by-line search publishes
// every 10,000 lines, line 0 included; an extension publishes only when it ends.
bool waitForMatches(ox_search* s, uint64_t count) {
    return waitFor([&] { return ox_search_source_match_count(s) >= count; });
}

// Searches the first 3,000 lines of the source (3 matches), makes it endless and starts an
// extension, which is held when it reads line `heldAt`, to be released by the caller.
void startExtension(ox_search* s, VirtualSource& source, Reports& reports, uint64_t heldAt = 3500) {
    source.setLines(3000);
    ASSERT_EQ(ox_search_run(s, source.handle, "hit", 1, 0), 3);
    source.setLines(VirtualSource::kEndless);
    source.fake->holdAt(heldAt);
    ox_search_extend_async(s, source.handle, Reports::callback, &reports);
    source.fake->waitUntilHeld(heldAt);
}

TEST(SearchRunning, CancellingReportsOnTheEngineThread) {
    VirtualSource source;
    Search search;
    Reports searchReports;
    ox_search_run_async(search.handle, source.handle, "hit", 1, 0, Reports::callback,
                        &searchReports);
    ASSERT_TRUE(waitForMatches(search.handle, 1));
    ox_search_cancel(search.handle);
    EXPECT_EQ(searchReports.wait(), kSearchFailed);
    EXPECT_FALSE(searchReports.onThisThread(1));
    EXPECT_GE(ox_search_source_match_count(search.handle), 1u);  // it keeps what it found

    Reports extensionReports;
    startExtension(search.handle, source, extensionReports);
    source.fake->release(3500);
    ox_search_cancel(search.handle);
    EXPECT_EQ(extensionReports.wait(), kRefused);
    EXPECT_FALSE(extensionReports.onThisThread(1));
    EXPECT_EQ(extensionReports.count(), 1u);
    EXPECT_GE(ox_search_source_match_count(search.handle), 4u);  // line 3000 at least
}

TEST(SearchRunning, AnExtensionDuringARunStartsNothing) {
    for (bool extending : {false, true}) {
        SCOPED_TRACE(extending ? "during an extension" : "during a search");
        VirtualSource source;
        Search search;
        Reports running;
        if (extending) {
            startExtension(search.handle, source, running);
        } else {
            source.fake->holdAt(3500);
            ox_search_run_async(search.handle, source.handle, "hit", 1, 0, Reports::callback,
                                &running);
            source.fake->waitUntilHeld(3500);
        }
        const int64_t countSoFar = extending ? 3 : 1;  // a search has published line 0
        Reports refused;
        ox_search_extend_async(search.handle, source.handle, Reports::callback, &refused);
        ASSERT_EQ(refused.count(), 1u);  // at once, with the count so far
        EXPECT_EQ(refused.wait(), countSoFar);
        EXPECT_TRUE(refused.onThisThread(1));
        source.fake->release(3500);
        ox_search_cancel(search.handle);
        EXPECT_EQ(running.wait(), extending ? kRefused : kSearchFailed);
        EXPECT_EQ(refused.count(), 1u);
    }
}

TEST(SearchRunning, ANewSearchEndsTheRunningOneFirst) {
    VirtualSource endless;
    TempDir dir;
    Source small(dir.write("a.log", "hit\nmiss\nhit\n"));
    Search search;
    Reports first;
    ox_search_run_async(search.handle, endless.handle, "hit", 1, 0, Reports::callback, &first);
    ASSERT_TRUE(waitForMatches(search.handle, 1));
    Reports second;
    ox_search_run_async(search.handle, small.handle, "hit", 1, 0, Reports::callback, &second);
    ASSERT_EQ(first.count(), 1u);  // reported before the new search was set up
    EXPECT_EQ(first.wait(), kSearchFailed);
    EXPECT_FALSE(first.onThisThread(1));
    EXPECT_EQ(second.wait(), 2);
    EXPECT_EQ(ox_search_last_match(search.handle), 2);
}

TEST(SearchRunning, DestroyingReportsTheRunningSearchFirst) {
    for (bool extending : {false, true}) {
        SCOPED_TRACE(extending ? "extension" : "search");
        VirtualSource source;
        ox_search* s = ox_search_create();
        Reports reports;
        if (extending) {
            startExtension(s, source, reports);
            source.fake->release(3500);
        } else {
            ox_search_run_async(s, source.handle, "hit", 1, 0, Reports::callback, &reports);
            ASSERT_TRUE(waitForMatches(s, 1));
        }
        ox_search_destroy(s);
        ASSERT_EQ(reports.count(), 1u);
        EXPECT_EQ(reports.wait(), extending ? kRefused : kSearchFailed);
        EXPECT_FALSE(reports.onThisThread(1));
    }
}

// Result sets outlive their windows: a search handle may be destroyed, and even still be running,
// after its source was closed. The address sanitizer build shows that nothing freed is touched.
TEST(SearchRunning, OutlivesTheSourceItSearched) {
    TempDir dir;
    Source file(dir.write("a.log", "hit\nmiss\nhit\n"));
    Search idle;
    ASSERT_EQ(ox_search_run(idle.handle, file.handle, "hit", 1, 0), 2);
    file.close();
    EXPECT_EQ(ox_search_match_count(idle.handle), 2u);
    EXPECT_EQ(ox_search_next_match(idle.handle, 0), 2);

    for (bool extending : {false, true}) {
        SCOPED_TRACE(extending ? "extension" : "search");
        VirtualSource source;
        auto* running = new Search;
        Reports reports;
        // The run is going, neither held nor waiting, when the source is closed under it.
        if (extending) {
            startExtension(running->handle, source, reports);
        } else {
            source.fake->holdAt(3500);
            ox_search_run_async(running->handle, source.handle, "hit", 1, 0, Reports::callback,
                                &reports);
            source.fake->waitUntilHeld(3500);
        }
        const uint64_t before = ox_search_source_match_count(running->handle);
        source.fake->release(3500);
        source.close();
        if (!extending) {
            // Another 20,000 lines read from the closed source (an extension shows nothing
            // before it ends).
            ASSERT_TRUE(waitForMatches(running->handle, before + 20));
        }
        delete running;
        EXPECT_EQ(reports.wait(), extending ? kRefused : kSearchFailed);
    }
}

// Reader threads query the handle while its owner starts, runs and cancels searches and an
// extension and scopes the result to a view and back. Each answer must make sense on its own
// (the sets change between two calls); the thread sanitizer build checks the locking.
TEST(SearchRunning, QueriesAreSafeFromAnyThread) {
    VirtualSource source;
    ox_view* view = ox_view_create(source.handle);
    ASSERT_NE(view, nullptr);
    Search search;
    ox_search* s = search.handle;

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0};
    auto readLoop = [&] {
        uint64_t offsets[4];
        uint64_t lengths[4];
        while (!stop.load()) {
            const uint64_t count = ox_search_match_count(s);
            const int64_t last = ox_search_last_match(s);
            if (last >= 0) {
                const uint64_t line = static_cast<uint64_t>(last);
                EXPECT_EQ(line % 1000, 0u);
                const int64_t next = ox_search_next_match(s, line);
                EXPECT_TRUE(next == -1 || next > last);
                const int64_t prev = ox_search_prev_match(s, line);
                EXPECT_TRUE(prev == -1 || prev < last);
                ox_search_line_matches(s, line);
                ox_search_ordinal_of(s, line);
            }
            ox_search_scoped_count(s);
            ox_search_match_at(s, count / 2);
            ox_search_first_match(s);
            const int32_t hits = ox_search_line_ranges(s, 0, "hit hit", offsets, lengths, 4);
            EXPECT_TRUE(hits == 0 || hits == 2);
            ++rounds;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(readLoop);
    auto scopeAndBack = [&] {
        ox_search_scope_to_view(s, view);
        EXPECT_EQ(ox_search_is_scoped(s), 1);
        ox_search_scope_to_view(s, nullptr);
    };

    // An endless search, scoped while it publishes matches.
    Reports reports;
    ox_search_run_async(s, source.handle, "hit", 1, 0, Reports::callback, &reports);
    for (uint64_t target = 2; target <= 8; target += 2) {
        ASSERT_TRUE(waitForMatches(s, target));
        scopeAndBack();
    }
    ox_search_cancel(s);
    EXPECT_EQ(reports.wait(1), kSearchFailed);

    // An endless extension, scoped while it runs.
    startExtension(s, source, reports);
    source.fake->release(3500);
    for (int round = 0; round < 4; ++round) scopeAndBack();
    ox_search_scope_to_view(s, view);
    ox_search_cancel(s);
    EXPECT_EQ(reports.wait(2), kRefused);

    ASSERT_TRUE(waitFor([&] { return rounds.load() > 100; }));
    stop = true;
    for (std::thread& reader : readers) reader.join();
    ox_view_destroy(view);
}

}  // namespace
}  // namespace ombrix::test
