// AppController: opening files once, refusing what cannot be shown, the untitled window, the
// session, recent files, the compare window, and the pod-log sheet.

#include "app/compare/diff_window_controller.h"
#include "app/document/empty_state_view.h"
#include "app/k8s/k8s_connect_dialog.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_model.h"
#include "app/results/search_results_view.h"
#include "app/shell/command_line.h"
#include "app/shell/instance_channel.h"
#include "app/shell/recent_files_menu.h"
#include "app/shell/unsupported_file.h"
#include "app/support/file_path.h"
#include "app/support/preferences.h"
#include "app/support/recent_files.h"
#include "app/support/search_field.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"
#include "tests/app/app_controller_test_support.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the stored list through Preferences, not from a menu, and keeps its order. A test that
// compares the result with a QStringList therefore checks which entries are stored and also which
// comes first.
QStringList recentPaths() {
    QStringList paths;
    for (const RecentFile& file : Preferences::recentFiles()) paths.append(file.path);
    return paths;
}

// The inode of the file `path` names; 0 when it names none.
std::uint64_t inodeOf(const QString& path) {
    // The keyword `struct` is needed because `stat` names both a type and a function, and the
    // plain name would mean the function. The call follows symbolic links, so a link yields the
    // inode of its target.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_ino;
}

// Renames `replacement` over `path`, as a log rotation does; the new file's inode, 0 on failure.
std::uint64_t replaceFile(const QString& path, const QString& replacement) {
    // The inode must be read before the rename, since the replacement's own name is gone
    // afterwards. A rename within one file system keeps the inode, so this number is also the one
    // found at `path` once the call succeeds.
    const std::uint64_t inode = inodeOf(replacement);
    const bool renamed = ::rename(QFile::encodeName(replacement).constData(),
                                  QFile::encodeName(path).constData()) == 0;
    return renamed ? inode : 0;
}

}  // namespace

// Identity is checked by comparing window pointers: each alias must return the window that the
// first call created. The lists are compared afterwards and must still hold the one spelling used
// first, so an alias neither adds an entry nor replaces the path.
TEST_F(AppControllerTest, OpensAFileOnceWhateverPathNamesIt) {
    const QString file = log(QStringLiteral("app.log"));
    const QString symlink = path(QStringLiteral("link.log"));
    const QString hardLink = path(QStringLiteral("hard.log"));
    ASSERT_TRUE(QFile::link(file, symlink));
    // QFile::link makes a symbolic link on Unix, so the hard link needs the system call. Both
    // share the file's inode when looked up, but the hard link has no target path to resolve, so
    // comparing resolved paths alone could not match it.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(hardLink).constData()),
              0);

    DocumentWindowController* first = app().openDocument(file);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // The last alias leaves the test folder and enters it again: with a folder named x, it is
    // `../x/app.log` relative to that folder. It names the same file through a different string.
    const struct {
        const char* name;
        QString path;
    } aliases[] = {{"the same path", file},
                   {"a symbolic link", symlink},
                   {"another hard link", hardLink},
                   {"a path with a detour",
                    path(QStringLiteral("../%1/app.log")).arg(QFileInfo(path({})).fileName())}};
    for (const auto& alias : aliases) {
        SCOPED_TRACE(alias.name);
        EXPECT_EQ(app().openDocument(alias.path), first);
    }
    EXPECT_EQ(openPaths(), QStringList{file});
    EXPECT_EQ(recentPaths(), QStringList{file}) << "bringing forward records nothing";
    EXPECT_EQ(Preferences::lastSessionPaths(), QStringList{file});
}

// A name that is not UTF-8 reaches the engine byte for byte from every way a file comes in, and
// reads with the byte's escape in the window's title.
TEST_F(AppControllerTest, OpensAFileWhoseNameIsNotUtf8FromEveryWayIn) {
    // The byte 0xff cannot occur in valid UTF-8, so the name has no faithful decoding. The hex
    // escape ends at the dot because a dot is no hex digit; a following letter from a to f would
    // be taken into the escape.
    const QByteArray bytes = QFile::encodeName(dir_.path()) + "/bad-\xff.log";
    ASSERT_TRUE(writeFileNamedByBytes(bytes, "a INFO one\n"));
    // What Qt itself makes of the name: the byte is lost.
    const QString decoded = QFile::decodeName(bytes);

    // Each entry feeds the same file in through a different door and leaves the checking to the
    // loop below. An ASSERT inside one of these lambdas returns from the lambda alone, so the loop
    // still runs its own checks for that entry.
    const struct {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"the command line",
         [&] {
             // The argument vector needs writable characters and a closing null, as main receives
             // it. The count 2 covers the program name and the file. `bytes` is const, so a copy
             // supplies the mutable buffer.
             char program[] = "Ombrix";
             QByteArray name = bytes;
             char* argv[] = {program, name.data(), nullptr};
             app().applicationOpenFiles(CommandLine::read(CommandLine::arguments(2, argv)).paths());
         }},
        {"a later launch",
         [&] {
             // Encodes and decodes the message in place, without a second process or a socket.
             // What is tested is that the byte survives the message format and then the handling
             // of a later launch.
             bool malformed = false;
             const std::optional<QStringList> paths = InstanceChannel::decode(
                 InstanceChannel::encode({FilePath::fromBytes(bytes)}), malformed);
             ASSERT_TRUE(paths);
             app().laterLaunch(*paths);
         }},
        {"a drop",
         [&] {
             // A URI list holds one percent-encoded URI to a line, ended by CR LF. Slashes are
             // excluded from the encoding so that they stay separators, while the byte 0xff
             // travels as %FF.
             QMimeData mime;
             mime.setData(QStringLiteral("text/uri-list"),
                          "file://" + bytes.toPercentEncoding("/") + "\r\n");
             const QStringList paths = LogTextView::droppablePaths(&mime);
             EXPECT_EQ(paths.size(), 1) << "the drop was refused";
             app().openDocumentsLater(paths);
         }},
        {"the open dialog",
         [&] {
             const auto previous = Feedback::setFileDialog(
                 [&](const FileDialogRequest&) { return QStringList{decoded}; });
             app().openDocumentAction();
             Feedback::setFileDialog(previous);
         }},
        {"the recent files",
         [&] {
             RecentFiles::noteOpened(FilePath::fromBytes(bytes));
             reopenFromDisk();
             // The entries are held in a local list because opening one updates the stored list
             // while the loop is still running.
             const QList<RecentFile> files = Preferences::recentFiles();
             EXPECT_EQ(files.size(), 1);
             for (const RecentFile& file : files) {
                 EXPECT_TRUE(AppController::openRecentEnabled(file.path));
                 app().openRecent(file.path, true);
             }
         }},
        {"the session",
         [&] {
             Preferences::setLastSessionPaths({FilePath::fromBytes(bytes)});
             reopenFromDisk();
             EXPECT_EQ(app().restoreLastSession(), 1);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The recorder is created anew for each way, so an alert from one cannot be counted
        // against the next. The wait below ends on a window or on an alert, which lets a refusal
        // fail at once instead of using up the whole waiting time.
        RecordedAlerts alerts;
        way.open();
        EXPECT_TRUE(processEventsUntil(
            [&] { return !app().controllers().empty() || !alerts.requests.empty(); }));
        // Reading `front()` in the message is sound although the list is normally empty:
        // GoogleTest evaluates the streamed operands when the check has failed, and then there is
        // at least one request.
        EXPECT_TRUE(alerts.requests.empty()) << qPrintable(alerts.requests.front().message);
        EXPECT_EQ(app().controllers().size(), 1u);
        // EXPECT lets the test go on after a failure, so the size is tested again before `front()`
        // is read from what might be an empty list.
        if (app().controllers().size() == 1) {
            const DocumentWindowController* window = app().controllers().front();
            EXPECT_EQ(FilePath::toBytes(window->logDocument()->path()), bytes);
            EXPECT_EQ(window->windowTitle(), QStringLiteral("bad-\\xff.log"));
        }
        // The windows must go before the next way runs, since a leftover window would satisfy its
        // wait at once. The recent list is cleared as well, because one of the ways expects
        // exactly one entry in it.
        closeEverything();
        RecentFiles::clear();
    }
}

// Qt's own file dialog answers "file not found" for a name that is not UTF-8.
TEST_F(AppControllerTest, TheOpenDialogTakesAFileWhoseNameIsNotUtf8) {
    const QByteArray bytes = QFile::encodeName(dir_.path()) + "/bad-\xff.log";
    ASSERT_TRUE(writeFileNamedByBytes(bytes));
    OutsideTestHost outside;
    Feedback::setFileDialog({});  // the real dialog
    // The step is queued before the action starts, because a modal dialog blocks the caller in an
    // event loop of its own. The timer fires inside that loop, when the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        // When the dialog or its name field is not found, this step gives up quietly. The
        // repeating timer below then closes whatever modal widget is left, and the window count
        // fails the test instead of the test hanging.
        if (!name) return;
        name->setText(QFile::decodeName(bytes));  // as the dialog lists the file
        // QFileDialog::accept is protected, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // A refusal waits for an answer: it gets one, and the dialog is cancelled.
    bool refused = false;
    // The timer repeats because a refusal leaves two modal widgets, one on top of the other. The
    // first tick finds the message box, notes the refusal and closes it; a later tick finds the
    // file dialog and closes that.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (qobject_cast<QMessageBox*>(modal)) refused = true;
        if (modal) modal->close();
    });
    answer.start(200);
    app().openDocumentAction();
    answer.stop();
    EXPECT_FALSE(refused) << "the dialog did not find the file";
    ASSERT_EQ(app().controllers().size(), 1u);
    EXPECT_EQ(FilePath::toBytes(app().controllers().front()->logDocument()->path()), bytes);
    closeEverything();
}

