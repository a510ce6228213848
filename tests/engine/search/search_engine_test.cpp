#include "engine/search/search_engine.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file/line_scanner.h"
#include "engine/file/local_file_source.h"
#include "engine/file/text_conversion.h"
#include "engine/search/line_matcher.h"
#include "engine/search/parallel_line_scan.h"
#include "engine/search/search_scan.h"
#include "engine/test_files.h"
#include "tests/engine/file_index_check.h"
#include "tests/engine/held_build.h"

namespace ombrix {
namespace {

using test::TempDir;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::vector<uint64_t> matchesOf(const SearchEngine& engine) {
    return engine.readResult([](const MatchResult& m) {
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < m.count(); ++i) out.push_back(m.at(i));
        return out;
    });
}

// Collects one done callback and lets the test wait for it.
class Completion {
  public:
    SearchEngine::DoneCallback callback() {
        return [this](bool ok, const char* error) {
            std::lock_guard lock(mutex_);
            ok_ = ok;
            error_ = error ? error : "";
            ++calls_;
            cv_.notify_all();
        };
    }
    // Waits for the callback (with a generous deadline); "ok" or the error text.
    std::string wait() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] { return calls_ > 0; })) {
            return "timed out";
        }
        return ok_ ? "ok" : error_;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    bool ok_ = false;
    std::string error_;
};

void openIndexed(LocalFileSource& source, const std::string& path) {
    ASSERT_TRUE(source.open(path));
    source.startIndexing(nullptr, nullptr);
    source.waitForIndex();
}

void configure(SearchEngine& engine, const std::string& pattern, bool regex, bool caseSensitive) {
    engine.setPattern(pattern);
    engine.setUseRegex(regex);
    engine.setCaseSensitive(caseSensitive);
}

// ---- A generated file of 64 MiB and more, searched in parallel ----

struct BigPattern {
    const char* name;
    const char* pattern;
    bool regex;
    bool caseSensitive;
};

const BigPattern kBigPatterns[] = {
    {"literal", "needle-7Q", false, true},
    {"case-insensitive literal", "timeout", false, false},
    {"regular expression", "took [0-9]+ms", true, true},
    {"case-insensitive regular expression", "user[0-9]+@EXAMPLE\\.com", true, false},
    {"past the first MiB of a line", "LASTWORD-9z", false, false},
};

// A log of a little over 64 MiB made from a fixed seed: a byte-order mark, mostly LF lines with
// some CR LF and lone CR ones, one line of 1.5 MiB ending in a word found nowhere else, and no
// final line end. Lines are drawn from
// a pool, which keeps making the file cheap under the sanitizers.
class BigFileSearch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        uint64_t seed = 42;
        auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return seed >> 33;
        };
        const char* words[] = {"request", "Timeout", "user", "cache", "TIMEOUT", "queue", "sent"};
        std::vector<std::string> pool;
        for (int i = 0; i < 4096; ++i) {
            std::string line = "2026-01-02 10:" + std::to_string(i % 60) + " INFO [w" +
                               std::to_string(next() % 16) + "] ";
            for (int w = 0; w < 12; ++w) {
                line += words[next() % 7];
                line += ' ';
            }
            if (next() % 3 == 0) line += "took " + std::to_string(next() % 5000) + "ms ";
            if (next() % 4 == 0) line += "user" + std::to_string(next() % 999) + "@Example.com";
            pool.push_back(line);
        }
        std::string text = "\xEF\xBB\xBF";
        text.reserve(ParallelLineScan::kMinParallelSize + (4 << 20));
        for (uint64_t line = 0; text.size() < ParallelLineScan::kMinParallelSize + (2 << 20);
             ++line) {
            text += pool[next() % pool.size()];
            if (line % 40000 == 17) text += " needle-7Q";
            if (line == 100000) text += std::string(3 << 19, 'L') + "took 5ms lastword-9Z";
            const uint64_t end = next() % 50;
            text += end == 0 ? "\r\n" : end == 1 ? "\r" : "\n";
        }
        text += "last line took 1ms";
        path_ = new std::string(dir_->write("big.log", text));
    }
    static void TearDownTestSuite() {
        delete path_;
        delete dir_;
    }

    // The lines of the mapped file that contain `literal`, each tested whole on its own, and the
    // number of lines.
    static std::pair<std::vector<uint64_t>, uint64_t> lineByLine(MMapReader& reader,
                                                                 const BigPattern& p) {
        auto matcher = LineMatcher::create(p.pattern, p.regex, p.caseSensitive);
        std::vector<uint64_t> matches;
        LineScanner scanner(&reader, reader.bomLength(), reader.size());
        uint64_t line = 0;
        for (; scanner.next(); ++line) {
            std::string_view text = scanner.line();
            LineSlice whole;
            if (text.size() == kMaxLineLength) {
                // The scanner hands out the first MiB; the rest is copied up to the line end.
                whole = reader.getSlice(scanner.lineStart(), 4 << 20);
                text = whole.text.substr(0, whole.text.find_first_of("\r\n"));
            }
            if (matcher->matchesLine(text)) matches.push_back(line);
        }
        return {matches, line};
    }

    // The engine's sequential scan of the whole file, as it runs for files below 64 MiB.
    static std::vector<uint64_t> sequential(MMapReader& reader, const BigPattern& p) {
        auto matcher = LineMatcher::create(p.pattern, p.regex, p.caseSensitive);
        MatchResult result;
        searchFileRange(reader.descriptor(), reader.encoding(), reader.bomLength(), reader.size(),
                        true, *matcher, nullptr, result);
        std::vector<uint64_t> lines;
        for (uint64_t k = 0; k < result.count(); ++k) lines.push_back(result.at(k));
        return lines;
    }

    static TempDir* dir_;
    static std::string* path_;
};

