// SearchEngine: finds the lines of a source that contain a pattern, keeps them as a match set,
// extends the set over appended lines, and finds the hits inside one line for highlighting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/search/literal_finder.h"
#include "engine/search/match_result.h"
#include "engine/util/cancellation_token.h"

namespace re2 {
class RE2;
}

namespace ombrix {

class ILogSource;
class LineMatcher;
class LocalFileSource;

// One hit inside a line's text: byte offset and byte length.
struct SearchMatch {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const SearchMatch&) const = default;
};

// Searches one source at a time for literal text or an RE2 expression, with or without case
// sensitivity (ASCII folding for literals, RE2's for expressions). A local file is read straight
// from disk, split over all hardware threads when it is 64 MiB or more; any other source is read
// line by line. Lines of UTF-16 files are tested as UTF-8 text; a UTF-8 byte-order mark belongs
// to no line.
//
// Thread rule: configuring (the setters, compilePattern) and starting or waiting for runs are
// done by one thread at a time, and never while a run of this engine is active; cancel() may be
// called from any thread. The result readers (matchCount, matchAt, ordinalOf, containsLine,
// readResult, resultCopy) are thread-safe and may run while a search or extension is under way:
// the worker publishes whole merged chunks or whole extensions under resultMutex_, so readers
// never see a half-built set. One worker thread at a time; it is joined before the next run
// starts and in the destructor.
class SearchEngine {
  public:
    // Fraction in [0, 1] and matching lines so far; called on the worker thread.
    using ProgressCallback = std::function<void(float fraction, uint64_t matches)>;
    // Success, or an error message (null on success): "No source or pattern", "Search already in
    // progress", "Cancelled" or RE2's error text. Called on the worker thread, or at once on the
    // caller's thread for a refusal (with the run lock held: it must not start another run on
    // this engine).
    using DoneCallback = std::function<void(bool ok, const char* error)>;

    SearchEngine();
    // Cancels and joins a running worker (whose done callback runs before this returns).
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    void setPattern(std::string_view pattern);
    void setUseRegex(bool useRegex);
    void setCaseSensitive(bool caseSensitive);
    const std::string& pattern() const { return pattern_; }
    bool useRegex() const { return useRegex_; }
    bool caseSensitive() const { return caseSensitive_; }

    // True when the text holds none of $()*+.?[\]^{|}; the empty text counts as literal.
    static bool isLiteralPattern(std::string_view text);
    // Compiles the current pattern; false with patternError() set when it is empty ("Empty
    // pattern") or does not compile (RE2's text).
    bool compilePattern();
    // An expression compiled as compilePattern() does; null when it does not compile.
    std::unique_ptr<re2::RE2> buildRegex() const;
    // Whether a search would accept the pattern: false when empty; literal mode: true; regex
    // mode: whether it compiles with RE2's default options (8 MiB of memory).
    bool isPatternValid() const;
    std::string patternError() const { return errorText_; }

    // Sets the current run's token; does not wait.
    void cancel();
    void waitForCompletion();

    // Searches the whole source on a worker thread; the result is emptied first. `token` may be
    // empty (a new one is made). Refusals are reported at once through `done`.
    void searchAsync(ILogSource* source, CancellationTokenPtr token, ProgressCallback progress,
                     DoneCallback done);
    // The same on the calling thread, without callbacks; does nothing (the result stays) for a
    // null source, an empty pattern or one that does not compile.
    void searchSync(ILogSource* source, CancellationTokenPtr token = nullptr);
    // Extends the result over the lines appended since the last run, on a worker thread. When the
    // source has moved on to another generation than the result describes, searches it afresh
    // instead (the result is emptied first).
    void searchIncrementalAsync(ILogSource* source, ProgressCallback progress, DoneCallback done);
    // Sets pattern and flags and starts a search, as one step.
    void searchAsyncAtomic(ILogSource* source, std::string_view pattern, bool useRegex,
                           bool caseSensitive, ProgressCallback progress, DoneCallback done);

