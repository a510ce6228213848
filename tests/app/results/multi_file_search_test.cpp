// MultiFileSearch: runs over several documents, their reports, cancelling and replacing runs, and
// the hand-over of every completion to the results store.

#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
#include "app/support/search_engine_ref.h"
#include "engine/test_files.h"
#include "tests/app/log_view_test_support.h"

#include <QFile>

namespace {

// Runs MultiFileSearch over small logs and checks what it reports and what state its engine
// handles are left in. Reports come through onProgress and onFinished, which the fixture collects
// in two vectors; completions are handled while events are processed, so tests wait on a condition
// in the event loop. Each completion also goes on to the shared results store, even when its run
// was cancelled or replaced. Tests therefore copy the handles from engines() while the run is
// alive and watch `extending` on them to learn when the store is done.
class MultiFileSearchTest : public LogFileTest {
  protected:
    void SetUp() override {
        LogFileTest::SetUp();
        // The store is one instance for the whole process, so sets left by an earlier test would
        // otherwise still take part in this one.
        SearchResultsStore::shared().removeAllForTest();
        search.onProgress = [this](const MultiFileSearch::Result& r) { progress.push_back(r); };
        search.onFinished = [this](const MultiFileSearch::Result& r) { finished.push_back(r); };
    }
    void TearDown() override {
        SearchResultsStore::shared().removeAllForTest();
        LogFileTest::TearDown();
    }

    // A log of `count` lines in which every line holding a multiple of `every` says ERROR.
    std::shared_ptr<LogDocument> log(const QString& name, int count, int every) {
        // Line numbers start at 0, which is a multiple of everything, so there is always at least
        // one ERROR: 100 lines with 50 give two (0 and 50), and 100 lines with 101 give one.
        return openLog(lines(count,
                             [every](int i) {
                                 return QByteArray(i % every == 0 ? "ERROR " : "INFO ") +
                                        QByteArray::number(i);
                             }),
                       name);
    }

    // Counts of a result's files, in order.
    static std::vector<std::int64_t> counts(const MultiFileSearch::Result& result) {
        std::vector<std::int64_t> list;
        // Files keep the order of the documents passed to run(), so the list can be compared by
        // position.
        for (const auto& file : result.files) list.push_back(file.totalMatches);
        return list;
    }

    // Holds at once for an empty list, so callers must pass handles taken before the run ended,
    // when engines() becomes empty.
    static bool allEnded(const std::vector<std::shared_ptr<SearchEngineRef>>& refs) {
        return std::none_of(refs.begin(), refs.end(),
                            [](const auto& ref) { return ref->extending; });
    }