// Whether a window already shows the file at a path is asked of the file its source reads at that
// moment. A watched source takes up a file renamed over its path within moments, so each of the
// next two tests fixes the moment: one before the source could follow, one after it did.
TEST_F(AppControllerTest, OpensASecondWindowWhenTheFileAtThePathWasReplaced) {
    const QString file = log(QStringLiteral("rotated.log"));
    DocumentWindowController* first = app().openDocument(file);
    ASSERT_NE(first, nullptr);
    // Its source stops following the path, so it keeps reading the file it opened. Pausing
    // Streaming is not enough: a look at the path asked for before the pause may still take the
    // new file up.
    ox_source* firstSource = first->logDocument()->source();
    ox_source_quiesce(firstSource);
    // Read while the path still leads to the first file. After replaceFile the same path gives the
    // new inode, and the old one could no longer be learned from it.
    const std::uint64_t replaced = inodeOf(file);
    const std::uint64_t replacement =
        replaceFile(file, log(QStringLiteral("new.log"), "c WARN three\n"));
    ASSERT_NE(replacement, 0u);

    DocumentWindowController* second = app().openDocument(file);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(app().controllers().size(), 2u);
    // Comparing the inodes proves more than two distinct windows: the first still reads the file
    // that was replaced, and the second reads the one now at the path, although both were opened
    // under the same name.
    EXPECT_EQ(ox_source_file_id(firstSource), replaced);
    EXPECT_EQ(ox_source_file_id(second->logDocument()->source()), replacement);
}

// The counterpart of the test above: here the source is left to follow its path. The wait on its
// file id settles that the window has changed over before the path is opened again, so the result
// does not depend on timing.
TEST_F(AppControllerTest, BringsForwardTheWindowThatFollowedItsPathToTheNewFile) {
    const QString file = log(QStringLiteral("rotated.log"));
    DocumentWindowController* first = app().openDocument(file);
    ASSERT_NE(first, nullptr);
    const std::uint64_t replacement =
        replaceFile(file, log(QStringLiteral("new.log"), "c WARN three\n"));
    ASSERT_NE(replacement, 0u);
    ASSERT_TRUE(processEventsUntil([&] {
        return ox_source_file_id(first->logDocument()->source()) == replacement;
    })) << "the window never took up the new file";

    EXPECT_EQ(app().openDocument(file), first) << "it shows the file at the path now";
    EXPECT_EQ(app().controllers().size(), 1u);
}

// The three refusals share one check: no window, exactly one alert with the expected texts, and at
// the end no trace in the open windows, the recent files or the stored session.
TEST_F(AppControllerTest, RefusesWhatItCannotShowWithAnAlertAndRecordsNothing) {
    // The length is passed explicitly because the data ends in a zero byte. Without it QByteArray
    // would stop at that byte and hold three bytes instead of four.
    const QString gzip = writeFile(QStringLiteral("app.log.gz"), QByteArray("\x1F\x8B\x08\0", 4));
    const QString missing = path(QStringLiteral("missing.log"));
    const QString folder = path({});
    // The missing file and the folder get the same message, so the path in the info text tells
    // them apart. For the gzip file the expected info comes from UnsupportedFile itself;
    // `value_or` keeps the table from reading an empty optional if no reason were given.
    const struct {
        const char* name;
        QString path;
        QString message;
        QString info;
    } cases[] = {
        {"a compressed file", gzip, QStringLiteral("This file is gzip-compressed"),
         UnsupportedFile::reason(gzip).value_or(UnsupportedFile{}).info()},
        {"a missing file", missing, QStringLiteral("Could not open file"), missing},
        {"a folder", folder, QStringLiteral("Could not open file"), folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedAlerts alerts;
        EXPECT_EQ(app().openDocument(c.path), nullptr);
        // ASSERT is used here because the next lines index the first request, which does not exist
        // when nothing was recorded.
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(alerts.requests[0].message, c.message);
        EXPECT_EQ(alerts.requests[0].info, c.info);
    }
    EXPECT_TRUE(app().controllers().empty());
    EXPECT_TRUE(recentPaths().isEmpty());
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty());
}

TEST_F(AppControllerTest, ANewWindowShowsItsLinesOnTheNextTurnOfTheEventLoop) {
    DocumentWindowController* controller = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(controller, nullptr);
    QDeadlineTimer deadline(20000);
    // The wait sleeps and runs no events, so whatever the window has queued stays queued until the
    // index is complete. One turn of the event loop must then be enough to show both lines.
    // Processing events in this loop would let a refresh period pass unnoticed and hide a delay.
    while (ox_index_complete(controller->logDocument()->source()) != 1 && !deadline.hasExpired()) {
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->logView()->knownLineCount(), 2u) << "not a refresh period later";
}

