#include "engine/view/log_view.h"
#include "engine/file/local_file_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "tests/engine/file_index_check.h"
#include "tests/engine/held_build.h"
#include "tests/engine/search_test_support.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

TEST(LogView, WithoutAFilterRowsAreSourceLines) {
    TempDir dir;
    ox_source* src = openIndexed(dir.write("a.log", "one\ntwo\nthree"));
    ox_view* v = ox_view_create(src);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ox_view_line_count(v), 3u);
    EXPECT_EQ(ox_view_source_line(v, 2), 2);
    EXPECT_EQ(ox_view_source_line(v, 3), -1);
    EXPECT_EQ(ox_view_index_for_source(v, 1), 1);
    EXPECT_EQ(ox_view_index_for_source(v, 1000), 1000);  // also past the end
    EXPECT_EQ(ox_view_is_filtering(v), 0);

    char buf[16];
    EXPECT_EQ(ox_view_get_line(v, 2, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "three");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ox_view_get_line(v, 2, buf, 1), 5);  // only the NUL fits
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    EXPECT_EQ(ox_view_get_line(v, 2, buf, 0), -1);
    EXPECT_EQ(ox_view_get_line(v, 3, buf, sizeof buf), -1);

    // Masks that keep everything and no text mean no filter.
    ox_view_set_filters(v, 0xff, nullptr);
    EXPECT_EQ(ox_view_is_filtering(v), 0);
    ox_view_set_filters(v, 0x7f, "");
    EXPECT_EQ(ox_view_is_filtering(v), 0);
    EXPECT_EQ(ox_view_line_count(v), 3u);
    ox_view_destroy(v);
    ox_close(src);
}

TEST(LogView, NullHandlesGiveNeutralResults) {
    char buf[4] = "abc";
    EXPECT_EQ(ox_view_create(nullptr), nullptr);
    ox_view_destroy(nullptr);
    EXPECT_EQ(ox_view_line_count(nullptr), 0u);
    EXPECT_EQ(ox_view_get_line(nullptr, 0, buf, sizeof buf), -1);
    EXPECT_EQ(ox_view_source_line(nullptr, 0), -1);
    EXPECT_EQ(ox_view_index_for_source(nullptr, 5), 0);
    ox_view_set_filters(nullptr, 0x10, "x");
    EXPECT_EQ(ox_view_is_filtering(nullptr), 0);
    ox_view_set_new_lines_callback(nullptr, nullptr, nullptr);
    EXPECT_EQ(ox_view_expand_context(nullptr, 3, 3), -1);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(ox_view_context_block(nullptr, &a, &b, &c), 0);
    ox_view_clear_context(nullptr);
    EXPECT_EQ(ox_view_is_context_line(nullptr, 0), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(LogView, FiltersAFileByLevelAndPattern) {
    constexpr uint64_t kLines = 20000;
    TempDir dir;
    ox_source* src = openIndexed(dir.write("gen.log", generatedFile(kLines, "\r\n")));
    ox_view* v = ox_view_create(src);
    struct Case {
        unsigned mask;
        const char* text;
    } cases[] = {
        {0x30, nullptr},  // ERROR and FATAL
        {0x40, nullptr},  // lines without level
        {0x00, nullptr}, {0x7f, "disk"}, {0x18, "DISK"}, {0x7f, "usage h.gh"}, {0x7f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + " " + (c.text ? c.text : "(none)"));
        ox_view_set_filters(v, c.mask, c.text);
        const auto expected = expectedRows(kLines, static_cast<uint8_t>(c.mask), c.text != nullptr);
        // A short pass may have ended before we look (RowsStayConsistentWhileAPassRuns holds one
        // to see the flag up when the call returns); a view not filtering holds every row.
        if (ox_view_is_filtering(v) == 0) {
            EXPECT_EQ(rowsOf(v), expected);
        }
        ASSERT_TRUE(waitFiltered(v));
        ASSERT_EQ(rowsOf(v), expected);
        for (size_t r = 0; r < expected.size(); r += 97) {
            EXPECT_EQ(ox_view_index_for_source(v, expected[r]), static_cast<int64_t>(r));
        }
        if (!expected.empty()) {
            char buf[256];
            const int64_t n = ox_view_get_line(v, 0, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n), generatedLine(expected[0]).text);
        }
    }
    // A hidden line has no row.
    ox_view_set_filters(v, 0x10, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    const auto errors = expectedRows(kLines, 0x10, false);
    for (uint64_t line = 0; line < 200; ++line) {
        const bool shown = std::binary_search(errors.begin(), errors.end(), line);
        EXPECT_EQ(ox_view_index_for_source(v, line) >= 0, shown) << line;
    }
    ox_view_destroy(v);
    ox_close(src);
}

TEST(LogView, FiltersUtf16LinesByTheirText) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        TempDir dir;
        const std::string bom = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        const std::string text = "ERROR disk full\nINFO fine\nwarn: Disk slow\nplain\n";
        ox_source* src = openIndexed(dir.write("u.log", bom + utf16(text, bigEndian)));
        ox_view* v = ox_view_create(src);
        ox_view_set_filters(v, 0x18, nullptr);
        ASSERT_TRUE(waitFiltered(v));
        EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 2}));
        ox_view_set_filters(v, 0x7f, "^(info|plain)");
        ASSERT_TRUE(waitFiltered(v));
        EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 3}));
        ox_view_set_filters(v, 0x44, "i");
        ASSERT_TRUE(waitFiltered(v));
        EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 3}));
        ox_view_destroy(v);
        ox_close(src);
    }
}