    // Declared before the vectors and so destroyed after them: this relies on a search reporting
    // nothing while it is being destroyed.
    MultiFileSearch search;
    std::vector<MultiFileSearch::Result> progress;
    std::vector<MultiFileSearch::Result> finished;
};

TEST_F(MultiFileSearchTest, ReportsAtOnceWhenThereIsNothingToSearch) {
    std::shared_ptr<LogDocument> doc = log(QStringLiteral("a.log"), 10, 2);
    struct Case {
        const char* name;
        QString pattern;
        MultiFileSearch::Documents documents;
        QString error;  // empty for a valid pattern
    };
    // Only the unbalanced pattern is an error. An empty pattern and an empty document list are
    // valid requests that end with an empty result.
    const Case cases[] = {
        {"empty pattern", QString(), {doc}, QString()},
        // The library's message names the text as typed, without the engine's case folding.
        {"unbalanced parenthesis",
         QStringLiteral("(error"),
         {doc},
         QStringLiteral("missing ): (error")},
        {"no documents", QStringLiteral("error"), {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports pile up across cases; clearing them makes finished[0] the report of this case.
        finished.clear();
        const int generation = search.generation();
        search.run(c.pattern, c.documents);
        // No events have been processed yet, so the report must have been made inside run().
        ASSERT_EQ(finished.size(), 1u);
        const MultiFileSearch::Result& result = finished[0];
        EXPECT_EQ(result.pattern, c.pattern);
        EXPECT_TRUE(result.files.empty());
        EXPECT_EQ(result.invalidPattern, !c.error.isEmpty());
        EXPECT_EQ(result.errorMessage, c.error);
        EXPECT_FALSE(result.wasStopped);
        EXPECT_FALSE(search.isRunning());
        EXPECT_TRUE(search.engines().empty()) << "no handle is made";
        // A run that starts no search still counts as a new generation.
        EXPECT_EQ(search.generation(), generation + 1);
    }
    EXPECT_TRUE(progress.empty());
}

TEST_F(MultiFileSearchTest, ReportsProgressPerDocumentAndTheResultAfterTheLast) {
    // These give 10, 2 and 1 matching lines, a different count for each file, so a mixed-up order
    // would show.
    const MultiFileSearch::Documents docs = {log(QStringLiteral("a.log"), 100, 10),
                                             log(QStringLiteral("b.log"), 100, 50),
                                             log(QStringLiteral("c.log"), 100, 101)};
    // The logs say ERROR in capitals, so the matches also depend on case being ignored.
    search.run(QStringLiteral("error"), docs);
    EXPECT_TRUE(search.isRunning());
    EXPECT_EQ(search.remaining(), 3);
    // Copied now, because engines() is empty once the run has finished and the handles are needed
    // after that.
    const auto refs = search.engines();
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_TRUE(refs[0]->extending);

    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    // Three documents give two progress reports; the last completion is reported through
    // onFinished instead.
    ASSERT_EQ(progress.size(), 2u);
    for (const auto& snapshot : progress) {
        // Every snapshot lists all the files, including those still being searched.
        EXPECT_EQ(snapshot.files.size(), 3u);
        EXPECT_FALSE(snapshot.wasStopped);
    }
    ASSERT_EQ(finished.size(), 1u);
    const MultiFileSearch::Result& result = finished[0];
    EXPECT_EQ(result.pattern, QStringLiteral("error"));
    EXPECT_EQ(counts(result), (std::vector<std::int64_t>{10, 2, 1}));
    EXPECT_EQ(result.filesWithMatches(), 3);
    EXPECT_EQ(result.files[1].displayName, QStringLiteral("b.log"));
    // The result refers to its document weakly, so keeping a result does not keep the document
    // open.
    EXPECT_EQ(result.files[1].document.lock(), docs[1]);
    EXPECT_EQ(result.files[1].engineRef, refs[1]);
    EXPECT_FALSE(search.isRunning());
    EXPECT_EQ(search.remaining(), 0);
    EXPECT_TRUE(search.engines().empty());
    EXPECT_EQ(search.lastPattern(), QStringLiteral("error"));

    // Each completion went on to the store, and owes the extension over lines appended meanwhile.
    ASSERT_TRUE(processEventsUntil([&] { return allEnded(refs); }));
    for (const auto& ref : refs) EXPECT_TRUE(ref->pendingExtend);
}

TEST_F(MultiFileSearchTest, DocumentsWithoutASourceAreCountedDuringRun) {
    std::shared_ptr<LogDocument> doc = log(QStringLiteral("a.log"), 100, 10);
    // The empty entries stand first and last, so both the start and the end of the list are
    // covered.
    search.run(QStringLiteral("error"), {nullptr, doc, nullptr});
    // Both empty entries were counted inside run(), each with a snapshot of all three files.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].files.size(), 3u);
    EXPECT_TRUE(finished.empty());
    // Three entries less the two counted inside run() leave the one real document.
    EXPECT_EQ(search.remaining(), 1);
    // An entry without a source still gets a handle, which keeps the handles lined up with the
    // files, but nothing is searched for it.
    EXPECT_FALSE(search.engines()[0]->extending);
    EXPECT_TRUE(search.engines()[1]->extending);

    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(counts(finished[0]), (std::vector<std::int64_t>{0, 10, 0}));

    // With nothing to search at all, the run ends inside run().
    progress.clear();
    finished.clear();
    search.run(QStringLiteral("error"), {nullptr, nullptr});
    // The first empty entry gives a progress report; the second is the last one and gives the
    // final report.
    EXPECT_EQ(progress.size(), 1u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(counts(finished[0]), (std::vector<std::int64_t>{0, 0}));
    EXPECT_FALSE(search.isRunning());
}

TEST_F(MultiFileSearchTest, ReplacedRunReportsNothingButItsCompletionsReachTheStore) {
    const MultiFileSearch::Documents docs = {log(QStringLiteral("a.log"), 100, 10),
                                             log(QStringLiteral("b.log"), 100, 20)};
    search.run(QStringLiteral("error"), docs);
    // Taken before the next run() replaces them; afterwards engines() returns the new run's
    // handles.
    const auto first = search.engines();
    search.run(QStringLiteral("info"), docs);
    for (const auto& ref : first) {
        // Checked before any event is processed: the second run() itself cancels the handles of
        // the first.
        EXPECT_TRUE(ref->wasCancelled);
        EXPECT_FALSE(ref->pendingExtend);
    }
    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    // The new run may finish before the old searches have wound down, and a late report from them
    // would be missed without this wait.
    ASSERT_TRUE(processEventsUntil([&] { return allEnded(first); }));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].pattern, QStringLiteral("info"));
    // The other lines say INFO: 100 - 10 = 90 in the first file and 100 - 5 = 95 in the second.
    EXPECT_EQ(counts(finished[0]), (std::vector<std::int64_t>{90, 95}));
    for (const auto& snapshot : progress) EXPECT_EQ(snapshot.pattern, QStringLiteral("info"));
    for (const auto& ref : first)
        EXPECT_FALSE(ref->pendingExtend) << "a cancelled run owes nothing";
}

TEST_F(MultiFileSearchTest, CancelReportsOnlyARunningSearch) {
    const int generation = search.generation();
    search.cancel();
    EXPECT_TRUE(finished.empty());
    // Cancelling while idle reports nothing, yet it still moves the generation on.
    EXPECT_EQ(search.generation(), generation + 1);

    const MultiFileSearch::Documents docs = {log(QStringLiteral("a.log"), 100, 10)};
    search.run(QStringLiteral("error"), docs);
    const auto refs = search.engines();
    search.cancel();
    // The stopped result is delivered inside cancel(), before any event is processed.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].wasStopped);
    EXPECT_EQ(finished[0].pattern, QStringLiteral("error"));
    // A stopped result still lists the files of the run, although none of them had completed.
    EXPECT_EQ(finished[0].files.size(), 1u);
    EXPECT_FALSE(search.isRunning());
    EXPECT_TRUE(refs[0]->wasCancelled);

    // The cancelled search's completion is not counted.
    ASSERT_TRUE(processEventsUntil([&] { return allEnded(refs); }));
    // The late completion has been handled by now, and it must not add a second report.
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(MultiFileSearchTest, CompletionAfterTheSearchWentAwayOnlyReachesTheStore) {
    // Lives outside the block so that the handles outlast the search that made them.
    std::vector<std::shared_ptr<SearchEngineRef>> refs;
    {
        // A separate object instead of the fixture's `search`, because it has to be destroyed
        // while its run is still going.
        MultiFileSearch gone;
        gone.onFinished = [this](const MultiFileSearch::Result& r) { finished.push_back(r); };
        gone.run(QStringLiteral("error"), {log(QStringLiteral("a.log"), 100, 10)});
        refs = gone.engines();
    }
    // The handles still come to rest without their owner, since the store takes the completion
    // either way.
    ASSERT_TRUE(processEventsUntil([&] { return allEnded(refs); }));
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(refs[0]->wasCancelled);
}

TEST_F(MultiFileSearchTest, FileReplacedWhileSearchedReadsZeroUntilTheStoreSearchesAgain) {
    // The old contents hold 200 matches, so a count of 0 or 1 later on cannot come from them.
    std::shared_ptr<LogDocument> doc = log(QStringLiteral("a.log"), 2000, 10);
    // The wait for a new generation depends on the source noticing the rewrite, so watching starts
    // before the file is touched.
    ox_source_start_watching(doc->source());
    const QUuid token = QUuid::createUuid();
    // As a document window does: every report is recorded in the store.
    search.onFinished = [&](const MultiFileSearch::Result& r) {
        finished.push_back(r);
        SearchResultsStore::shared().record(SearchResultSet::Scope::allFiles(token), r.pattern,
                                            r.files, false, false);
    };
    search.run(QStringLiteral("error"), {doc});
    const auto ref = search.engines().at(0);
    // The baseline for the wait; it has to be read before the file is rewritten.
    const std::uint64_t generation = ox_source_generation(doc->source());
    {
        // The inner block closes the file at its end, which flushes the new line to disk before
        // the wait begins.
        QFile file(doc->path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("ERROR new\n");
    }
    // The completion cannot be handled before the events are processed, so it sees the change.
    // Emptying and writing are two steps: the wait lasts until the source holds the new line
    // too, or the re-search could run on the emptied file (and nothing here extends it after).
    ASSERT_TRUE(ombrix::test::waitFor([&] {
        // This wait must leave Qt's events alone: processEventsUntil() could let the completion in
        // before the change is visible.
        return ox_source_generation(doc->source()) != generation &&
               ox_line_count(doc->source()) == 1;
    }));

    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    // The 200 hits belong to contents that are gone, so the run reports zero for the file instead
    // of a stale count.
    EXPECT_EQ(counts(finished[0]), std::vector<std::int64_t>{0});
    // The store started the re-search while it handled that completion (it may have ended since).
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    // Fetched only after the re-search has ended, so that the set holds the new count and not the
    // zero recorded by onFinished.
    const auto set = SearchResultsStore::shared().set(SearchResultSet::Scope::allFiles(token));
    ASSERT_TRUE(set);
    EXPECT_FALSE(ref->resultsInvalidated);
    EXPECT_EQ(set->files[0].totalMatches, 1) << "the re-search counted the new file";
}

}  // namespace