// The untitled window is a single placeholder: asking for another returns the one that exists and
// ignores the new frame. A file that opens takes over its geometry and hides it, and the stored
// session stays empty for as long as the placeholder is the one window.
TEST_F(AppControllerTest, KeepsOneUntitledWindowUntilAFileTakesItsPlaceAndFrame) {
    DocumentWindowController* untitled = app().openUntitled(QRect(40, 50, 820, 560));
    ASSERT_NE(untitled, nullptr);
    EXPECT_TRUE(untitled->logDocument()->isUntitled());
    EXPECT_EQ(untitled->geometry(), QRect(40, 50, 820, 560));
    EXPECT_EQ(app().openUntitled(QRect(0, 0, 300, 300)), untitled) << "the frame is ignored";
    EXPECT_EQ(untitled->geometry(), QRect(40, 50, 820, 560));
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty()) << "the placeholder is no session";

    DocumentWindowController* titled = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(titled, nullptr);
    EXPECT_EQ(titled->geometry(), QRect(40, 50, 820, 560));
    EXPECT_FALSE(untitled->isVisible());
}

// The expected place is computed from the first window's actual frame, not from the numbers passed
// to `move`, so a platform that adjusts the position does not break the check. With the frame at
// (100, 120), the second belongs at (122, 142).
TEST_F(AppControllerTest, CascadesASecondWindowFromTheFirstVisibleOne) {
    DocumentWindowController* first = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(first, nullptr);
    first->move(100, 120);
    DocumentWindowController* second = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frameGeometry().topLeft(), first->frameGeometry().topLeft() + QPoint(22, 22));
}

// With the first frame at (100, 120), the second belongs at (122, 142) and the third at (144,
// 164). Measuring from the first visible window instead would put the third exactly over the
// second.
TEST_F(AppControllerTest, CascadesEachNewWindowFromTheLastOnePlaced) {
    DocumentWindowController* first = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(first, nullptr);
    first->move(100, 120);
    DocumentWindowController* second = app().openDocument(log(QStringLiteral("b.log")));
    DocumentWindowController* third = app().openDocument(log(QStringLiteral("c.log")));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->frameGeometry().topLeft(), second->frameGeometry().topLeft() + QPoint(22, 22))
        << "not on top of the second";
}

TEST_F(AppControllerTest, ClosingTheLastTitledWindowForgetsTheSessionAndLeavesTheUntitledOne) {
    OutsideTestHost outside;
    DocumentWindowController* titled = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(titled, nullptr);
    titled->setGeometry(QRect(60, 70, 840, 600));
    ASSERT_FALSE(Preferences::lastSessionPaths().isEmpty());

    closeWindow(titled);
    // Checks that the key itself is gone. Comparing lastSessionPaths with an empty list could not
    // tell a removed entry from an empty list that was stored.
    EXPECT_FALSE(Preferences::store().contains(QLatin1String(Preferences::kLastSessionPathsKey)));
    ASSERT_EQ(app().controllers().size(), 1u);
    DocumentWindowController* untitled = app().controllers().front();
    EXPECT_TRUE(untitled->logDocument()->isUntitled());
    EXPECT_TRUE(untitled->isVisible());
    EXPECT_EQ(untitled->geometry(), QRect(60, 70, 840, 600));

    // The placeholder must not be replaced when it closes. If closing it opened another, the last
    // window could not be closed and the application would not end with it.
    closeWindow(untitled);
    EXPECT_TRUE(app().controllers().empty()) << "closing the placeholder opens no other";
}

