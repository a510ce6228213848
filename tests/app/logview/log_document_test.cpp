// LogDocument: opening files and streams, the document's own search and its extension, scoping the
// result to the filtered view, rotation, and the document's lifetime.

#include "app/support/k8s_target.h"
#include "app/support/private_folder.h"
#include "engine/fake_kubectl.h"
#include "tests/app/log_view_test_support.h"
#include "tests/app/scoped_environment.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

class LogDocumentTest : public LogFileTest {
  protected:
    // Records every onSearchDone and onSearchExtended result.
    void record(LogDocument& doc) {
        doc.onSearchDone = [this](std::int64_t result) { done.push_back(result); };
        doc.onSearchExtended = [this](std::int64_t result) { extended.push_back(result); };
    }

    std::vector<std::int64_t> done;
    std::vector<std::int64_t> extended;
};

QByteArray levelLog() {
    return LogFileTest::lines(100, [](int i) {
        return QByteArray(i % 10 == 0 ? "ERROR " : "INFO ") + "line " + QByteArray::number(i);
    });
}

}  // namespace

TEST_F(LogDocumentTest, OpensFileWithItsHandles) {
    std::shared_ptr<LogDocument> doc = openLog("a\nb\n", QStringLiteral("server.log"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->path(), path(QStringLiteral("server.log")));
    EXPECT_EQ(doc->displayName(), QStringLiteral("server.log"));
    EXPECT_TRUE(doc->source() && doc->view() && doc->search());
    EXPECT_FALSE(doc->isK8s());
    EXPECT_FALSE(doc->isUntitled());
    EXPECT_FALSE(doc->following);
    EXPECT_EQ(doc->levelMask, 127u);
    EXPECT_TRUE(doc->searchMovesView);
    EXPECT_EQ(doc->encoding(), SourceEncoding::utf8);
    EXPECT_EQ(ox_view_line_count(doc->view()), 2u);

    std::shared_ptr<LogDocument> utf16 = openLog(QByteArray("\xff\xfe"
                                                            "a\0\n\0",
                                                            6),
                                                 QStringLiteral("wide.log"));
    ASSERT_TRUE(utf16);
    EXPECT_EQ(utf16->encoding(), SourceEncoding::utf16LE);
}

TEST_F(LogDocumentTest, RefusesWhatTheEngineCannotOpen) {
    EXPECT_FALSE(LogDocument::open(path(QStringLiteral("missing.log"))));
    EXPECT_FALSE(LogDocument::open(dir_.path()));
}

TEST_F(LogDocumentTest, UntitledReusesOneFileAndEmptiesIt) {
    std::shared_ptr<LogDocument> first = LogDocument::untitled();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isUntitled());
    EXPECT_EQ(first->displayName(), QStringLiteral("Untitled"));
    EXPECT_TRUE(first->path().startsWith(PrivateFolder::path()));
    {
        QFile file(first->path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("left over\n");
    }
    std::shared_ptr<LogDocument> second = LogDocument::untitled();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), first->path());
    EXPECT_EQ(QFileInfo(second->path()).size(), 0);
}