// Lines that are not tested within a block of whole lines (one of 1 MiB or more, an unterminated
// last one) are hidden too, and a search scoped to the view finds none of them.
TEST(LogView, AnInvalidIncludeFilterHidesEveryLine) {
    TempDir dir;
    const std::string path =
        dir.write("a.log", "ERROR a\nERROR " + std::string(1 << 20, 'x') + "\nINFO b\nWARN open");
    Source src(path);
    Search search;
    ASSERT_EQ(ox_search_run(search.handle, src.handle, ".", 1, 1), 4);
    ox_view* v = ox_view_create(src.handle);
    for (unsigned mask : {0x7fu, 0x30u}) {
        SCOPED_TRACE(mask);
        ox_view_set_filters(v, mask, "(");
        ASSERT_TRUE(waitFiltered(v));
        EXPECT_EQ(rowsOf(v), std::vector<uint64_t>{});
        ox_search_scope_to_view(search.handle, v);
        EXPECT_EQ(ox_search_match_count(search.handle), 0u);
    }
    appendTo(path, "\nERROR c\n");
    src.catchUp();
    EXPECT_EQ(rowsOf(v), std::vector<uint64_t>{});
    ox_view_destroy(v);
}

TEST(LogView, AFilterSetBeforeTheIndexIsBuiltShowsTheFile) {
    TempDir dir;
    LocalFileSource file;
    ASSERT_TRUE(file.open(dir.write("a.log", generatedFile(3000))));
    LogView view(&file);
    view.setFilter(std::make_unique<LevelFilter>(0x30));
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    // The pass reads the file itself; the rows are there before the source can read them.
    const auto expected = expectedRows(3000, 0x30, false);
    ASSERT_EQ(view.viewLineCount(), expected.size());
    EXPECT_EQ(view.mapViewToSource(5), expected[5]);
    file.startIndexing(nullptr, nullptr);
    file.waitForIndex();
    EXPECT_EQ(view.getViewLine(5).text, generatedLine(expected[5]).text);
    EXPECT_EQ(view.viewLineCount(), expected.size());
}