TEST_F(AppControllerTest, TheApplicationEndsWithTheUntitledWindowNotWithTheLastTitledOne) {
    OutsideTestHost outside;
    DocumentWindowController* titled = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(titled, nullptr);
    bool keptRunning = false;
    bool timedOut = false;
    // The event loop ends when the last window closes; a step that runs after the titled window
    // closed proves that the loop went on.
    QTimer::singleShot(0, titled, [&] {
        // Closing the titled window opens the untitled one. The follow-up step is bound to `qApp`,
        // not to `titled`, because a single-shot timer is dropped when its context object is
        // destroyed, and the titled window may be gone by then.
        titled->close();
        QTimer::singleShot(0, qApp, [&] {
            keptRunning = app().controllers().size() == 1 &&
                          app().controllers().front()->logDocument()->isUntitled();
            // The untitled window is closed only in the expected state. Otherwise nothing here
            // ends the loop if it is still running, and the guard timer quits after 20 seconds, so
            // a wrong state shows as a failure and not as a hang.
            if (keptRunning) app().controllers().front()->close();
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(20000);
    QApplication::exec();
    EXPECT_TRUE(keptRunning);
    EXPECT_FALSE(timedOut) << "closing the untitled window ends the application";
}

// The untitled window inherits the frame of the titled window it follows, but not the full-screen
// state.
TEST_F(AppControllerTest, AfterAFullScreenWindowTheUntitledOneOpensInAWindow) {
    OutsideTestHost outside;
    DocumentWindowController* titled = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(titled, nullptr);
    titled->showFullScreen();
    ASSERT_TRUE(titled->isFullScreen());

    closeWindow(titled);
    ASSERT_EQ(app().controllers().size(), 1u);
    DocumentWindowController* untitled = app().controllers().front();
    EXPECT_TRUE(untitled->logDocument()->isUntitled());
    EXPECT_FALSE(untitled->isFullScreen());
}

TEST_F(AppControllerTest, QuittingKeepsTheSessionThatTheNextLaunchReopensInOrder) {
    const QString a = log(QStringLiteral("a.log"));
    const QString b = log(QStringLiteral("b.log"));
    {
        // The inner scope limits the time outside the test host to the quit itself. Restoring then
        // runs under the test host again, as the second half of the test needs no placeholder
        // window.
        OutsideTestHost outside;
        ASSERT_NE(app().openDocument(a), nullptr);
        ASSERT_NE(app().openDocument(b), nullptr);
        // Agreeing to terminate comes before the closing. From then on, closing windows neither
        // shortens the stored session nor brings up the untitled window, which closing the last
        // titled window would otherwise do.
        EXPECT_TRUE(app().applicationShouldTerminate());
        closeEverything();
        EXPECT_TRUE(app().controllers().empty()) << "no untitled window while quitting";
    }
    EXPECT_EQ(Preferences::lastSessionPaths(), (QStringList{a, b}));

    // The application object lives on across the pretended quit, so its terminating state is reset
    // by hand before it plays the part of the next launch.
    app().setTerminatingForTest(false);
    EXPECT_EQ(app().restoreLastSession(), 2);
    EXPECT_EQ(openPaths(), (QStringList{a, b}));
    closeEverything();

    Preferences::setReopenLastSession(false);
    EXPECT_EQ(app().restoreLastSession(), 0);
    EXPECT_TRUE(app().controllers().empty());
}

// Quitting closes every window; one that refuses leaves the application running, and then fully
// working: it takes a later launch's file and keeps its session again.
TEST_F(AppControllerTest, AQuitThatDoesNotHappenLeavesTheApplicationWorking) {
    // A plain widget whose close event can be refused. Ignoring the event is how Qt lets a window
    // veto its closing, and the flag lets the test lift the veto once it has checked the
    // aftermath.
    class RefusesToClose : public QWidget {
      public:
        bool refuse = true;

      protected:
        void closeEvent(QCloseEvent* event) override { event->setAccepted(!refuse); }
    };
    const QString a = log(QStringLiteral("a.log"));
    const QString b = log(QStringLiteral("b.log"));
    OutsideTestHost outside;
    ASSERT_NE(app().openDocument(a), nullptr);
    RefusesToClose stubborn;
    stubborn.show();

    // The refusal must undo the terminating state. The steps after it test this from outside as
    // well: a later launch's file still opens, and the stored session follows the windows that are
    // open.
    app().terminate();
    EXPECT_TRUE(stubborn.isVisible());
    EXPECT_FALSE(app().isTerminating());
    app().laterLaunch({b});
    EXPECT_TRUE(processEventsUntil([&] { return openPaths().contains(b); }))
        << "a later launch's file was refused";
    // The windows closed before the one that refused stay closed.
    EXPECT_EQ(Preferences::lastSessionPaths(), openPaths()) << "the session is no longer saved";
    stubborn.refuse = false;
}

// A dialog goes once answered, or with the window it sits on: the untitled window's open dialog
// goes when a file takes that window's place. An alert sits on a window that stays.
TEST_F(AppControllerTest, AnAlertSitsOnTheWindowThatTakesTheUntitledWindowsPlaceNotOnItsDialog) {
    RecordedAlerts alerts;
    DocumentWindowController* untitled = app().openUntitled();
    ASSERT_NE(untitled, nullptr);
    auto* dialog = new QFileDialog(untitled);  // goes with the untitled window
    // Application modality and activation make the dialog the active window, so an alert placed
    // simply on the active window would land on it and go with it. The first check shows that the
    // alert goes to the document window under the dialog.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    ASSERT_TRUE(activate(dialog));
    app().presentError(QStringLiteral("before"));
    EXPECT_EQ(alerts.requests.back().window, untitled) << "the window under the dialog";

    DocumentWindowController* opened = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(opened, nullptr);
    // The second alert comes directly after the replacement, with no events processed in between
    // by the test. It must already find the new window, not the untitled one that is on its way
    // out or the dialog on it.
    app().presentError(QStringLiteral("This file is gzip-compressed"));
    EXPECT_EQ(alerts.requests.back().window, opened);
}

TEST_F(AppControllerTest, RestoringSkipsPathsThatAreGoneAndKeepsTheStoredList) {
    // One path names a missing file and the other a pod stream. Neither can be reopened, yet the
    // stored list must stay as it is, so a launch that restores nothing does not erase what a
    // later one might still open.
    const QStringList stored{path(QStringLiteral("gone.log")), QStringLiteral("k8s://default/web")};
    Preferences::setLastSessionPaths(stored);
    RecordedAlerts alerts;
    EXPECT_EQ(app().restoreLastSession(), 0);
    EXPECT_TRUE(alerts.requests.empty()) << "skipped silently";
    EXPECT_EQ(Preferences::lastSessionPaths(), stored);
}

TEST_F(AppControllerTest, TheLaunchRestoresTheSessionOnlyWhenNoFileWasHandedOver) {
    const QString session = log(QStringLiteral("session.log"));
    const QString handed = log(QStringLiteral("handed.log"));
    const struct {
        const char* name;
        QStringList handedOver;
        QStringList expected;
    } cases[] = {
        {"nothing handed over", {}, {session}},
        {"a file handed over", {handed}, {handed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is stored again for each case because opening the handed-over file in a case
        // rewrites it.
        Preferences::setLastSessionPaths({session});
        OutsideTestHost outside;
        // The files arrive after the launch has finished but before the event loop turns.
        // Restoring therefore has to wait for that turn: done at once, it would open session.log
        // in the second case, before handed.log was known. An empty list counts as success.
        app().applicationDidFinishLaunching();
        EXPECT_TRUE(app().applicationOpenFiles(c.handedOver));
        EXPECT_TRUE(processEventsUntil([] { return !app().controllers().empty(); }));
        // The wait above ends with the first window. One more turn gives a second, unwanted one
        // the chance to appear before the paths are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(openPaths(), c.expected);
        closeEverything();
    }
}

TEST_F(AppControllerTest, TheLaunchOpensTheUntitledWindowWhenNothingIsRestored) {
    OutsideTestHost outside;
    Preferences::setReopenLastSession(false);
    app().applicationDidFinishLaunching();
    ASSERT_TRUE(processEventsUntil([] { return !app().controllers().empty(); }));
    EXPECT_TRUE(app().controllers().front()->logDocument()->isUntitled());
}

TEST_F(AppControllerTest, UnderTheTestHostTheLaunchOpensNoWindow) {
    // A session is stored on purpose, so that the empty result comes from running under the test
    // host and not from having nothing to restore.
    Preferences::setLastSessionPaths({log(QStringLiteral("a.log"))});
    app().applicationDidFinishLaunching();
    // Two turns of the event loop are run because the launch opens its windows from a later turn.
    // Checking straight after the call would pass even if a window were about to open.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(app().controllers().empty());
}

TEST_F(AppControllerTest, ALaterLaunchWithoutFilesShowsTheUntitledWindowOnlyWhenNoneIsVisible) {
    OutsideTestHost outside;
    app().laterLaunch({});
    ASSERT_TRUE(processEventsUntil([] { return !app().controllers().empty(); }));
    EXPECT_TRUE(app().controllers().front()->logDocument()->isUntitled());

    ASSERT_NE(app().openDocument(log(QStringLiteral("a.log"))), nullptr);
    // The file's window is visible now, so the same empty launch that opened the untitled window
    // above must add nothing. The events are processed first, since the launch is handled from the
    // event loop.
    app().laterLaunch({});
    QCoreApplication::processEvents();
    EXPECT_EQ(openPaths(), QStringList{path(QStringLiteral("a.log"))}) << "no untitled window";
}

TEST_F(AppControllerTest, OpeningFilesRepliesFailureOnlyWhenNoneOpened) {
    RecordedAlerts alerts;
    const QStringList missing{path(QStringLiteral("x.log")), path(QStringLiteral("y.log")),
                              path(QStringLiteral("z.log"))};
    // Three missing files give three alerts and one reply of failure. An empty list succeeds,
    // since nothing failed, and so does a list with one file that opens beside one that does not.
    EXPECT_FALSE(app().applicationOpenFiles(missing));
    EXPECT_EQ(alerts.requests.size(), 3u);
    EXPECT_TRUE(app().applicationOpenFiles({}));
    EXPECT_TRUE(app().applicationOpenFiles({missing[0], log(QStringLiteral("a.log"))}));
    EXPECT_TRUE(app().applicationOpenFile(missing[1])) << "one file always answers yes";
}

TEST_F(AppControllerTest, OpenRecentFollowsARenamedFileAndForgetsAMissingOne) {
    const QString old = log(QStringLiteral("old.log"));
    // The entry is recorded while the file still has its old name. openRecent is then given the
    // old path, which no longer exists, and must come back with the renamed file and rewrite the
    // entry instead of adding a second one.
    RecentFiles::noteOpened(old);
    const QString renamed = path(QStringLiteral("renamed.log"));
    ASSERT_TRUE(QFile::rename(old, renamed));

    DocumentWindowController* controller = app().openRecent(old, true);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->logDocument()->path(), renamed);
    EXPECT_EQ(recentPaths(), QStringList{renamed}) << "the entry moved with the file";
    // Opening the entry under its new path must find the window that is already open, not make
    // another.
    EXPECT_EQ(app().openRecent(renamed, true), controller);

    const QString gone = log(QStringLiteral("gone.log"));
    RecentFiles::noteOpened(gone);
    QFile::remove(gone);
    RecordedAlerts alerts;
    EXPECT_EQ(app().openRecent(gone, true), nullptr);
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message,
              QStringLiteral("\u201cgone.log\u201d could not be opened"));
    EXPECT_EQ(alerts.requests[0].info,
              QStringLiteral("It may have been moved, renamed or deleted. It has been removed from "
                             "Open Recent."));
    EXPECT_EQ(recentPaths(), QStringList{renamed});

    // The path used next was not recorded and names no file, so the call fails as the previous one
    // did. With reportErrors false it must fail silently, which is why the alert count stays at
    // the one from gone.log.
    RecentFiles::noteOpened(renamed);
    const QString alsoGone = path(QStringLiteral("never.log"));
    EXPECT_EQ(app().openRecent(alsoGone, false), nullptr);
    EXPECT_EQ(alerts.requests.size(), 1u) << "no alert without reportErrors";
}

// A click on a row of the empty window opens that file and moves it to the front of the list; every
// other entry stays. The opening rebuilds the rows under the click.
TEST_F(AppControllerTest, AClickOnARecentRowOpensItsFileAndKeepsEveryOtherEntry) {
    const QString a = log(QStringLiteral("a.log"));
    const QString b = log(QStringLiteral("b.log"));
    const QString c = log(QStringLiteral("c.log"));
    // The files are noted in the order a, b, c and the newest comes first, so the rows read c, b,
    // a. Row 1 is b.log, and opening it moves b to the front and leaves c and a in their order:
    // "b.log c.log a.log".
    const struct {
        const char* name;
        std::size_t row;
        bool folderButton;
        const char* opened;
        const char* stored;
    } cases[] = {
        {"the first row", 0, false, "c.log", "c.log b.log a.log"},
        {"the second row", 1, false, "b.log", "b.log c.log a.log"},
        {"the third row", 2, false, "a.log", "a.log c.log b.log"},
        {"the third row's folder", 2, true, "a.log", "a.log c.log b.log"},
    };
    // The names of `paths`, in order.
    const auto names = [](const QStringList& paths) {
        QStringList result;
        for (const QString& file : paths) result << QFileInfo(file).fileName();
        // The names are joined into one std::string, so that a single comparison covers both
        // content and order and GoogleTest prints a failure readably.
        return result.join(u' ').toStdString();
    };
    OutsideTestHost outside;
    Preferences::setReopenLastSession(false);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The list is emptied and filled again for each case because the click in the previous
        // case reordered it.
        Preferences::setRecentFiles({});
        for (const QString& file : {a, b, c}) RecentFiles::noteOpened(file);
        // A launch with nothing to reopen shows the empty window.
        app().applicationDidFinishLaunching();
        ASSERT_TRUE(processEventsUntil([] { return !app().controllers().empty(); }));
        DocumentWindowController* untitled = app().controllers().front();
        ASSERT_NE(untitled->emptyStateView(), nullptr);
        const EmptyStateView& view = *untitled->emptyStateView();
        ASSERT_EQ(view.recentButtons().size(), 3u);
        QPushButton* row = testCase.folderButton ? view.recentFolderButtons()[testCase.row]
                                                 : view.recentButtons()[testCase.row];
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
        // Carries out the deferred deletions now, including rows replaced while their own click
        // was being handled. `row` may be dangling from the click on and must not be used again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(names(openPaths()), testCase.opened);
        EXPECT_EQ(names(recentPaths()), testCase.stored);
        closeEverything();
    }
}

// A name reads alike wherever the application shows it: a control character or a mark that turns
// the direction of text shows as its escape, so that no name reads as another
// ("report\u202Egol.txt" would read "reporttxt.log").
TEST_F(AppControllerTest, ANameReadsTheSameInTheTitleOpenRecentTheEmptyWindowAndAnAlert) {
    const struct {
        const char* name;
        QString file;
        QString shown;
    } cases[] = {
        {"a right-to-left override", QStringLiteral("report\u202Egol.txt"),
         QStringLiteral("report\\u202egol.txt")},
        {"isolates", QStringLiteral("a\u2066b\u2067.log"), QStringLiteral("a\\u2066b\\u2067.log")},
        {"more isolates", QStringLiteral("c\u2068d\u2069.log"),
         QStringLiteral("c\\u2068d\\u2069.log")},
        {"embeddings and their pop", QStringLiteral("\u202Aa\u202Bb\u202C.log"),
         QStringLiteral("\\u202aa\\u202bb\\u202c.log")},
        {"marks", QStringLiteral("\u200Ea\u200Fb\u061C.log"),
         QStringLiteral("\\u200ea\\u200fb\\u061c.log")},
        {"an escape", QStringLiteral("esc\x1b[31m.log"), QStringLiteral("esc\\x1b[31m.log")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = log(c.file);
        DocumentWindowController* window = app().openDocument(file);
        ASSERT_NE(window, nullptr);
        // A widget has no window handle until its native window exists, hence the check before
        // use. The title is read from the QWindow because that is what the platform is given,
        // after whatever handling the widget's own title goes through.
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(window->windowHandle()->title().toStdString(), c.shown.toStdString());

        QMenu menu;
        // The file just opened is the newest entry, so index 0 is the one to check. The text
        // carries the bare name and the tool tip the whole path, and both must be escaped.
        app().recentFilesMenu()->populate(&menu);
        ASSERT_FALSE(menu.actions().isEmpty());
        EXPECT_EQ(shownTitle(menu.actions()[0]->text()).toStdString(), c.shown.toStdString());
        EXPECT_EQ(shownAsRichOrPlain(menu.actions()[0]->toolTip()).toStdString(),
                  path(c.shown).toStdString());

        // A view built on its own fills its rows from the stored recent files, so the empty
        // window's list can be checked while a document window is open.
        EmptyStateView view;
        ASSERT_FALSE(view.recentButtons().empty());
        EXPECT_EQ(shownTitle(view.recentButtons()[0]->text()).toStdString(), c.shown.toStdString());
        EXPECT_EQ(shownAsRichOrPlain(view.recentButtons()[0]->toolTip()).toStdString(),
                  path(c.shown).toStdString());

        closeEverything();
        // With the window closed and the file deleted, openRecent has nothing to show and must
        // raise its alert. That brings the name out in the last of the four places.
        ASSERT_TRUE(QFile::remove(file));
        RecordedAlerts alerts;
        EXPECT_EQ(app().openRecent(file, true), nullptr);
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(
            alerts.requests[0].message.toStdString(),
            (u'\u201c' + c.shown + QStringLiteral("\u201d could not be opened")).toStdString());
    }
}

// Two names that differ only in bytes that are not UTF-8 read apart wherever the application
// shows them, each such byte as its own escape, as the server echoes it: with a replacement
// character for each, a\xfe.log and a\xff.log open side by side would read alike.
TEST_F(AppControllerTest, NamesThatDifferInBytesThatAreNotUtf8ReadApartEverywhere) {
    const QByteArray folder = FilePath::toBytes(dir_.path());
    const QByteArray files[] = {folder + "/a\xfe.log", folder + "/a\xff.log"};
    const std::string shown[] = {"a\\xfe.log", "a\\xff.log"};
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeFiles = qScopeGuard([&] {
        // The guard is declared after `files` and so runs before that array is destroyed. It also
        // runs when an ASSERT leaves the test early. Files that the test has already removed make
        // unlink fail, and the result is ignored.
        for (const QByteArray& file : files) ::unlink(file.constData());
    });
    for (const QByteArray& file : files) {
        ASSERT_TRUE(writeFileNamedByBytes(file, "a ERROR one\n"));
    }
    std::vector<DocumentWindowController*> windows;
    for (const QByteArray& file : files) {
        windows.push_back(app().openDocument(FilePath::fromBytes(file)));
        ASSERT_NE(windows.back(), nullptr);
        ASSERT_NE(windows.back()->windowHandle(), nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(windows[i]->windowHandle()->title().toStdString(), shown[i]);
    }

    // The results pane heads each file's matches with its name.
    DocumentWindowController& searching = *windows[1];
    // The search starts in the second window but covers all open files. Each file holds one line
    // with ERROR, so two headings are expected, each with "1 match".
    searching.showFindBarAllFiles();
    searching.findField()->setText(QStringLiteral("ERROR"));
    searching.findFieldChanged(true);
    ASSERT_TRUE(processEventsUntil([&] { return !searching.multiSearch().isRunning(); }));
    // Headings and matches are gathered in one set, so the check depends neither on the order in
    // which the files finish nor on where their rows stand.
    std::set<std::string> rows;
    const SearchResultsModel& results = *searching.resultsView()->model();
    for (int row = 0; row < results.rowCount(); ++row) {
        rows.insert(results.data(results.index(row, 0)).toString().toStdString());
    }
    for (const std::string& name : shown) {
        EXPECT_TRUE(rows.count(name + " \u2014 1 match")) << name;
    }

    // Open Recent and the empty window list the newest first.
    QMenu menu;
    app().recentFilesMenu()->populate(&menu);
    ASSERT_GE(menu.actions().size(), 2);
    EmptyStateView view;
    ASSERT_GE(view.recentButtons().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The file with 0xfe was opened first and the one with 0xff second, so the newest-first
        // lists hold them the other way round. Index `1 - i` turns that back: entry 1 belongs to
        // shown[0] and entry 0 to shown[1].
        EXPECT_EQ(shownTitle(menu.actions()[1 - i]->text()).toStdString(), shown[i]);
        EXPECT_EQ(shownTitle(view.recentButtons()[1 - i]->text()).toStdString(), shown[i]);
    }

    const DiffWindowController* diff =
        app().openDiff(FilePath::fromBytes(files[0]), FilePath::fromBytes(files[1]));
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->windowTitle().toStdString(), shown[0] + " \u2194 " + shown[1]);

    closeEverything();
    for (int i = 0; i < 2; ++i) {
        // Each file is removed just before its entry is opened, so the alert has to name the right
        // one of two entries that differ in a single byte.
        ASSERT_EQ(::unlink(files[i].constData()), 0);
        RecordedAlerts alerts;
        EXPECT_EQ(app().openRecent(FilePath::fromBytes(files[i]), true), nullptr);
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(alerts.requests[0].message.toStdString(),
                  "\u201c" + shown[i] + "\u201d could not be opened");
    }
}

TEST_F(AppControllerTest, ComparesTwoChosenFilesAndForgetsTheWindowWhenItCloses) {
    const QString left = log(QStringLiteral("left.log"));
    const QString right = log(QStringLiteral("right.log"), "a INFO one\nc WARN three\n");
    QStringList messages;
    QStringList answers{left, right};
    const auto previous = Feedback::setFileDialog([&](const FileDialogRequest& request) {
        messages.append(request.message);
        return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
    });
    app().compareFilesAction();
    // The previous dialog is put back because the lambda refers to local variables of this test
    // and must not be called after they are gone.
    Feedback::setFileDialog(previous);

    EXPECT_EQ(messages, (QStringList{QStringLiteral("Choose LEFT file"),
                                     QStringLiteral("Choose RIGHT file")}));
    ASSERT_EQ(app().diffControllers().size(), 1u);
    DiffWindowController* diff = app().diffControllers().front();
    EXPECT_TRUE(diff->isVisible());
    diff->close();
    // The application drops the window from its list when it closes, not when the object is
    // destroyed. The deferred deletion is carried out after the check, and `diff` must not be used
    // from there on.
    EXPECT_TRUE(app().diffControllers().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(AppControllerTest, ACompareThatCannotStartSaysWhyAndACancelDoesNothing) {
    RecordedAlerts alerts;
    EXPECT_EQ(app().openDiff(path(QStringLiteral("none.log")), log(QStringLiteral("a.log"))),
              nullptr);
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, QStringLiteral("Could not compare these files"));
    EXPECT_EQ(alerts.requests[0].info, DiffWindowController::Refusal::unreadable().message());

    int asked = 0;
    // An empty list stands for a cancelled dialog. The counter shows that the right file is not
    // asked for after the left one was cancelled, and the empty list of compare windows shows that
    // none was started.
    const auto previous = Feedback::setFileDialog([&](const FileDialogRequest&) {
        ++asked;
        return QStringList();
    });
    app().compareFilesAction();
    Feedback::setFileDialog(previous);
    EXPECT_EQ(asked, 1) << "a cancelled left file ends the action";
    EXPECT_TRUE(app().diffControllers().empty());
}

TEST_F(AppControllerTest, OpensEachFileChosenInTheOpenDialog) {
    const QStringList chosen{log(QStringLiteral("a.log")), log(QStringLiteral("b.log"))};
    FileDialogRequest asked;
    const auto previous = Feedback::setFileDialog([&](const FileDialogRequest& request) {
        asked = request;
        return chosen;
    });
    app().openDocumentAction();
    Feedback::setFileDialog(previous);
    EXPECT_EQ(asked.kind, FileDialogRequest::Kind::OpenFiles);
    EXPECT_EQ(asked.message, QStringLiteral("Choose one or more log files"));
    EXPECT_EQ(openPaths(), chosen);
}

TEST_F(AppControllerTest, FileDialogsStartInTheLogsFolderThenWhereAFileWasLastChosen) {
    // The last folder outlives a single test, so one left behind by an earlier test would answer
    // the first question below.
    Feedback::forgetLastFolderForTest();
    const QString a = log(QStringLiteral("a.log"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("other")));
    const QString b = log(QStringLiteral("other/b.log"));
    std::vector<FileDialogRequest> asked;
    QStringList answer;
    const Feedback::FileDialogAction previous =
        Feedback::setFileDialog([&](const FileDialogRequest& request) {
            asked.push_back(request);
            return answer;
        });
    // Clears the record, runs one action and returns the folder its first dialog asked for. While
    // `answer` is empty each dialog counts as cancelled, so asking does not itself change the
    // remembered folder. Without any dialog the result is a text that matches no expected folder.
    const auto startedIn = [&](const std::function<void()>& ask) {
        asked.clear();
        ask();
        EXPECT_FALSE(asked.empty());
        return asked.empty() ? QStringLiteral("(no dialog)") : asked.front().directory;
    };

    EXPECT_EQ(startedIn([] { app().openDocumentAction(); }), QString()) << "nothing to go by";
    DocumentWindowController* first = app().openDocument(a);
    ASSERT_TRUE(first && activate(first));
    EXPECT_EQ(startedIn([] { app().openDocumentAction(); }), dir_.path()) << "the log's folder";
    EXPECT_EQ(startedIn([&] { first->exportFiltered(); }), dir_.path());

    // The answer is set for a single call and emptied again, so b.log is the one file chosen in a
    // dialog throughout the test.
    answer = {b};
    app().openDocumentAction();
    answer = {};
    ASSERT_EQ(openPaths(), (QStringList{a, b}));
    // The first window is made active again because its own log lies in the test folder, not in
    // `other`. The answer `other` can then come from the remembered choice alone, which shows that
    // the choice ranks above the active log's folder.
    ASSERT_TRUE(activate(first));
    const QString other = path(QStringLiteral("other"));
    EXPECT_EQ(startedIn([&] { first->exportFiltered(); }), other) << "where b.log was chosen";
    EXPECT_EQ(startedIn([] { app().compareFilesAction(); }), other);
    EXPECT_EQ(startedIn([] { app().openDocumentAction(); }), other);
    Feedback::setFileDialog(previous);
}

// A later launch's file closes the untitled window. A file dialog that runs on that window goes
// with it, and the application goes on with the file open; one that runs on the pod-log sheet
// stays with the sheet, which moves to the file's window.
TEST_F(AppControllerTest, AFileHandedOverWhileAFileDialogRunsOnTheUntitledWindowOpens) {
    const QString handedOver = log(QStringLiteral("handed.log"));
    const struct {
        const char* name;
        std::function<void()> ask;
        bool dialogStays;
    } cases[] = {
        {"Open", [] { app().openDocumentAction(); }, false},
        {"Compare Files", [] { app().compareFilesAction(); }, false},
        {"a kubeconfig on the pod-log sheet",
         [] {
             app().openPodLogsAction();
             app().k8sDialog()->chooseKubeconfig();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutsideTestHost outside;
        Feedback::setFileDialog({});  // the real dialog, modal
        // The QPointer turns null when the window is destroyed. Both the timer below and the final
        // check rely on this to learn that the window has gone.
        QPointer<DocumentWindowController> untitled = app().openUntitled();
        ASSERT_TRUE(untitled && activate(untitled));
        bool dialogRan = false;
        // Queued before the action because `c.ask()` blocks in the dialog's own event loop. The
        // step runs inside that loop, first notes that a modal dialog is up and then hands over
        // the file.
        QTimer::singleShot(0, [&] {
            dialogRan = QApplication::activeModalWidget() != nullptr;
            app().laterLaunch({handedOver});
        });
        // A dialog still there once its window went is cancelled, so that the test ends.
        bool dialogStayed = false;
        QTimer leftOver;
        QObject::connect(&leftOver, &QTimer::timeout, [&] {
            // As long as the untitled window exists, the tick does nothing. Once it is gone, a
            // modal widget that is still there has outlived it; this is recorded, and closing the
            // widget lets `c.ask()` return.
            if (untitled) return;
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogStayed = true;
                modal->close();
            }
        });
        leftOver.start(50);
        c.ask();
        leftOver.stop();
        EXPECT_TRUE(dialogRan);
        EXPECT_FALSE(untitled) << "the untitled window is still there";
        EXPECT_EQ(dialogStayed, c.dialogStays);
        EXPECT_EQ(openPaths(), QStringList{handedOver});
        // Matters for Compare Files: an action whose dialog went away in the middle of the
        // question must end there, without opening a compare window.
        EXPECT_TRUE(app().diffControllers().empty());
        closeEverything();
    }
}

// An alert or a sheet on the untitled window is not lost with it: the window that takes its
// place takes them too.
TEST_F(AppControllerTest, TheWindowThatReplacesTheUntitledOneTakesItsAlertsAndSheets) {
    OutsideTestHost outside;
    Feedback::setAlert({});  // the real alert, window-modal
    DocumentWindowController* untitled = app().openUntitled();
    ASSERT_TRUE(untitled && activate(untitled));
    app().openDocument(path(QStringLiteral("missing.log")));
    // The alert is found as a child of the untitled window, which is the ownership that would
    // destroy it with that window. It is window-modal and does not block, so the test runs on
    // while it is shown.
    const QPointer<QMessageBox> alert = untitled->findChild<QMessageBox*>();
    ASSERT_TRUE(alert && alert->isVisible());
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    const QPointer<QDialog> sheet = app().k8sDialog()->sheet();

    DocumentWindowController* opened = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(opened, nullptr);
    // Carries out the pending deletions, so that the untitled window takes with it whatever it
    // still owns. A dialog that had not been moved would be destroyed here, and its QPointer would
    // be null in the loop below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openPaths(), QStringList{opened->logDocument()->path()});
    for (const QDialog* dialog :
         {static_cast<const QDialog*>(sheet), static_cast<const QDialog*>(alert)}) {
        ASSERT_NE(dialog, nullptr) << "gone with the untitled window";
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->parentWidget(), opened);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    }
    EXPECT_EQ(alert->text(), QStringLiteral("Could not open file"));
    alert->close();
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
    app().k8sDialog()->cancel();
    closeEverything();
}

TEST_F(AppControllerTest, PodLogsNeedAWindowAndOpenAStreamWindowOnConnect) {
    // The dialog object may outlive the test that made it, so the check compares with what was
    // there before instead of expecting null.
    const K8sConnectDialog* earlier = app().k8sDialog();  // an earlier test's
    app().openPodLogsAction();
    EXPECT_EQ(app().k8sDialog(), earlier) << "no window to put the sheet on";

    ombrix::test::FakeKubectl kubectl;
    // The script answers the subcommands it has a branch for. After its first line, `logs` becomes
    // a sleeping process through exec, so the stream stays open as that of a running pod would.
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
  logs) echo 'INFO started'; exec sleep 30 ;;
esac)");
    DocumentWindowController* host = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(host, nullptr);
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    ASSERT_NE(app().k8sDialog()->sheet(), nullptr);
    EXPECT_EQ(app().k8sDialog()->sheet()->parentWidget(), host);

    K8sTarget target;
    target.namespaceName = QStringLiteral("default");
    target.resourceName = QStringLiteral("web-1");
    app().k8sDialog()->onConnect(target);
    // The stream opens a window of its own beside the host, and new windows are added at the back
    // of the list.
    ASSERT_EQ(app().controllers().size(), 2u);
    DocumentWindowController* stream = app().controllers().back();
    EXPECT_TRUE(stream->logDocument()->isK8s());
    EXPECT_TRUE(stream->isVisible());
    EXPECT_EQ(Preferences::lastSessionPaths(), QStringList{host->logDocument()->path()})
        << "a stream is written into the session only by the next open or close";
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
    closeEverything();
}

// A stream's names read in its window's title, and in the alert of a stream that cannot start, as
// the sheet shows them: a control character or a mark that turns the direction of text escaped.
TEST_F(AppControllerTest, AStreamsNamesReadEscapedInItsTitleAndItsAlert) {
    ombrix::test::FakeKubectl kubectl;
    kubectl.install(R"(case "$1" in
  logs) echo 'INFO started'; exec sleep 30 ;;
esac)");
    ASSERT_NE(app().openDocument(log(QStringLiteral("a.log"))), nullptr);
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    K8sTarget target;
    target.namespaceName = QStringLiteral("prod\u202E");
    target.resourceName = QStringLiteral("esc\x1b[31mred-2");
    // The literal is split because a hex escape takes in as many hex digits as follow. Written in
    // one piece, \x01 would go on with the c and the a of "car". Escapes are converted before
    // adjacent literals are joined, so the split ends the escape.
    target.container = QStringLiteral(
        "side\x01"
        "car");
    app().k8sDialog()->onConnect(target);
    ASSERT_EQ(app().controllers().size(), 2u);
    QWindow* stream = app().controllers().back()->windowHandle();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->title().toStdString(), "esc\\x1b[31mred-2 \u00b7 side\\x01car (prod\\u202e)");

    // kubectl would take a name beginning with "-" for an option, so none starts a stream.
    target.resourceName = QStringLiteral("-esc\x1b[31m");
    RecordedAlerts alerts;
    app().k8sDialog()->onConnect(target);
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, QStringLiteral("Could not connect"));
    EXPECT_EQ(alerts.requests[0].info.toStdString(),
              "kubectl could not stream logs for -esc\\x1b[31m in prod\\u202e. Check the "
              "resource is running and your context is valid.");
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
    closeEverything();
}