TEST_F(LogDocumentTest, StreamTargetNamesTheDocument) {
    // A kubectl that prints one line and then waits, so that nothing reaches a cluster.
    const QString bin = path(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString kubectl = bin + QStringLiteral("/kubectl");
    writeFile(QStringLiteral("bin/kubectl"), "#!/bin/sh\necho started\nexec sleep 30\n");
    QFile::setPermissions(kubectl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnvironment env;
    env.set("PATH", bin.toUtf8() + ":/usr/bin:/bin");

    struct Case {
        const char* name;
        QString container;
        QString displayName;
    } cases[] = {
        {"with container", QStringLiteral("sidecar"),
         QStringLiteral("web-1 \u00b7 sidecar (prod)")},
        {"without container", QString(), QStringLiteral("web-1 (prod)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        K8sTarget target;
        target.namespaceName = QStringLiteral("prod");
        target.resourceName = QStringLiteral("web-1");
        target.container = c.container;
        std::shared_ptr<LogDocument> doc = LogDocument::open(target);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->path(), QStringLiteral("k8s://prod/web-1"));
        EXPECT_EQ(doc->displayName(), c.displayName);
        EXPECT_TRUE(doc->isK8s());
        EXPECT_TRUE(doc->following);
    }
}

// Closing a stream's window must not freeze it while a kubectl that ignores SIGTERM waits out its
// grace period before it is killed.
TEST_F(LogDocumentTest, LettingAStreamGoWaitsForNoKubectl) {
    ombrix::test::FakeKubectl kubectl;
    kubectl.install(
        "trap '' TERM; echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"; echo started; "
        "exec sleep 600");
    K8sTarget target;
    target.namespaceName = QStringLiteral("prod");
    target.resourceName = QStringLiteral("web-1");
    std::shared_ptr<LogDocument> doc = LogDocument::open(target);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(ombrix::test::waitFor([&] { return ox_line_count(doc->source()) == 1; }));
    const std::string process = kubectl.read("pid");
    doc.reset();  // on the GUI thread, as a window closing lets its document go
    EXPECT_TRUE(ombrix::test::processRunning(process)) << "the close waited for kubectl to end";
    EXPECT_TRUE(ombrix::test::waitFor([&] { return !ombrix::test::processRunning(process); }));
}

TEST_F(LogDocumentTest, SearchReportsItsCountOnTheGuiThread) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);
    doc->runSearchAsync(QStringLiteral("error"), true);
    EXPECT_TRUE(doc->searchInProgress);
    EXPECT_TRUE(doc->searchActive);
    EXPECT_FALSE(doc->searchHasSettled);
    EXPECT_EQ(doc->lastPattern, QStringLiteral("error"));
    EXPECT_TRUE(done.empty()) << "reported before the call returned";

    ASSERT_TRUE(processEventsUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<std::int64_t>{10});
    EXPECT_FALSE(doc->searchInProgress);
    EXPECT_TRUE(doc->searchActive);
    EXPECT_TRUE(doc->searchHasSettled);
    EXPECT_EQ(ox_search_match_count(doc->search()), 10u);
}

TEST_F(LogDocumentTest, InvalidPatternReportsMinusOneLater) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);
    doc->runSearchAsync(QStringLiteral("(unclosed"), true);
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(processEventsUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<std::int64_t>{-1});
    EXPECT_FALSE(doc->searchActive);
    EXPECT_FALSE(doc->searchInProgress);
    EXPECT_FALSE(doc->searchHasSettled);
}

// A search that finished while a newer request replaced or cleared it reports nothing, also when
// its count reached the GUI thread's queue before the newer request was made.
TEST_F(LogDocumentTest, OnlyTheLatestSearchReports) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);

    // The first search is left to finish and post its count, unprocessed; then a second starts.
    doc->runSearchAsync(QStringLiteral("error"), true);
    while (ox_search_match_count(doc->search()) != 10) std::this_thread::yield();
    doc->runSearchAsync(QStringLiteral("line 1"), true);
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
    EXPECT_EQ(done, std::vector<std::int64_t>{11});

    done.clear();
    doc->runSearchAsync(QStringLiteral("info"), true);
    // The search's worker is left to finish and post its count; then the search is cleared.
    while (ox_search_match_count(doc->search()) != 90) std::this_thread::yield();
    doc->runSearchAsync(QString(), true);
    EXPECT_EQ(done, std::vector<std::int64_t>{0}) << "clearing reports at once";
    EXPECT_FALSE(doc->searchActive || doc->searchInProgress || doc->searchHasSettled);
    QCoreApplication::processEvents();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(done, std::vector<std::int64_t>{0});
    EXPECT_FALSE(doc->searchActive);
}

TEST_F(LogDocumentTest, ExtensionReportsTheTotalAndClearsProgress) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);
    doc->extendSearchForNewLines();
    EXPECT_FALSE(doc->searchInProgress) << "no active search: nothing to extend";

    doc->runSearchAsync(QStringLiteral("error"), false);
    doc->extendSearchForNewLines();
    EXPECT_TRUE(extended.empty()) << "no extension while the search runs";
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));

    doc->extendSearchForNewLines();
    EXPECT_TRUE(doc->searchInProgress);
    ASSERT_TRUE(processEventsUntil([&] { return !extended.empty(); }));
    EXPECT_EQ(extended, std::vector<std::int64_t>{10});
    EXPECT_FALSE(doc->searchInProgress);
}

TEST_F(LogDocumentTest, ScopesTheSearchToTheFilteredViewOnceThePassIsOver) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);
    doc->runSearchAsync(QStringLiteral("line [0-9]*5$"), false);
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
    EXPECT_EQ(ox_search_match_count(doc->search()), 10u);

    // Only ERROR lines (bit 4): none of them ends in 5.
    doc->levelMask = 1u << 4;
    doc->setRegexFilter(QString());
    ASSERT_TRUE(processEventsUntil([&] { return ox_view_is_filtering(doc->view()) == 0; }));
    doc->ensureSearchScope();
    EXPECT_EQ(ox_search_match_count(doc->search()), 0u);

    // Every level again: the scoped copy is dropped and the count covers the file.
    doc->levelMask = LogDocument::kAllLevels;
    doc->setRegexFilter(QString());
    ASSERT_TRUE(processEventsUntil([&] { return ox_view_is_filtering(doc->view()) == 0; }));
    doc->ensureSearchScope();
    EXPECT_EQ(ox_search_match_count(doc->search()), 10u);
}

