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

#include <atomic>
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

    // The name is shown as file names are, and kept as it is for what is built from it.
    struct Case {
        const char* name;
        QString resource;
        QString container;
        QString realName;
        QString displayName;
    } cases[] = {
        {"with container", QStringLiteral("web-1"), QStringLiteral("sidecar"),
         QStringLiteral("web-1 \u00b7 sidecar (prod)"),
         QStringLiteral("web-1 \u00b7 sidecar (prod)")},
        {"without container", QStringLiteral("web-1"), QString(), QStringLiteral("web-1 (prod)"),
         QStringLiteral("web-1 (prod)")},
        {"control characters", QStringLiteral("esc\x1b[31mred-2"), QStringLiteral("rtl\u202e"),
         QStringLiteral("esc\x1b[31mred-2 \u00b7 rtl\u202e (prod)"),
         QStringLiteral("esc\\x1b[31mred-2 \u00b7 rtl\\u202e (prod)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        K8sTarget target;
        target.namespaceName = QStringLiteral("prod");
        target.resourceName = c.resource;
        target.container = c.container;
        std::shared_ptr<LogDocument> doc = LogDocument::open(target);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->path(), QStringLiteral("k8s://prod/") + c.resource);
        EXPECT_EQ(doc->name().toStdString(), c.realName.toStdString());
        EXPECT_EQ(doc->displayName().toStdString(), c.displayName.toStdString());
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
    // One follows it, for lines that may have come after the search read the file.
    ASSERT_TRUE(processEventsUntil([&] { return !doc->searchInProgress; }));
    EXPECT_TRUE(doc->searchHasSettled);
    EXPECT_EQ(extended, std::vector<std::int64_t>{10});

    doc->extendSearchForNewLines();
    EXPECT_TRUE(doc->searchInProgress);
    ASSERT_TRUE(processEventsUntil([&] { return extended.size() == 2; }));
    EXPECT_EQ(extended, (std::vector<std::int64_t>{10, 10}));
    EXPECT_FALSE(doc->searchInProgress);
}

// Lines that the window handles while the search or an extension runs (their hop reached it before
// the completion did) are searched once it has ended, with no further line: the count then equals
// a search of the whole file, or of what the filtered view shows.
TEST_F(LogDocumentTest, LinesHandledWhileTheSearchRunsAreSearchedOnceItEnds) {
    // Half of the appended lines are ERROR lines the filter keeps, half ERROR lines it hides.
    const auto appendErrors = [](LogDocument& doc, const char* tag) {
        QFile file(doc.path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (int i = 0; i < 10; ++i) file.write(QByteArray("ERROR shown ") + tag + '\n');
        for (int i = 0; i < 10; ++i) file.write(QByteArray("ERROR hidden ") + tag + '\n');
    };
    // Waits, without running the event loop, until the view has the source's `lines` lines.
    const auto waitForLines = [](LogDocument& doc, std::uint64_t lines, std::uint64_t rows) {
        EXPECT_TRUE(ombrix::test::waitFor([&] {
            return ox_line_count(doc.source()) == lines && ox_view_line_count(doc.view()) == rows;
        }));
    };
    struct Case {
        const char* name;
        bool duringExtension;
        bool filtered;
    } cases[] = {
        {"search", false, false},
        {"extension", true, false},
        {"search, filtered", false, true},
        {"extension, filtered", true, true},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<LogDocument> doc =
            openLog(levelLog(), QStringLiteral("grows-%1.log").arg(++file));
        record(*doc);
        // 100 lines, 10 of them ERROR; each burst adds 20 ERROR lines, 10 of them shown.
        std::uint64_t lines = 100;
        std::uint64_t errors = 10;
        std::uint64_t shownErrors = 10;
        const auto rows = [&] { return c.filtered ? lines - 10 * (lines - 100) / 20 : lines; };
        if (c.filtered) {
            doc->setRegexFilter(QStringLiteral("line|shown"));
            ASSERT_TRUE(processEventsUntil([&] { return ox_view_is_filtering(doc->view()) == 0; }));
        }
        doc->runSearchAsync(QStringLiteral("error"), false);
        if (c.duringExtension) {
            ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
            appendErrors(*doc, "a");
            lines += 20, errors += 20, shownErrors += 10;
            waitForLines(*doc, lines, rows());
            doc->extendSearchForNewLines();
        }
        // The search or extension has read the file (its count is final) but its completion has
        // not reached the GUI thread; then more lines come and are handled.
        ASSERT_TRUE(ombrix::test::waitFor(
            [&] { return ox_search_source_match_count(doc->search()) == errors; }));
        appendErrors(*doc, "b");
        lines += 20, errors += 20, shownErrors += 10;
        waitForLines(*doc, lines, rows());
        doc->extendSearchForNewLines();

        ASSERT_TRUE(processEventsUntil([&] { return !doc->searchInProgress; }));
        EXPECT_EQ(ox_search_source_match_count(doc->search()), errors);
        EXPECT_EQ(ox_search_match_count(doc->search()), c.filtered ? shownErrors : errors);
        const std::vector<std::int64_t>& last = extended.empty() ? done : extended;
        EXPECT_EQ(last.back(), std::int64_t(errors)) << "reported to the window";
        done.clear();
        extended.clear();
    }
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

// A line that arrives while the new-lines handler runs, after it read the line count, brings a hop
// of its own: it is shown although the source then goes quiet. (Were the queued hop's mark cleared
// only after the handler, that line would wait for the next write.)
TEST_F(LogDocumentTest, ALineArrivingWhileTheNewLinesHandlerRunsIsShownWithNoFurtherWrite) {
    std::shared_ptr<LogDocument> doc = openLog("first\n", QStringLiteral("quiet.log"));
    // A second view of the source, told of each append after the document's view: once it has
    // heard of a line, the document's callback for that line has returned.
    struct Probe {
        ox_view* view;
        std::atomic<std::uint64_t> heardRows{0};
        ~Probe() { ox_view_destroy(view); }  // before the document closes its source
    } probe{ox_view_create(doc->source())};
    ox_view_set_new_lines_callback(
        probe.view,
        [](void* user, std::uint64_t) {
            auto* p = static_cast<Probe*>(user);
            p->heardRows.store(ox_view_line_count(p->view));
        },
        &probe);
    const auto append = [&](const char* line) {
        QFile file(doc->path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(line);
    };

    int runs = 0;
    std::uint64_t shown = 0;
    doc->onNewLines = [&] {
        ++runs;
        shown = ox_view_line_count(doc->view());
        if (runs > 1) return;
        append("late\n");
        EXPECT_TRUE(ombrix::test::waitFor([&] { return probe.heardRows.load() == 3; }));
    };
    append("second\n");
    ASSERT_TRUE(processEventsUntil([&] { return runs > 0; }));
    EXPECT_TRUE(processEventsUntil([&] { return shown == 3; }, 5)) << shown;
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