TEST(LogView, RowsStayConsistentWhileAPassRuns) {
    FakeHandle src;
    src.fake->setVirtualLines(50000, [](uint64_t i) { return generatedLine(i).text; });
    ox_view* v = ox_view_create(src.get());
    src.fake->holdAt(30000);
    ox_view_set_filters(v, 0x30, nullptr);
    // The flag is up when the call returns, and the view reads consistently meanwhile.
    EXPECT_EQ(ox_view_is_filtering(v), 1);
    src.fake->waitUntilHeld(30000);
    EXPECT_EQ(ox_view_is_filtering(v), 1);
    const uint64_t count = ox_view_line_count(v);
    for (uint64_t r = 0; r < count; ++r) {
        const int64_t line = ox_view_source_line(v, r);
        ASSERT_GE(line, 0);
        ASSERT_EQ(ox_view_index_for_source(v, static_cast<uint64_t>(line)),
                  static_cast<int64_t>(r));
    }
    src.fake->release(30000);
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), expectedRows(50000, 0x30, false));
    ox_view_destroy(v);
}

struct Counts {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lines{0};
};

void countNewLines(void* user, uint64_t count) {
    auto* counts = static_cast<Counts*>(user);
    counts->calls++;
    counts->lines += count;
}

TEST(LogView, ReportsAppendedLinesAndFiltersThem) {
    FakeHandle src({"INFO a", "ERROR b"});
    ox_view* v = ox_view_create(src.get());
    Counts counts;
    ox_view_set_new_lines_callback(v, countNewLines, &counts);
    ox_view_set_filters(v, 0x10, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1}));

    src.fake->append({"ERROR c", "INFO d", "ERROR e"});
    EXPECT_EQ(counts.calls, 1);
    EXPECT_EQ(counts.lines, 3u);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 2, 4}));

    // Every new line is counted, also when the filter hides them all.
    src.fake->append({"INFO f", "DEBUG g"});
    EXPECT_EQ(counts.lines, 5u);
    EXPECT_EQ(ox_view_line_count(v), 3u);

    // An announcement that brings no line past the count calls nobody.
    src.fake->notifyAppend(7);
    EXPECT_EQ(counts.calls, 2);

    // A line announced again (it was still being written) is not shown twice.
    src.fake->notifyAppend(4);
    EXPECT_EQ(counts.lines, 8u);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 2, 4}));

    ox_view_set_new_lines_callback(v, nullptr, nullptr);
    src.fake->append({"ERROR h"});
    EXPECT_EQ(counts.calls, 3);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 2, 4, 7}));
    EXPECT_EQ(static_cast<LogView*>(v->view.get())->consumeNewLines(), 9u);
    ox_view_destroy(v);
}

// A source may count lines before it tells of them (a file source while it builds its index):
// the view is filtering until it has tested them, which it does with the next lines told of.
TEST(LogView, LinesCountedBeforeTheyAreToldOfAreFilteredWithTheNextAppend) {
    FakeHandle src({"ERROR 0", "INFO 1"});
    ox_view* v = ox_view_create(src.get());
    ox_view_set_filters(v, 0x10, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    src.fake->setVirtualLines(
        6, [](uint64_t i) { return (i % 2 ? "INFO " : "ERROR ") + std::to_string(i); });
    EXPECT_EQ(ox_view_is_filtering(v), 1);
    src.fake->notifyAppend(4);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 2, 4}));
    EXPECT_EQ(ox_view_is_filtering(v), 0);
    ox_view_destroy(v);
}

// A filter that runs out of memory on every line it tests.
class FailingFilter : public IFilter {
  public:
    std::string description() const override { return "failing"; }
    bool isValid() override { return true; }
    std::string errorMessage() const override { return ""; }
    std::unique_ptr<IFilter> clone() const override { return std::make_unique<FailingFilter>(); }
    bool hidesText(std::string_view) override { throw std::bad_alloc(); }
};

