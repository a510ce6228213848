// The search calls of the flat interface.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/search/match_result.h"
#include "engine/search/search_engine.h"
#include "engine/view/log_view.h"

using ombrix::guarded;
using ombrix::MatchResult;
using ombrix::SearchEngine;

namespace {

// An immutable value shared with reader threads: replaced whole under a lock, so a reader keeps
// the copy it took while the owner replaces or drops it.
template <typename T>
class Published {
  public:
    std::shared_ptr<const T> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // The old value is freed after the lock is released (with the parameter).
    void set(std::shared_ptr<const T> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.swap(value);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

}  // namespace

// A search handle: one engine with its full result, optionally the scoped result, and the pattern
// of the last search compiled a second time for finding hits inside lines.
//
// Thread rule: the calls that start, cancel or scope a search and the destruction come from one
// thread at a time; the queries may come from any thread at any time. The engine's result has its
// own lock; the scoped result and the highlighter are published values. The highlighter exists
// because the engine recompiles its own pattern whenever an extension starts, which a thread
// finding hits inside lines must not see.
struct ox_search {
    // The source the engine's current or last run reads; declared before the engine so it is
    // released after the engine joined that run. Keeps the source in memory when it is closed
    // first. Owner's thread only, and only changed while no run is active.
    std::shared_ptr<ombrix::ILogSource> searched;
    SearchEngine engine;
    Published<MatchResult> scoped;
    Published<SearchEngine> highlighter;  // null before the first search