// A pod stream has no file size: the status line does not show its line count a second time as
// a number of bytes.
TEST_F(AppControllerTest, APodStreamStatusLineCountsLinesOnly) {
    ombrix::test::FakeKubectl kubectl;
    // The script writes 61 lines and then holds the stream open, so the count settles at 61 while
    // the stream is still live.
    kubectl.install(R"(case "$1" in
  logs) i=0; while [ $i -lt 61 ]; do echo "INFO line $i"; i=$((i + 1)); done; exec sleep 30 ;;
esac)");
    ASSERT_NE(app().openDocument(log(QStringLiteral("a.log"))), nullptr);
    K8sTarget target;
    target.namespaceName = QStringLiteral("default");
    target.resourceName = QStringLiteral("web-1");
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    app().k8sDialog()->onConnect(target);
    ASSERT_EQ(app().controllers().size(), 2u);
    QLabel* status = app().controllers().back()->statusLabel();
    // The wait looks for the beginning of the text, letting smaller counts pass by as lines
    // arrive. The exact comparison afterwards then fails on anything that follows the count, such
    // as a size in bytes.
    ASSERT_TRUE(processEventsUntil([&] { return status->text().startsWith("61 lines"); }))
        << status->text().toStdString();
    EXPECT_EQ(status->text(), QStringLiteral("61 lines"));
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
    closeEverything();
}