// A pass that fails keeps the rows it published, and no caller waits for it for ever.
TEST(LogView, APassThatFailsStopsFiltering) {
    FakeHandle src({"ERROR 0", "INFO 1"});
    LogView view(src.fake);
    view.setFilter(std::make_unique<FailingFilter>());
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    EXPECT_EQ(view.viewLineCount(), 0u);
    view.setFilter(std::make_unique<LevelFilter>(0x10));
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    EXPECT_EQ(view.mapViewToSource(0), 0u);
    EXPECT_EQ(view.viewLineCount(), 1u);
}

// A last line still being written is filtered as it stands; once complete it is tested again,
// also inside a context block.
TEST(LogView, ACompletedLastLineIsTestedAgain) {
    TempDir dir;
    const std::string path = dir.write("follow.log", "ERROR x\n2024-05-01T10:00:00Z ");
    Source src(path);
    ox_view* v = ox_view_create(src.handle);
    ox_view_set_filters(v, 0x50, nullptr);  // ERROR and lines without level
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 1}));

    appendTo(path, "INFO started\nERROR y\n2024-05-01T10:00:01Z ");
    src.catchUp();
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 2, 3}));

    ASSERT_EQ(ox_view_expand_context(v, 2, 1), 2);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 1, 2, 3}));
    appendTo(path, "WARN done\n");
    src.catchUp();
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(ox_view_is_context_line(v, 3), 1);
    ox_view_clear_context(v);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 2}));
    ox_view_destroy(v);
}

TEST(LogView, LinesAppendedDuringAPassAreShownWhenItPublishes) {
    FakeHandle src({"ERROR 0", "INFO 1", "ERROR 2"});
    ox_view* v = ox_view_create(src.get());
    src.fake->holdAt(1);
    ox_view_set_filters(v, 0x10, nullptr);
    src.fake->waitUntilHeld(1);
    src.fake->append({"ERROR 3", "INFO 4"});
    EXPECT_EQ(ox_view_is_filtering(v), 1);
    src.fake->release(1);
    ASSERT_TRUE(waitFiltered(v));
    // No further append is needed: the pass filtered them when it published.
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 2, 3}));
    ox_view_destroy(v);
}

TEST(LogView, ANewerFilterCancelsTheOlderPass) {
    FakeHandle src({"ERROR 0", "INFO 1", "ERROR 2", "INFO 3"});
    ox_view* v = ox_view_create(src.get());
    src.fake->holdAt(1);
    src.fake->holdAt(3);
    ox_view_set_filters(v, 0x10, nullptr);
    src.fake->waitUntilHeld(1);  // the first pass waits at line 1
    ox_view_set_filters(v, 0x04, nullptr);
    src.fake->waitUntilHeld(3);  // the second at line 3
    src.fake->release(1);
    src.fake->waitForReads(3, 2);  // the first pass has read its last line
    // The cancelled pass neither publishes nor lowers the flag of the running one.
    EXPECT_FALSE(waitFor([&] { return ox_view_is_filtering(v) == 0 || ox_view_line_count(v) != 0; },
                         std::chrono::milliseconds(50)));
    src.fake->release(3);
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1, 3}));
    ox_view_destroy(v);
}

TEST(LogView, TruncationAndRotationStartOver) {
    FakeHandle src({"ERROR a", "INFO b", "ERROR c"});
    ox_view* v = ox_view_create(src.get());
    Counts counts;
    ox_view_set_new_lines_callback(v, countNewLines, &counts);
    ox_view_set_filters(v, 0x10, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(ox_view_line_count(v), 2u);
    ASSERT_EQ(ox_view_expand_context(v, 1, 1), 1);

    src.fake->holdAt(0);
    src.fake->truncate({"INFO x", "ERROR y"});
    auto* view = static_cast<LogView*>(v->view.get());
    // Empty at once, with the source's generation and a new pass under way.
    EXPECT_EQ(ox_view_line_count(v), 0u);
    EXPECT_EQ(view->generationId(), 2u);
    EXPECT_EQ(ox_view_is_filtering(v), 1);
    uint64_t first, last, anchor;
    EXPECT_EQ(ox_view_context_block(v, &first, &last, &anchor), 0);
    src.fake->release(0);
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{1}));

    src.fake->rotate({"ERROR p", "ERROR q", "WARN r"});
    ASSERT_TRUE(waitFiltered(v));
    EXPECT_EQ(view->generationId(), 3u);
    EXPECT_EQ(rowsOf(v), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(counts.calls, 0);

    // Unfiltered, a truncation leaves nothing to compute.
    ox_view_set_filters(v, 0x7f, nullptr);
    src.fake->truncate({"a"});
    EXPECT_EQ(ox_view_is_filtering(v), 0);
    EXPECT_EQ(ox_view_line_count(v), 1u);
    ox_view_destroy(v);
}