TEST_F(LogDocumentTest, RunningSearchKeepsTheDocumentAlive) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    std::weak_ptr<LogDocument> weak = doc;
    doc->runSearchAsync(QStringLiteral("error"), true);
    doc.reset();
    EXPECT_FALSE(weak.expired()) << "the search holds the document until its completion ran";
    ASSERT_TRUE(processEventsUntil([&] { return weak.expired(); }));
}

TEST_F(LogDocumentTest, LastReferenceDroppedOnAnotherThread) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    bool called = false;
    doc->onNewLines = [&] { called = true; };
    std::thread([d = std::move(doc)]() mutable { d.reset(); }).join();
    // The engine handles are freed by a task on the GUI thread.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(called);
}

TEST_F(LogDocumentTest, AppendedLinesReachTheGuiThread) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    int calls = 0;
    doc->onNewLines = [&] { ++calls; };
    {
        QFile file(doc->path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("ERROR appended\n");
    }
    ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }));
    EXPECT_EQ(ox_line_count(doc->source()), 101u);
}

// A source that grows faster than the GUI thread takes its lines in (kubectl logs -f dumps a
// container's whole log at once) must not pile up one queued hop per line: the queue would grow
// without bound and the window would lag behind for as long as it takes to work it off. While the
// GUI thread is busy the lines reach it in a handful of hops, and the last one sees them all.
TEST_F(LogDocumentTest, LinesArrivingWhileTheGuiThreadIsBusyReachItInAHandfulOfHops) {
    constexpr int kPodLines = 100000;
    constexpr int kFileAppends = 5000;
    ombrix::test::FakeKubectl kubectl;
    kubectl.install("exec seq " + std::to_string(kPodLines));

    struct Case {
        const char* name;
        std::function<std::shared_ptr<LogDocument>()> open;
        // Makes the source grow without running the event loop; returns its final line count.
        std::function<std::uint64_t(LogDocument&)> grow;
    } cases[] = {
        {"pod stream",
         [] {
             K8sTarget target;
             target.namespaceName = QStringLiteral("default");
             target.resourceName = QStringLiteral("web-1");
             return LogDocument::open(target);
         },
         [](LogDocument& doc) {
             // The stream ends once kubectl has printed everything, after its last line's
             // callback has returned.
             EXPECT_TRUE(
                 ombrix::test::waitFor([&] { return !ox_source_is_watching(doc.source()); }));
             return std::uint64_t(kPodLines);
         }},
        {"followed file", [this] { return openLog("first\n", QStringLiteral("grows.log")); },
         [](LogDocument& doc) {
             // One write per line, so that the watcher reports many small appends.
             const int fd = ::open(QFile::encodeName(doc.path()).constData(), O_WRONLY | O_APPEND);
             EXPECT_GE(fd, 0);
             for (int i = 0; i < kFileAppends; ++i) {
                 const std::string line = "appended " + std::to_string(i) + "\n";
                 EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
             }
             ::close(fd);
             const std::uint64_t total = 1 + kFileAppends;
             EXPECT_TRUE(
                 ombrix::test::waitFor([&] { return ox_line_count(doc.source()) == total; }));
             return total;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<LogDocument> doc = c.open();
        ASSERT_TRUE(doc);
        int runs = 0;
        std::uint64_t seen = 0;
        doc->onNewLines = [&] {
            ++runs;
            seen = ox_view_line_count(doc->view());
        };
        const std::uint64_t total = c.grow(*doc);
        ASSERT_TRUE(processEventsUntil([&] { return seen == total; })) << seen;
        // Whatever is still queued runs too.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_LE(runs, 3);
        EXPECT_EQ(seen, total);
    }
}

TEST_F(LogDocumentTest, NoticesANewGenerationOnceAndSearchesAgain) {
    std::shared_ptr<LogDocument> doc = openLog(levelLog());
    record(*doc);
    EXPECT_FALSE(doc->handleRotationIfNeeded());
    doc->runSearchAsync(QStringLiteral("error"), true);
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));

    const std::uint64_t generation = ox_source_generation(doc->source());
    {
        QFile file(doc->path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("ERROR new\n");
    }
    // Emptying and writing are two steps: wait until the source has the new line too, so the
    // repeated search cannot run on the empty file.
    ASSERT_TRUE(processEventsUntil([&] {
        return ox_source_generation(doc->source()) != generation &&
               ox_line_count(doc->source()) == 1;
    }));
    EXPECT_TRUE(doc->handleRotationIfNeeded());
    EXPECT_TRUE(doc->searchInProgress) << "the last pattern runs again";
    EXPECT_FALSE(doc->searchMovesView);
    EXPECT_FALSE(doc->handleRotationIfNeeded());
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
    EXPECT_EQ(done.back(), 1);
}