TempDir* BigFileSearch::dir_ = nullptr;
std::string* BigFileSearch::path_ = nullptr;

// The search reads no index: these sources are opened without building one.
TEST_F(BigFileSearch, ParallelResultEqualsSequential) {
    LocalFileSource source;
    ASSERT_TRUE(source.open(*path_));
    if (ParallelLineScan::plan(source.fileSize()) == 0) GTEST_SKIP() << "one hardware thread";
    for (size_t i = 0; i < std::size(kBigPatterns); ++i) {
        const BigPattern& p = kBigPatterns[i];
        SCOPED_TRACE(p.name);
        SearchEngine engine;
        configure(engine, p.pattern, p.regex, p.caseSensitive);
        Completion done;
        std::atomic<int> progressCalls{0};
        engine.searchAsync(
            &source, nullptr, [&](float, uint64_t) { ++progressCalls; }, done.callback());
        ASSERT_EQ(done.wait(), "ok");
        const std::vector<uint64_t> found = matchesOf(engine);
        EXPECT_FALSE(found.empty());
        EXPECT_GT(progressCalls.load(), 1);
        // Literals against the foundation's own walk over the mapping, expressions against the
        // engine's sequential scan (every line through RE2 is too slow under the sanitizers).
        // The thread sanitizer build checks one pattern: it is there for the threads, and
        // comparing takes it ten times as long.
        if (kThreadSanitizer && i > 0) continue;
        if (p.regex) {
            EXPECT_EQ(found, sequential(source.reader(), p));
        } else {
            const auto [lines, lineCount] = lineByLine(source.reader(), p);
            EXPECT_EQ(found, lines);
            EXPECT_EQ(engine.linesScanned(), lineCount - 1);  // the last line is open
        }
    }
}

TEST_F(BigFileSearch, CancellingStopsTheSearch) {
    LocalFileSource source;
    ASSERT_TRUE(source.open(*path_));
    SearchEngine engine;
    configure(engine, "took", false, true);

    // A token set before the start: nothing is scanned.
    auto cancelled = std::make_shared<CancellationToken>();
    cancelled->cancel();
    Completion first;
    engine.searchAsync(&source, cancelled, nullptr, first.callback());
    EXPECT_EQ(first.wait(), "Cancelled");
    EXPECT_EQ(engine.matchCount(), 0u);

    // Cancelled once the first part is in: the run ends without reading the rest.
    Completion second;
    engine.searchAsync(
        &source, nullptr, [&](float, uint64_t) { engine.cancel(); }, second.callback());
    EXPECT_EQ(second.wait(), "Cancelled");
    engine.waitForCompletion();
    EXPECT_FALSE(engine.isRunning());
    // The first chunks hold a small part of the file's half a million lines.
    EXPECT_LT(engine.linesScanned(), 150000u);
    EXPECT_LT(engine.matchCount(), 50000u);
}

