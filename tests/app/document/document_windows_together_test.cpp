// DocumentWindowController with other open windows: the scope of a search over all open files,
// navigation from the results pane into another window, the pane's Stop button, and exports onto
// a log that another window shows.

#include "app/document/empty_state_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_view.h"
#include "app/support/label_color.h"
#include "app/support/search_engine_ref.h"
#include "app/support/search_field.h"
#include "app/support/segmented_control.h"
#include "tests/app/app_controller_test_support.h"

#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

namespace {

using DocumentWindowsTogether = AppControllerTest;

// Runs the event loop until the window's document reports no search in progress. It returns false
// if that never happens in time, so callers wrap it in ASSERT_TRUE.
bool settled(DocumentWindowController* window) {
    return processEventsUntil([&] { return !window->logDocument()->searchInProgress; });
}

}  // namespace

TEST_F(DocumentWindowsTogether, SearchScopeListsTheWindowsOwnDocumentFirst) {
    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_TRUE(a && b);
    // b was opened last, yet its own document must come first, so the order of the scope is not
    // simply the order of opening.
    const auto documents = b->documentsInScope();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0], b->logDocument());
    EXPECT_EQ(documents[1], a->logDocument());
}

TEST_F(DocumentWindowsTogether, ResultsPaneSelectionRevealsTheMatchInTheWindowOfItsDocument) {
    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b =
        app().openDocument(log(QStringLiteral("b.log"), "x\nx\nERROR hit\nx\n"));
    ASSERT_TRUE(a && b);
    b->runSearch(QStringLiteral("hit"), false);
    ASSERT_TRUE(settled(b));
    const std::shared_ptr<LogDocument> document = b->logDocument();
    // The test holds ref until the end, since the view is asked for it through guestEngine.lock(),
    // which yields nothing once the last owner is gone.
    const std::shared_ptr<SearchEngineRef> ref = SearchEngineRef::borrowing(document->search());

    // The selection is made in a's pane although b shows the document. It has to land in b's log
    // view, together with the engine that found the match, and leave a without a selection.
    a->resultsView()->onSelectInFile(document, 2, ref);
    EXPECT_EQ(b->logView()->guestEngine.lock(), ref);
    ASSERT_TRUE(b->logView()->selectionAnchor());
    EXPECT_EQ(b->logView()->selectionAnchor()->line, 2);
    EXPECT_FALSE(a->logView()->selectionAnchor());

    RecordedBeeps beeps;
    // The shared pointer keeps the document alive after its window closes, so selectInFile still
    // gets a valid document and only the search for a window showing it can fail.
    closeWindow(b);
    a->selectInFile(document, 2, ref);
    EXPECT_EQ(beeps.count, 1) << "no window shows the document any more";
}

TEST_F(DocumentWindowsTogether, StopInOnePaneStopsTheSearchesOfEveryWindow) {
    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_TRUE(a && b);
    a->runSearch(QStringLiteral("one"), false);
    // Segment 1 switches b to searching all files, while a searches only its own document. Both
    // kinds of search are then running when Stop is pressed.
    b->scopeControl()->setSelectedSegment(1);
    b->runSearch(QStringLiteral("two"), false);
    // No events are processed between starting the searches and this check. If either had already
    // ended, the expectations after the stop would prove nothing.
    ASSERT_TRUE(a->logDocument()->searchInProgress);
    ASSERT_TRUE(b->multiSearch().isRunning());

    a->resultsView()->stopClicked();
    EXPECT_FALSE(a->logDocument()->searchInProgress);
    EXPECT_FALSE(b->multiSearch().isRunning());
    // A stopped search still leaves its result behind, marked as stopped, and the find bar puts
    // that fact before the count.
    ASSERT_TRUE(b->multiResult());
    EXPECT_TRUE(b->multiResult()->wasStopped);
    EXPECT_TRUE(b->findCountLabel()->text().startsWith(QStringLiteral("stopped \u2014 ")))
        << qPrintable(b->findCountLabel()->text());
}