// A source may tell of a rotation after a later truncation (they are told from two threads):
// the view starts over again, and knows the generation it holds is the newest.
TEST(LogView, AGenerationToldLateIsNoStepBack) {
    FakeHandle src({"ERROR a"});
    LogView view(src.fake);
    view.setFilter(std::make_unique<LevelFilter>(0x10));
    src.fake->truncate({"INFO b", "ERROR c"});  // generation 2
    src.fake->truncate({"ERROR d"});            // generation 3
    view.onRotate(2);                           // told late
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    EXPECT_EQ(view.viewLineCount(), 1u);
    EXPECT_EQ(view.getViewLine(0).text, "ERROR d");
}

TEST(LogView, AppendsFilterChangesAndReadsRunTogether) {
    FakeHandle src;
    src.fake->append({"ERROR start"});
    ox_view* v = ox_view_create(src.get());
    std::atomic<bool> stop{false};
    Counts counts;
    ox_view_set_new_lines_callback(v, countNewLines, &counts);
    std::thread appender([&] {
        for (int i = 0; i < 400; ++i)
            src.fake->append({generatedLine(i).text, generatedLine(i + 1).text});
        stop = true;
    });
    std::thread reader([&] {
        char buf[256];
        while (!stop) {
            const uint64_t count = ox_view_line_count(v);
            if (count > 0) {
                const int64_t line = ox_view_source_line(v, count - 1);
                ox_view_get_line(v, count - 1, buf, sizeof buf);
                if (line >= 0) ox_view_index_for_source(v, static_cast<uint64_t>(line));
            }
            ox_view_is_filtering(v);
            ox_view_is_context_line(v, 3);
        }
    });
    const unsigned masks[] = {0x30, 0x7f, 0x0c, 0x7f};
    const char* texts[] = {nullptr, "disk", nullptr, nullptr};
    for (int i = 0; !stop; ++i) {
        ox_view_set_filters(v, masks[i % 4], texts[i % 4]);
        ox_view_expand_context(v, static_cast<uint64_t>(i), 2);
        if (i % 3 == 0) ox_view_clear_context(v);
    }
    appender.join();
    reader.join();
    EXPECT_EQ(counts.lines, 800u);
    // The view settles on exactly what the filter keeps.
    ox_view_clear_context(v);
    ox_view_set_filters(v, 0x30, nullptr);
    ASSERT_TRUE(waitFiltered(v));
    std::vector<uint64_t> expected;
    for (uint64_t line = 0; line <= 800; ++line) {
        std::string text;
        src.fake->readLine(line, text);
        if (levelBit(detectLevel(text)) & 0x30) expected.push_back(line);
    }
    EXPECT_EQ(rowsOf(v), expected);
    ox_view_destroy(v);
}

// "keep <i>" and "drop <i>" in turn, from line `first` on.
std::string keepAndDrop(uint64_t first, uint64_t count) {
    std::string bytes;
    for (uint64_t i = first; i < first + count; ++i) {
        bytes += (i % 2 ? "drop " : "keep ") + std::to_string(i) + " of a longer line\n";
    }
    return bytes;
}