// Readers on other threads hammer the result while a parallel search and then extensions run;
// ThreadSanitizer checks the locking, the assertions check that no half-built set is seen.
TEST_F(BigFileSearch, ResultIsReadableWhileSearching) {
    TempDir dir;
    const std::string path = dir.file("growing.log");
    ASSERT_EQ(std::system(("cp '" + *path_ + "' '" + path + "'").c_str()), 0);
    test::appendTo(path, "\n");
    LocalFileSource source;
    openIndexed(source, path);
    SearchEngine engine;
    configure(engine, "took [0-9]+ms", true, true);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    auto readLoop = [&] {
        while (!stop.load()) {
            const bool consistent = engine.readResult([](const MatchResult& m) {
                const uint64_t n = m.count();
                if (n == 0) return m.at(0) == MatchResult::kNone;
                const uint64_t last = m.at(n - 1);
                return m.indexOf(last) == static_cast<int64_t>(n - 1) && m.contains(last) &&
                       m.at(n) == MatchResult::kNone && (n < 2 || m.at(n - 2) < last);
            });
            EXPECT_TRUE(consistent);
            const uint64_t n = engine.matchCount();
            if (n > 0) {
                const uint64_t line = engine.matchAt(n - 1);
                EXPECT_TRUE(line == MatchResult::kNone || engine.containsLine(line));
                EXPECT_GE(engine.ordinalOf(line), -1);
            }
            ++reads;
        }
    };
    std::thread readerA(readLoop);
    std::thread readerB(readLoop);

    Completion search;
    engine.searchAsync(&source, nullptr, nullptr, search.callback());
    EXPECT_EQ(search.wait(), "ok");
    const uint64_t before = engine.matchCount();
    for (int round = 0; round < 3; ++round) {
        test::appendTo(path, "extra took 1ms\nnothing\n");
        source.catchUpAfterIndexBuild();
        Completion extension;
        engine.searchIncrementalAsync(&source, nullptr, extension.callback());
        EXPECT_EQ(extension.wait(), "ok");
        engine.waitForCompletion();
    }
    stop = true;
    readerA.join();
    readerB.join();
    EXPECT_EQ(engine.matchCount(), before + 3);
    EXPECT_GT(reads.load(), 0u);
}

// ---- Small files ----

TEST(SearchEngine, RefusesEmptyAndInvalidPatterns) {
    TempDir dir;
    LocalFileSource source;
    openIndexed(source, dir.write("a.log", "one\ntwo\n"));
    struct Case {
        const char* name;
        const char* pattern;
        bool regex;
        bool useSource;
        const char* message;
    } cases[] = {
        {"empty literal", "", false, true, "No source or pattern"},
        {"empty regex", "", true, true, "No source or pattern"},
        {"no source", "one", false, false, "No source or pattern"},
        {"unclosed group", "(one", true, true, "missing ): (one"},
        {"bad repetition", "a**", true, true, "bad repetition operator: **"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchEngine engine;
        configure(engine, c.pattern, c.regex, true);
        Completion done;
        engine.searchAsync(c.useSource ? &source : nullptr, nullptr, nullptr, done.callback());
        EXPECT_EQ(done.calls(), 1);  // reported before searchAsync returned
        EXPECT_EQ(done.wait(), c.message);
        EXPECT_FALSE(engine.isRunning());
    }
    SearchEngine engine;
    EXPECT_FALSE(engine.compilePattern());
    EXPECT_EQ(engine.patternError(), "Empty pattern");
    EXPECT_FALSE(engine.isPatternValid());
    configure(engine, "(x", false, true);
    EXPECT_TRUE(engine.isPatternValid());  // a literal is always valid
    configure(engine, "(x", true, true);
    EXPECT_FALSE(engine.isPatternValid());
    EXPECT_FALSE(engine.buildRegex());
    configure(engine, "x+", true, false);
    EXPECT_TRUE(engine.isPatternValid());
    EXPECT_TRUE(engine.buildRegex());
}

TEST(SearchEngine, SearchesUtf16FilesByTheirText) {
    TempDir dir;
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        const std::string mark = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        const std::string path = dir.write(
            "u16.log",
            mark + test::utf16("an error here\r\nfine\nERROR again\nerr or\n", bigEndian));
        LocalFileSource source;
        openIndexed(source, path);
        struct Case {
            const char* pattern;
            bool regex;
            bool caseSensitive;
            std::vector<uint64_t> lines;
        } cases[] = {
            {"error", false, true, {0}},
            {"error", false, false, {0, 2}},
            {"^ERR", true, true, {2}},
            {"r$", true, true, {3}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pattern);
            SearchEngine engine;
            configure(engine, c.pattern, c.regex, c.caseSensitive);
            engine.searchSync(&source);
            EXPECT_EQ(matchesOf(engine), c.lines);
        }
    }
}