// What the application does when it ends (runOmbrix, after its event loop): no kubectl it started
// is left running, neither a stream's nor a listing's.
TEST_F(AppControllerTest, NoKubectlOutlivesTheApplication) {
    ombrix::test::FakeKubectl kubectl;
    // `$$` is the process id of the shell, and exec keeps that id for the sleep that replaces it.
    // The id in the file therefore names the process that must end. It would sleep for 600
    // seconds, far beyond the waits below, so it cannot seem to be stopped by running out.
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
  logs) echo $$ > "$d/stream"; echo 'INFO started'; exec sleep 600 ;;
  get) echo $$ > "$d/listing"; exec sleep 600 ;;
esac)");
    ASSERT_NE(app().openDocument(log(QStringLiteral("a.log"))), nullptr);
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    K8sTarget target;
    target.namespaceName = QStringLiteral("default");
    target.resourceName = QStringLiteral("web-1");
    app().k8sDialog()->onConnect(target);
    std::vector<std::string> processes;
    // The stream comes from connecting and the listing from opening the sheet. Both must be seen
    // running first, since the check after the release would also pass for a process that had not
    // started.
    for (const char* name : {"stream", "listing"}) {
        ASSERT_TRUE(ombrix::test::waitFor([&] { return !kubectl.read(name).empty(); })) << name;
        processes.push_back(kubectl.read(name));
        EXPECT_TRUE(ombrix::test::processRunning(processes.back())) << name;
    }

    app().releaseWindowsForExit();
    // Well before a listing would end on its own time limit.
    for (const std::string& process : processes) {
        EXPECT_TRUE(ombrix::test::waitFor([&] { return !ombrix::test::processRunning(process); },
                                          std::chrono::seconds(20)))
            << process;
    }
}