    // Runs `reader` on the queried result: the scoped one when present, else the full one.
    template <typename F>
    auto readQueried(F&& reader) const {
        if (const auto set = scoped.get()) return reader(*set);
        return engine.readResult(reader);
    }
};

namespace {

constexpr int64_t kRefused = -1;
constexpr int64_t kSearchFailed = -2;

int64_t signedLine(uint64_t line) {
    return static_cast<int64_t>(line);  // MatchResult::kNone reads as -1
}

void report(ox_search_callback callback, void* user, int64_t result) {
    if (callback) callback(user, result);
}

// The engine's done function for a plain callback: the full count on success, else `failure`.
SearchEngine::DoneCallback adapter(ox_search* s, ox_search_callback callback, void* user,
                                   int64_t failure) {
    if (!callback) return nullptr;
    return [engine = &s->engine, callback, user, failure](bool ok, const char*) {
        callback(user, ok ? static_cast<int64_t>(engine->matchCount()) : failure);
    };
}

void configure(SearchEngine& engine, std::string_view pattern, int caseSensitive, int useRegex) {
    engine.setPattern(pattern);
    engine.setCaseSensitive(caseSensitive != 0);
    engine.setUseRegex(useRegex != 0);
}

// Gives the engine its new pattern and flags, and publishes the same pattern compiled for
// ox_search_line_ranges (which finds no hits when it does not compile).
void setSearchPattern(ox_search* s, std::string_view pattern, int caseSensitive, int useRegex) {
    configure(s->engine, pattern, caseSensitive, useRegex);
    auto highlighter = std::make_shared<SearchEngine>();
    configure(*highlighter, pattern, caseSensitive, useRegex);
    highlighter->compilePattern();
    s->highlighter.set(std::move(highlighter));
}

// The first ordinal whose line is not below `key`, or the count. Each probe is itself a lookup in
// the set, which in range form is logarithmic too.
uint64_t lowerBoundIndex(const MatchResult& set, uint64_t key) {
    uint64_t lo = 0;
    uint64_t hi = set.count();
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (set.at(mid) < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

uint64_t nextMatch(const MatchResult& set, uint64_t line) {
    if (line == MatchResult::kNone) return MatchResult::kNone;
    return set.at(lowerBoundIndex(set, line + 1));  // kNone past the last
}

uint64_t prevMatch(const MatchResult& set, uint64_t line) {
    if (line == 0) return MatchResult::kNone;
    const uint64_t k = lowerBoundIndex(set, line);
    return k == 0 ? MatchResult::kNone : set.at(k - 1);
}

uint64_t ordinalOf(const MatchResult& set, uint64_t line) {
    const uint64_t k = lowerBoundIndex(set, line);
    return k < set.count() && set.at(k) == line ? k + 1 : 0;
}

// The matches of `full` that `view` shows (context lines included), found from the shorter side:
// each match looked up in the view, or each row of the view looked up in the matches.
MatchResult visibleMatches(const MatchResult& full, ombrix::LogView& view) {
    MatchResult visible;
    const uint64_t matches = full.count();
    const uint64_t rows = view.viewLineCount();
    if (matches <= rows) {
        for (uint64_t i = 0; i < matches; ++i) {
            const uint64_t line = full.at(i);
            if (view.mapSourceToView(line) != MatchResult::kNone) visible.addMatch(line);
        }
    } else {
        for (uint64_t row = 0; row < rows; ++row) {
            const uint64_t line = view.mapViewToSource(row);
            if (line != MatchResult::kNone && full.contains(line)) visible.addMatch(line);
        }
    }
    visible.finalize();
    return visible;
}

}  // namespace

extern "C" {

ox_search* ox_search_create(void) {
    return guarded<ox_search*>(nullptr, [] { return new ox_search(); });
}

void ox_search_destroy(ox_search* s) {
    if (!s) return;
    s->scoped.set(nullptr);
    // The engine cancels and joins a running worker, which reports before the handle goes.
    delete s;
}

int64_t ox_search_run(ox_search* s, ox_source* src, const char* pattern, int case_sensitive,
                      int use_regex) {
    if (!pattern) return kRefused;
    return ox_search_run_n(s, src, pattern, std::strlen(pattern), case_sensitive, use_regex);
}

int64_t ox_search_run_n(ox_search* s, ox_source* src, const char* pattern, size_t pattern_len,
                        int case_sensitive, int use_regex) {
    if (!s || !src || !pattern) return kRefused;
    return guarded<int64_t>(kRefused, [&]() -> int64_t {
        s->scoped.set(nullptr);
        setSearchPattern(s, std::string_view(pattern, pattern_len), case_sensitive, use_regex);
        // Refuses the empty pattern in both modes, and an expression that does not compile.
        if (!s->engine.isPatternValid()) return kRefused;
        s->engine.searchSync(src->source.get());
        return static_cast<int64_t>(s->engine.matchCount());
    });
}

void ox_search_run_async(ox_search* s, ox_source* src, const char* pattern, int case_sensitive,
                         int use_regex, ox_search_callback callback, void* user) {
    if (!s || !src || !pattern) return report(callback, user, kRefused);
    const bool handled = guarded(false, [&] {
        s->scoped.set(nullptr);
        // The running search or extension reports its own end before this one is set up.
        s->engine.cancel();
        s->engine.waitForCompletion();
        s->searched = src->source;
        setSearchPattern(s, pattern, case_sensitive, use_regex);
        if (use_regex && !s->engine.isPatternValid()) {
            report(callback, user, kRefused);
            return true;
        }
        // An empty literal is refused inside, reported as a failed search at once.
        s->engine.searchAsync(src->source.get(), nullptr, nullptr,
                              adapter(s, callback, user, kSearchFailed));
        return true;
    });
    // Out of memory or threads: the caller still hears that nothing runs.
    if (!handled) report(callback, user, kSearchFailed);
}

void ox_search_extend_async(ox_search* s, ox_source* src, ox_search_callback callback, void* user) {
    if (!s || !src) return report(callback, user, kRefused);
    const bool handled = guarded(false, [&] {
        if (s->engine.pattern().empty()) {
            report(callback, user, kRefused);
            return true;
        }
        s->scoped.set(nullptr);
        if (s->engine.isRunning()) {
            // One extension at a time: the running one covers the new lines, or the next does.
            report(callback, user, static_cast<int64_t>(s->engine.matchCount()));
            return true;
        }
        // The finished run lets go of its source before the handle holds the new one.
        s->engine.waitForCompletion();
        s->searched = src->source;
        s->engine.searchIncrementalAsync(src->source.get(), nullptr,
                                         adapter(s, callback, user, kRefused));
        return true;
    });
    if (!handled) report(callback, user, kRefused);
}

void ox_search_cancel(ox_search* s) {
    if (s) s->engine.cancel();
}

void ox_search_scope_to_view(ox_search* s, ox_view* v) {
    if (!s) return;
    if (!v || !v->view) return s->scoped.set(nullptr);
    guarded(0, [&] {
        // A copy, so that a running search is not held up while every match is looked up.
        const MatchResult full = s->engine.resultCopy();
        s->scoped.set(std::make_shared<const MatchResult>(visibleMatches(full, *v->view)));
        return 0;
    });
}

uint64_t ox_search_scoped_count(ox_search* s) {
    if (!s) return 0;
    const auto set = s->scoped.get();
    return set ? set->count() : 0;
}

int ox_search_is_scoped(ox_search* s) {
    return s && s->scoped.get() ? 1 : 0;
}

uint64_t ox_search_source_match_count(ox_search* s) {
    return s ? s->engine.matchCount() : 0;
}

uint64_t ox_search_match_count(ox_search* s) {
    if (!s) return 0;
    return s->readQueried([](const MatchResult& set) { return set.count(); });
}

int64_t ox_search_match_at(ox_search* s, uint64_t i) {
    if (!s) return -1;
    return signedLine(s->readQueried([i](const MatchResult& set) { return set.at(i); }));
}

int64_t ox_search_next_match(ox_search* s, uint64_t line) {
    if (!s) return -1;
    return signedLine(
        s->readQueried([line](const MatchResult& set) { return nextMatch(set, line); }));
}

int64_t ox_search_prev_match(ox_search* s, uint64_t line) {
    if (!s) return -1;
    return signedLine(
        s->readQueried([line](const MatchResult& set) { return prevMatch(set, line); }));
}

int64_t ox_search_first_match(ox_search* s) {
    return ox_search_match_at(s, 0);
}

int64_t ox_search_last_match(ox_search* s) {
    if (!s) return -1;
    return signedLine(s->readQueried([](const MatchResult& set) {
        return set.empty() ? MatchResult::kNone : set.at(set.count() - 1);
    }));
}

uint64_t ox_search_ordinal_of(ox_search* s, uint64_t line) {
    if (!s) return 0;
    return s->readQueried([line](const MatchResult& set) { return ordinalOf(set, line); });
}

int ox_search_line_matches(ox_search* s, uint64_t line) {
    return s && s->engine.containsLine(line) ? 1 : 0;
}

int32_t ox_search_line_ranges(ox_search* s, uint64_t line, const char* text, uint64_t* offsets,
                              uint64_t* lengths, int32_t max) {
    if (!s || !text || !offsets || !lengths || max < 1) return 0;
    return guarded<int32_t>(0, [&] {
        const auto highlighter = s->highlighter.get();
        if (!highlighter) return 0;
        const std::vector<ombrix::SearchMatch> spans =
            highlighter->getLineMatches(line, std::string_view(text));
        const size_t count = std::min(spans.size(), static_cast<size_t>(max));
        for (size_t i = 0; i < count; ++i) {
            offsets[i] = spans[i].offset;
            lengths[i] = spans[i].length;
        }
        return static_cast<int32_t>(count);
    });
}

}  // extern "C"