// While the files of an all-files search grow or are written anew, the find bar's count stays the
// one the results pane shows, which is the files' own.
TEST_F(DocumentWindowsTogether, AllFilesCountFollowsTheFilesAsTheyChange) {
    // Builds a log of one INFO line and count ERROR lines, so errors(1) is "INFO start" and "ERROR
    // 0". The INFO line with its newline is 11 bytes long, which the appending step below relies
    // on.
    const auto errors = [](int count) {
        QByteArray bytes = "INFO start\n";
        for (int i = 0; i < count; ++i) bytes += "ERROR " + QByteArray::number(i) + '\n';
        return bytes;
    };
    const QStringList names{QStringLiteral("a.log"), QStringLiteral("b.log"),
                            QStringLiteral("c.log")};
    std::vector<DocumentWindowController*> windows;
    for (const QString& name : names) windows.push_back(app().openDocument(log(name, errors(1))));
    ASSERT_TRUE(windows[0] && windows[1] && windows[2]);
    // The search starts from the window opened last, c.log, and covers the files of the other two
    // windows as well.
    DocumentWindowController& window = *windows.back();
    window.showFindBarAllFiles();
    window.findField()->setText(QStringLiteral("ERROR"));
    window.findFieldChanged(true);
    // The first search must be over before any file changes. Its count of 3, one error per file,
    // is the baseline for the totals that follow.
    ASSERT_TRUE(processEventsUntil([&] { return !window.multiSearch().isRunning(); }));
    ASSERT_EQ(window.findCountLabel()->text(), QStringLiteral("3 in 3 of 3 files"));

    // The file closes when the lambda returns, which flushes the bytes to disk before anything
    // waits for the new total. ASSERT_TRUE needs a function returning void, so the lambda returns
    // nothing.
    const auto write = [&](int file, const QByteArray& bytes, QIODevice::OpenMode mode) {
        QFile out(windows[std::size_t(file)]->logDocument()->path());
        ASSERT_TRUE(out.open(mode));
        out.write(bytes);
    };
    // Waits first for the stored result set to reach the total and then for the label to say the
    // same. The set is fetched once, before waiting, so the new total has to appear in that same
    // object. A set that was not found prints as -1.
    const auto agreeOn = [&](int total, const QString& summary) {
        const auto set = SearchResultsStore::shared().set(
            SearchResultSet::Scope::allFiles(window.allFilesToken()));
        EXPECT_TRUE(processEventsUntil(
            [&] { return set && set->totalMatches() == total && !set->isRunning; }, 10))
            << (set ? set->totalMatches() : -1);
        EXPECT_TRUE(
            processEventsUntil([&] { return window.findCountLabel()->text() == summary; }, 10))
            << qPrintable(window.findCountLabel()->text());
    };
    // Lines appended to each: 1 + 4, 1 + 5 and 1 + 6 errors.
    for (int file = 0; file < 3; ++file) {
        // Dropping the first 11 bytes leaves just the ERROR lines, so file 0 gains 4, file 1 gains
        // 5 and file 2 gains 6. The totals are then 5 + 6 + 7 = 18.
        write(file, errors(file + 4).mid(11), QIODevice::Append);
    }
    agreeOn(18, QStringLiteral("18 in 3 of 3 files"));
    // A file written anew with no error at all, another one shortened.
    write(0, "INFO nothing\n", QIODevice::WriteOnly | QIODevice::Truncate);
    // The files now hold 0, 2 and 7 errors, 9 in all. The first file no longer counts as one with
    // matches but still counts among the 3 searched.
    write(1, errors(2), QIODevice::WriteOnly | QIODevice::Truncate);
    agreeOn(9, QStringLiteral("9 in 2 of 3 files"));
}

TEST_F(DocumentWindowsTogether, ExportOntoALogOfAnotherWindowIsRefused) {
    RecordedAlerts alerts;
    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_TRUE(a && b);
    const QString target = b->logDocument()->path();
    const Feedback::FileDialogAction previous =
        Feedback::setFileDialog([&](const FileDialogRequest&) { return QStringList{target}; });
    a->exportFiltered();
    Feedback::setFileDialog(previous);
    EXPECT_FALSE(a->exportInProgress());
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, QStringLiteral("Choose a different file"));
    // Reading the file back shows that the refusal came before anything was written: it still has
    // its two original lines.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a INFO one\nb ERROR two\n"));
}

TEST_F(DocumentWindowsTogether, FilesDroppedOnTheUntitledWindowOpenInOrder) {
    DocumentWindowController* untitled = app().openUntitled();
    ASSERT_TRUE(untitled);
    ASSERT_TRUE(untitled->emptyStateView());
    const QString first = log(QStringLiteral("first.log"));
    const QString second = log(QStringLiteral("second.log"));
    QMimeData mime;
    // The folder sits between the two files, so it has to be skipped without disturbing their
    // order.
    mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(dir_.path()),
                  QUrl::fromLocalFile(second)});
    // The drag must be accepted before the drop is sent, because Qt delivers drops only to a
    // widget that took the drag. sendEvent returns after the handler has run, so the result can be
    // read at once.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(untitled->emptyStateView(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(untitled->emptyStateView(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Opening closes the untitled window, which must not happen while it handles the drop.
    EXPECT_TRUE(untitled->isVisible()) << "nothing opened inside the drop";
    // Two controllers for two files means the untitled window is no longer among them once the
    // postponed opening has run.
    EXPECT_TRUE(processEventsUntil([] { return app().controllers().size() == 2; }));
    EXPECT_EQ(openPaths(), (QStringList{first, second}));
    EXPECT_FALSE(untitled->isVisible());
}