// Quitting with several stream windows whose kubectl ignores SIGTERM: the GUI thread waits for
// none of them (each would take its grace period, one after another), and each kubectl still ends.
TEST_F(AppControllerTest, QuittingWithStreamWindowsWaitsForNoKubectl) {
    ombrix::test::FakeKubectl kubectl;
    // An ignored signal stays ignored across exec, so the sleeping process does not react to
    // SIGTERM either. The id is written to a temporary name and then moved into place, so a reader
    // finds the whole file or none. `$2` is the pod's name, which keeps the three streams apart.
    kubectl.install(R"(case "$1" in
  logs) trap '' TERM; echo $$ > "$d/$2.tmp"; mv "$d/$2.tmp" "$d/$2"; echo 'INFO started'
        exec sleep 600 ;;
esac)");
    ASSERT_NE(app().openDocument(log(QStringLiteral("a.log"))), nullptr);
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    std::vector<std::string> processes;
    for (const char* pod : {"web-1", "web-2", "web-3"}) {
        K8sTarget target;
        target.namespaceName = QStringLiteral("default");
        target.resourceName = QString::fromLatin1(pod);
        app().k8sDialog()->onConnect(target);
        ASSERT_TRUE(ombrix::test::waitFor([&] { return !kubectl.read(pod).empty(); })) << pod;
        processes.push_back(kubectl.read(pod));
    }
    // One file window and three stream windows.
    ASSERT_EQ(app().controllers().size(), 4u);
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));

    ASSERT_TRUE(app().applicationShouldTerminate());
    closeEverything();
    // The first loop is the proof that closing did not wait: the processes are still alive when it
    // returns. The second then gives them time to end. Processing events or sleeping between the
    // closing and this loop would weaken the first check.
    for (const std::string& process : processes) {
        EXPECT_TRUE(ombrix::test::processRunning(process))
            << process << ": the quit waited for it to end";
    }
    for (const std::string& process : processes) {
        EXPECT_TRUE(ombrix::test::waitFor([&] { return !ombrix::test::processRunning(process); }))
            << process;
    }
}