void writeOver(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Asks a view what it holds whenever its source tells of a change, before the view hears of it
// (the probe subscribes first): any thread may ask the view at that moment. A view that says it
// is not filtering must then hold a row for every line the source holds that the filter keeps,
// and no rows of an earlier generation.
class ViewProbe : public ISourceObserver {
  public:
    ViewProbe(ILogSource& source, std::string word) : source_(source), word_(std::move(word)) {}

    // From now on, with the view's filter set.
    void arm(LogView* view) { view_.store(view, std::memory_order_release); }
    void disarm() { view_.store(nullptr, std::memory_order_release); }
    std::vector<std::string> lies() {
        std::lock_guard lock(mutex_);
        return lies_;
    }

    void onAppend(const AppendEvent&) override { checkRows("append"); }
    void onTruncate(uint64_t generation) override { checkGeneration("truncation", generation); }
    void onRotate(uint64_t generation) override { checkGeneration("rotation", generation); }
    void onError(const std::string&) override {}

  private:
    void checkGeneration(const char* what, uint64_t generation) {
        LogView* view = view_.load(std::memory_order_acquire);
        if (view && !view->isFiltering()) {
            lie(std::string("not filtering when the ") + what + " to generation " +
                std::to_string(generation) + " came");
        }
    }

    void checkRows(const char* what) {
        LogView* view = view_.load(std::memory_order_acquire);
        if (!view || view->isFiltering()) return;
        // Rows past the source's lines may be there already (a pass reads the file itself).
        const uint64_t lines = source_.estimatedLineCount();
        std::vector<uint64_t> expected, shown;
        std::string text;
        for (uint64_t line = 0; line < lines; ++line) {
            source_.readLine(line, text);
            if (text.find(word_) != std::string::npos) expected.push_back(line);
        }
        const MatchResult rows = view->matches();
        for (uint64_t row = 0; row < rows.count() && rows.at(row) < lines; ++row) {
            shown.push_back(rows.at(row));
        }
        if (shown != expected) {
            lie(std::string("not filtering at an ") + what + " with " +
                std::to_string(shown.size()) + " of " + std::to_string(expected.size()) +
                " rows for " + std::to_string(lines) + " lines");
        }
    }

    void lie(std::string what) {
        std::lock_guard lock(mutex_);
        lies_.push_back(std::move(what));
    }

    ILogSource& source_;
    const std::string word_;
    std::atomic<LogView*> view_{nullptr};
    std::mutex mutex_;
    std::vector<std::string> lies_;
};

// A file emptied and written again while its first index is built: the rebuild and the view's
// new pass start over the first part of the new text, the rest comes as an append. The view
// reports filtering until it holds the rows of every line of the new generation the source holds.
TEST(LogView, IsFilteringUntilItHoldsTheRowsOfTheSourcesGeneration) {
    TempDir dir;
    const std::string path = dir.write("app.log", keepAndDrop(0, 200000));
    LocalFileSource source;
    source.setIndexingForTest(1, 4 << 10);  // a first build of many rounds
    ASSERT_TRUE(source.open(path));
    ViewProbe probe(source, "keep");
    source.subscribe(&probe);
    LogView view(&source);
    // The first build waits after its first round until the truncation below is taken up.
    std::atomic<bool> paused{false};
    source.startIndexing(
        [&](float, uint64_t) {
            if (!paused.exchange(true)) waitFor([&] { return source.generationId() > 1; });
        },
        nullptr);
    view.setFilter(std::make_unique<RegexFilter>("keep", true, false));
    // The pass shows its rows, and reports filtering until the build beside it has settled.
    ASSERT_TRUE(waitFor([&] { return view.viewLineCount() == 100000; }));
    EXPECT_TRUE(view.isFiltering());
    probe.arm(&view);

    ASSERT_TRUE(waitFor([&] { return paused.load(); }));
    ASSERT_TRUE(source.isIndexing());
    const std::string refill = keepAndDrop(1000000, 30000);
    const size_t part = refill.size() / 5 + 7;  // ends inside a line
    writeOver(path, refill.substr(0, part));
    source.pollForChanges();  // the truncation, taken up at once
    ASSERT_TRUE(waitFor([&] { return !view.isFiltering(); }));
    appendTo(path, refill.substr(part));
    source.pollForChanges();  // the rest, now or when the rebuild ends

    EXPECT_EQ(settledDifference(source, view, path, "keep"), "");
    probe.disarm();
    source.unsubscribe(&probe);
    EXPECT_EQ(probe.lies(), std::vector<std::string>{});
}

// 300 lines of 30 bytes, every third an error.
std::string everyThirdAnError() {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes += (i % 3 ? "DEBUG " : "ERROR ") + std::to_string(10000 + i) + " request took long\n";
    }
    return bytes;
}