    // Whether the current pattern matches the line's text (UTF-8).
    bool matchesLine(std::string_view text) const { return matchesLineWith(text, regex_.get()); }
    bool matchesLineWith(std::string_view text, const re2::RE2* re) const;
    bool literalMatch(std::string_view text) const;
    // The hits of the last compiled pattern in the text as given, left to right, never
    // overlapping; in regex mode empty hits too (but none at the very end of the text).
    std::vector<SearchMatch> getLineMatches(uint64_t line, std::string_view text) const;

    // Thread-safe views of the result.
    uint64_t matchCount() const;
    // The source line of the match with this 0-based ordinal, or MatchResult::kNone.
    uint64_t matchAt(uint64_t ordinal) const;
    // The 0-based ordinal of a matching line, or -1.
    int64_t ordinalOf(uint64_t line) const;
    bool containsLine(uint64_t line) const;
    MatchResult resultCopy() const;
    // Runs `reader` on the result under the result lock, for several reads that must agree.
    template <typename F>
    auto readResult(F&& reader) const {
        std::lock_guard<std::mutex> lock(resultMutex_);
        return reader(static_cast<const MatchResult&>(result_));
    }

    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // Source lines the result covers; an extension starts at this line.
    uint64_t linesScanned() const { return linesScanned_.load(std::memory_order_acquire); }
    // For a local file, where an extension starts reading; 0 after a search of another source.
    uint64_t bytesScanned() const { return bytesScanned_.load(std::memory_order_acquire); }

  private:
    struct Run;

    // Starts a full search of an accepted source and pattern; runMutex_ held.
    void startSearch(ILogSource* source, CancellationTokenPtr token, ProgressCallback progress,
                     DoneCallback done);
    // Compiles the pattern, or reports the compile error through `done`; runMutex_ held.
    bool compileOrRefuse(const DoneCallback& done);
    void startWorker(std::unique_ptr<Run> run, bool incremental);
    void joinWorker();  // runMutex_ held
    CancellationTokenPtr swapToken(CancellationTokenPtr token);
    std::shared_ptr<const LineMatcher> currentMatcher() const { return matcher_; }

    // How a scan of a local file ended: whether it ran to the end, and where its reading ended.
    struct FileScan {
        bool complete = false;
        uint64_t end = 0;
    };

    void searchWorker(Run& run);
    // Searches a local file, again when it changed under a build that ran beside the search.
    void searchFile(Run& run, LocalFileSource& file);
    std::optional<FileScan> searchFileInParallel(Run& run, LocalFileSource& file);
    FileScan searchFileSequentially(Run& run, LocalFileSource& file);
    void searchLineByLine(Run& run);
    void extendWorker(Run& run);
    void extendFile(Run& run, LocalFileSource& file);
    void extendLineByLine(Run& run);
    void finish(Run& run, bool ok, const char* error);

    void clearResult();
    void rebuildLiteral();

    // Pattern state: written by the configuring thread only, while no run is active.
    bool literalMode_ = false;
    std::string pattern_;
    bool useRegex_ = false;
    bool caseSensitive_ = true;
    std::unique_ptr<re2::RE2> regex_;  // the last regex-mode compile, also when it failed
    bool compiled_ = false;
    std::string errorText_;
    std::string lowerPattern_;
    std::unique_ptr<LiteralFinder> literal_;      // the pattern as a literal
    std::shared_ptr<const LineMatcher> matcher_;  // set by a successful compile; runs share it

    // Guarded by resultMutex_ (lock order: runMutex_, then resultMutex_).
    mutable std::mutex resultMutex_;
    MatchResult result_;

    // Published to every thread: a run is under way; where the result ends; the generation of
    // the source it describes (0: none searched yet).
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> linesScanned_{0};
    std::atomic<uint64_t> bytesScanned_{0};
    std::atomic<uint64_t> resultGeneration_{0};

    // Guarded by tokenMutex_ (taken alone): the token of the current or last run.
    mutable std::mutex tokenMutex_;
    CancellationTokenPtr cancelToken_;

    // Guarded by runMutex_: serialises starting a run and joining the worker.
    std::mutex runMutex_;
    std::thread worker_;
};

}  // namespace ombrix