TEST(SearchEngine, ByteOrderMarkIsNoPartOfLineZero) {
    TempDir dir;
    LocalFileSource source;
    openIndexed(source, dir.write("bom.log",
                                  "\xEF\xBB\xBF"
                                  "2026-01-01 start\n2026-01-02 next\n"));
    SearchEngine engine;
    configure(engine, "^2026", true, true);
    engine.searchSync(&source);
    EXPECT_EQ(matchesOf(engine), (std::vector<uint64_t>{0, 1}));
    configure(engine, "^\xEF\xBB\xBF", true, true);
    engine.searchSync(&source);
    EXPECT_EQ(matchesOf(engine), std::vector<uint64_t>{});
}

TEST(SearchEngine, ExtensionFindsExactlyTheNewMatches) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 ? "plain line\n" : "an ERROR line\n";
    const std::string path = dir.write("grow.log", text);
    LocalFileSource source;
    openIndexed(source, path);
    SearchEngine engine;
    configure(engine, "error", false, false);
    engine.searchSync(&source);
    const std::vector<uint64_t> first = matchesOf(engine);
    EXPECT_EQ(first.size(), 429u);

    std::string more;
    for (int i = 0; i < 500; ++i) more += i % 5 ? "more\n" : "error again\n";
    test::appendTo(path, more);
    source.catchUpAfterIndexBuild();
    Completion done;
    engine.searchIncrementalAsync(&source, nullptr, done.callback());
    EXPECT_EQ(done.wait(), "ok");
    engine.waitForCompletion();

    SearchEngine fresh;
    configure(fresh, "error", false, false);
    fresh.searchSync(&source);
    EXPECT_EQ(matchesOf(engine), matchesOf(fresh));
    EXPECT_EQ(engine.matchCount(), 429u + 100u);
    EXPECT_EQ(engine.linesScanned(), 3500u);
}

// A search that ended on a line still being written tests that line again once it is complete,
// with its full text, and the lines after it keep their numbers.
TEST(SearchEngine, OpenLastLineIsTestedAgainWhenComplete) {
    TempDir dir;
    const std::string path = dir.write("open.log", "one error\ntwo err");
    LocalFileSource source;
    openIndexed(source, path);
    SearchEngine engine;
    configure(engine, "err$", true, true);
    engine.searchSync(&source);
    EXPECT_EQ(matchesOf(engine), std::vector<uint64_t>{1});  // "two err", as far as it goes
    EXPECT_EQ(engine.linesScanned(), 1u);
    EXPECT_EQ(engine.bytesScanned(), 10u);

    test::appendTo(path, "or\nthree err\n");
    source.catchUpAfterIndexBuild();
    Completion done;
    engine.searchIncrementalAsync(&source, nullptr, done.callback());
    EXPECT_EQ(done.wait(), "ok");
    engine.waitForCompletion();
    // "two error" no longer ends with err; "three err" is line 2.
    EXPECT_EQ(matchesOf(engine), std::vector<uint64_t>{2});
    EXPECT_EQ(engine.linesScanned(), 3u);

    // Nothing appended: the result is reported at once and stays.
    Completion idle;
    engine.searchIncrementalAsync(&source, nullptr, idle.callback());
    EXPECT_EQ(idle.calls(), 1);
    EXPECT_EQ(idle.wait(), "ok");
    EXPECT_EQ(matchesOf(engine), std::vector<uint64_t>{2});
}