TEST_F(AppControllerTest, KeyControllerIsTheActiveDocumentWindowElseTheNewest) {
    EXPECT_EQ(app().keyController(), nullptr);
    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_TRUE(activate(a));
    EXPECT_EQ(app().keyController(), a);
    // A plain widget becomes active, so no document window is. The answer is then b, the newest,
    // and not a, which was the last document window to be active.
    QWidget other;
    ASSERT_TRUE(activate(&other));
    EXPECT_EQ(app().keyController(), b);

    // The lookup works from the document back to its window, and a null document yields null.
    EXPECT_EQ(app().controller(b->logDocument().get()), b);
    EXPECT_EQ(app().controller(nullptr), nullptr);
}

TEST_F(AppControllerTest, AlertsSitOnTheActiveWindowElseTheNewestDocumentWindow) {
    RecordedAlerts alerts;
    app().presentError(QStringLiteral("message"));
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].window, nullptr) << "no window: a modal alert";

    DocumentWindowController* a = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* b = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_TRUE(activate(a));
    app().presentError(QStringLiteral("message"), QStringLiteral("info"));
    EXPECT_EQ(alerts.requests.back().window, a);
    EXPECT_EQ(alerts.requests.back().info, QStringLiteral("info"));

    // Deactivation may take effect only after events have been handled, so the test waits until Qt
    // reports no active window. Otherwise the alert could still find the window a, and the
    // fallback to the newest would go untested.
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activeWindow() == nullptr; }));
    app().presentError(QStringLiteral("message"));
    EXPECT_EQ(alerts.requests.back().window, b);
}