// Writes "INFO " over the "ERROR" that begins line `line` of everyThirdAnError().
void silenceError(const std::string& path, int line) {
    const std::string bytes = readAll(path);
    size_t at = 0;
    for (int i = 0; i < line; ++i) at = bytes.find('\n', at) + 1;
    ASSERT_EQ(bytes.compare(at, 6, "ERROR "), 0);
    overwriteInPlace(path, "INFO ", at);
}

// A log written over in the middle, and grown, after a view's pass read it and before the build
// of its source's index read that part: whichever read it first, the rows end up describing the
// text the index counted. The build is held after its first 4 KiB; the change lands at line 201.
TEST(LogView, RowsDescribeTheTextItsGenerationsBuildCounted) {
    const struct {
        const char* name;
        bool afresh;  // the pass and build of a file read afresh (a new generation)
    } cases[] = {{"the first build", false}, {"the build after reading afresh", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("app.log", everyThirdAnError());
        LocalFileSource source;
        source.setIndexingForTest(1, 4 << 10);
        ASSERT_TRUE(source.open(path));
        LogView view(&source);
        HeldBuild first, second;
        source.startIndexing(first.afterFirstRound(), c.afresh ? second.inDone() : nullptr);
        ASSERT_TRUE(first.waitUntilHeld());
        view.setFilter(std::make_unique<RegexFilter>("ERROR", true, true));
        ASSERT_TRUE(waitFor([&] { return view.viewLineCount() == 100; }));
        uint64_t rows = 100;
        HeldBuild* held = &first;
        if (c.afresh) {
            // Written over in the first 4 KiB, which the build counted: its catch-up reads the
            // file afresh, and the view starts over beside the new build, held in the first
            // one's done callback.
            silenceError(path, 0);
            first.release();
            ASSERT_TRUE(second.waitUntilHeld());
            rows = 99;
            ASSERT_TRUE(waitFor(
                [&] { return source.generationId() == 2 && view.viewLineCount() == rows; }));
            held = &second;
        }
        silenceError(path, 201);
        appendTo(path, "INFO appended\n");
        held->release();
        EXPECT_EQ(settledDifference(source, view, path, "ERROR", std::chrono::seconds(10)), "");
        EXPECT_EQ(view.viewLineCount(), rows - 1);
    }
}

// A pass that read a file opened but not yet indexed: the build to come counts the text as it is
// then, written over and grown since the pass read it.
TEST(LogView, RowsOfAPassMadeBeforeTheBuildDescribeTheTextTheBuildCounted) {
    TempDir dir;
    const std::string path = dir.write("app.log", everyThirdAnError());
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    LogView view(&source);
    view.setFilter(std::make_unique<RegexFilter>("ERROR", true, true));
    ASSERT_TRUE(waitFor([&] { return view.viewLineCount() == 100; }));
    silenceError(path, 201);
    appendTo(path, "INFO appended\n");
    source.startIndexing(nullptr, nullptr);
    EXPECT_EQ(settledDifference(source, view, path, "ERROR", std::chrono::seconds(10)), "");
    EXPECT_EQ(view.viewLineCount(), 99u);
}

}  // namespace
}  // namespace ombrix::test