// A log written over in the middle, and grown, after a search read it and before the build of its
// source's index read that part (the build is held after its first 4 KiB): the search reports
// once the build has settled, with the lines the index counted, which an extension over the
// appended line keeps.
TEST(SearchEngine, AResultDescribesTheTextItsGenerationsBuildCounted) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += (i % 3 ? "DEBUG " : "ERROR ") + std::to_string(10000 + i) + " request took long\n";
    }
    const std::string path = dir.write("app.log", text);
    LocalFileSource source;
    source.setIndexingForTest(1, 4 << 10);
    ASSERT_TRUE(source.open(path));
    test::HeldBuild held;
    source.startIndexing(held.afterFirstRound(), nullptr);
    ASSERT_TRUE(held.waitUntilHeld());
    SearchEngine engine;
    configure(engine, "ERROR", false, true);
    Completion search;
    engine.searchAsync(&source, nullptr, nullptr, search.callback());
    ASSERT_TRUE(test::waitFor([&] { return engine.matchCount() == 100; }));

    test::overwriteInPlace(path, "INFO ", text.find("ERROR 10201"));
    test::appendTo(path, "INFO appended\n");
    held.release();
    EXPECT_EQ(search.wait(), "ok");
    ASSERT_TRUE(test::waitFor([&] { return source.isIndexComplete(); }));
    ASSERT_EQ(source.estimatedLineCount(), 301u);
    Completion extension;
    engine.searchIncrementalAsync(&source, nullptr, extension.callback());
    EXPECT_EQ(extension.wait(), "ok");
    engine.waitForCompletion();
    EXPECT_EQ(engine.matchCount(), 99u);
    EXPECT_FALSE(engine.containsLine(201));
}

// A log written over at the same size is read afresh; a search reads the new generation whole
// right after it began, before its build starts, and the log is written over again before the
// build reads it. The search is compared with the file once the build has settled: it reports the
// lines the index counted, not those it read first.
TEST(SearchEngine, ASearchBeforeItsGenerationsBuildStartedDescribesTheTextThatBuildCounted) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += (i % 3 ? "DEBUG " : "ERROR ") + std::to_string(10000 + i) + " request took long\n";
    }
    const std::string path = dir.write("app.log", text);
    LocalFileSource source;
    openIndexed(source, path);
    SearchEngine engine;
    configure(engine, "ERROR", false, true);
    Completion search;
    bool searched = false;
    source.setGenerationHookForTest([&] {
        if (std::exchange(searched, true)) return;
        // The new generation has begun; its build starts once this returns.
        engine.searchAsync(&source, nullptr, nullptr, search.callback());
        ASSERT_TRUE(test::waitFor([&] { return engine.matchCount() == 100; }));
        test::overwriteInPlace(path, "INFO ", text.find("ERROR 10201"));
    });
    // Other bytes at the same size, in the first ones the source compares: read afresh.
    test::overwriteInPlace(path, "TRACE", text.find("DEBUG 10001"));
    source.pollForChanges();
    ASSERT_TRUE(searched);
    EXPECT_EQ(search.wait(), "ok");
    ASSERT_TRUE(test::waitFor([&] { return source.isIndexComplete(); }));
    EXPECT_EQ(source.generationId(), 2u);
    EXPECT_EQ(engine.matchCount(), 99u);
    EXPECT_FALSE(engine.containsLine(201));
    source.setGenerationHookForTest(nullptr);
}

// An in-memory source of numbered lines ("hit" on every third, else "miss"), searched through the
// interface one line at a time; `onRead` runs before each read, on the searching thread.
class MemorySource : public ILogSource {
  public:
    explicit MemorySource(uint64_t count) : count_(count) {}
    std::function<void(uint64_t)> onRead;
    LineSlice getLine(uint64_t line) override {
        if (onRead) onRead(line);
        auto text = std::make_shared<std::string>(line % 3 == 0 ? "hit" : "miss");
        return {*text, text};
    }
    void readLine(uint64_t line, std::string& text) override { text = getLine(line).text; }
    uint64_t estimatedLineCount() const override { return count_; }
    bool isIndexComplete() const override { return true; }
    std::optional<int64_t> getTimestamp(uint64_t) override { return std::nullopt; }
    uint32_t sourceId() const override { return 7; }
    SourceState state() const override { return {}; }
    uint64_t generationId() const override { return 1; }
    void subscribe(ISourceObserver*) override {}
    void unsubscribe(ISourceObserver*) override {}
    void close() override {}
    bool isOpen() const override { return true; }
    void grow(uint64_t count) { count_ = count; }

  private:
    std::atomic<uint64_t> count_;
};

TEST(SearchEngine, RefusesAnExtensionWhileRunning) {
    // Line reads wait at a gate, which keeps the run going.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    MemorySource source(10);
    source.onRead = [&](uint64_t) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    };
    SearchEngine engine;
    configure(engine, "i", false, true);
    Completion search;
    engine.searchAsync(&source, nullptr, nullptr, search.callback());
    Completion extension;
    engine.searchIncrementalAsync(&source, nullptr, extension.callback());
    EXPECT_EQ(extension.calls(), 1);
    EXPECT_EQ(extension.wait(), "Search already in progress");
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    EXPECT_EQ(search.wait(), "ok");
    engine.waitForCompletion();
    EXPECT_EQ(engine.matchCount(), 10u);
}

TEST(SearchEngine, SearchesOtherSourcesLineByLine) {
    MemorySource source(30000);
    SearchEngine engine;
    configure(engine, "hit", false, true);
    auto token = std::make_shared<CancellationToken>();
    source.onRead = [&](uint64_t line) {
        if (line == 12344) token->cancel();
    };
    Completion cancelled;
    engine.searchAsync(&source, token, nullptr, cancelled.callback());
    EXPECT_EQ(cancelled.wait(), "Cancelled");
    engine.waitForCompletion();
    EXPECT_EQ(engine.linesScanned(), 12345u);
    EXPECT_EQ(engine.matchCount(), 4115u);  // lines 0, 3, ..., 12342
    EXPECT_EQ(engine.bytesScanned(), 0u);

    source.onRead = nullptr;
    engine.searchSync(&source);
    EXPECT_EQ(engine.matchCount(), 10000u);
    source.grow(30010);
    Completion extended;
    engine.searchIncrementalAsync(&source, nullptr, extended.callback());
    EXPECT_EQ(extended.wait(), "ok");
    engine.waitForCompletion();
    EXPECT_EQ(engine.matchCount(), 10004u);
    EXPECT_EQ(engine.matchAt(10003), 30009u);
}

TEST(SearchEngine, EveryLineMatchingIsHeldAsRanges) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 250000; ++i) text += "match\n";
    LocalFileSource source;
    openIndexed(source, dir.write("all.log", text));
    SearchEngine engine;
    configure(engine, "match", false, true);
    engine.searchSync(&source);
    EXPECT_EQ(engine.matchCount(), 250000u);
    engine.readResult([](const MatchResult& m) {
        EXPECT_TRUE(m.isRangeForm());
        EXPECT_EQ(m.ranges().size(), 1u);
        EXPECT_TRUE(m.lines().empty());
        return 0;
    });
}

TEST(SearchEngine, CaseFoldingIsAsciiAndIgnoresTheLocale) {
    // Whatever locale the process runs in (the application sets one), only A-Z fold.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "");
    SearchEngine engine;
    configure(engine, "caf\xC3\xA9 title", false, false);
    EXPECT_TRUE(engine.matchesLine("CAF\xC3\xA9 TITLE"));
    EXPECT_FALSE(engine.matchesLine("CAF\xC3\x89 TITLE"));  // E acute keeps its case
    configure(engine, "error", true, false);                // no metacharacter: the literal matcher
    ASSERT_TRUE(engine.compilePattern());
    EXPECT_TRUE(engine.matchesLine("ERROR"));
    configure(engine, "err.r", true, false);
    ASSERT_TRUE(engine.compilePattern());
    EXPECT_TRUE(engine.matchesLine("ERROR"));
    // An expression folds as RE2 does, with or without a metacharacter.
    configure(engine, "kelvin", true, false);
    ASSERT_TRUE(engine.compilePattern());
    EXPECT_TRUE(engine.matchesLine("\u212Aelvin"));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(SearchEngine, FindsSpansInALine) {
    struct Case {
        const char* name;
        const char* pattern;
        bool regex;
        bool caseSensitive;
        const char* text;
        std::vector<SearchMatch> spans;
    } cases[] = {
        {"empty hits", "a*", true, true, "bab", {{0, 0}, {1, 1}, {2, 0}}},
        {"no overlap", "aa", false, true, "aaaa", {{0, 2}, {2, 2}}},
        {"folded", "Ab", false, false, "xaBab", {{1, 2}, {3, 2}}},
        {"expression", "[0-9]+ms", true, true, "took 12ms, then 7ms", {{5, 4}, {16, 3}}},
        {"literal in regex mode uses RE2", "took", true, true, "took took", {{0, 4}, {5, 4}}},
        {"empty text", "a*", true, true, "", {}},
        {"literal on empty text", "a", false, true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchEngine engine;
        configure(engine, c.pattern, c.regex, c.caseSensitive);
        ASSERT_TRUE(engine.compilePattern());
        EXPECT_EQ(engine.getLineMatches(0, c.text), c.spans);
    }
    SearchEngine empty;
    EXPECT_TRUE(empty.getLineMatches(0, "abc").empty());
}

}  // namespace
}  // namespace ombrix
