// DocumentWindowController: the toolbar, Go to Line, Reveal in File Manager and the export of the
// filtered view.

#include "app/document/filtered_view_export.h"
#include "app/document/go_to_line_sheet.h"
#include "app/document/level_filter_view.h"
#include "app/support/file_path.h"
#include "app/support/k8s_target.h"
#include "app/support/search_field.h"
#include "engine/fake_kubectl.h"
#include "tests/app/document_window_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <sys/stat.h>

namespace {

class DocumentWindowToolbar : public DocumentWindowTest {
  protected:
    // Exports the window's view to `destination` as if it had been chosen in the save dialog,
    // and waits for the export to finish.
    static void exportTo(DocumentWindowController& window, const QString& destination) {
        // setFileDialog returns the action it replaces, which is put back below so that later
        // exports do not get this destination. The lambda holds its own copy of the path.
        const Feedback::FileDialogAction previous =
            Feedback::setFileDialog([destination](const FileDialogRequest& request) {
                EXPECT_EQ(request.kind, FileDialogRequest::Kind::SaveFile);
                return QStringList{destination};
            });
        window.exportFiltered();
        Feedback::setFileDialog(previous);
        // The export goes on after exportFiltered returns, so events are processed until it ends.
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(processEventsUntil([&] { return !window.exportInProgress(); }));
    }

    static QByteArray contents(const QString& file) {
        QFile in(file);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. A file that
        // cannot be opened is reported and then reads as empty.
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << qPrintable(file);
        return in.readAll();
    }

    QStringList partFiles() const {
        // The names looked for begin with a dot, which makes them hidden files on Unix; without
        // QDir::Hidden the list would be empty even if some were left behind.
        return QDir(dir_.path())
            .entryList({QStringLiteral(".*.part-*")}, QDir::Hidden | QDir::Files);
    }
};

QByteArray levels() {
    // Two ERROR lines, one INFO line and one without a level, 42 bytes in all. Tests rely on the
    // order: hiding a level changes which file line each row shows.
    return "ERROR one\nINFO two\nERROR three\nplain four\n";
}

// The name the save dialog suggests when `window` exports its filtered view (the dialog is
// cancelled).
QString suggestedExportName(DocumentWindowController& window) {
    QString suggested;
    const Feedback::FileDialogAction previous =
        Feedback::setFileDialog([&](const FileDialogRequest& request) {
            // The name is recorded, and the empty list returned next counts as a cancelled dialog.
            // No export starts, so there is nothing to wait for; the name stays empty if the
            // dialog is never asked for.
            suggested = request.fileName;
            return QStringList();
        });
    window.exportFiltered();
    Feedback::setFileDialog(previous);
    return suggested;
}

}  // namespace

TEST_F(DocumentWindowToolbar, ShowsTheDefaultItemsInOrder) {
    Preferences::setFollowOnOpen(true);
    DocumentWindowController& window = openWindow(levels());
    QStringList items;
    for (QAction* action : window.toolbar()->actions()) {
        QWidget* widget = window.toolbar()->widgetForAction(action);
        // An action without a widget and a widget without an object name both yield an empty
        // string, which is the unnamed entry expected between "follow" and "filter".
        items << (widget ? widget->objectName() : QString());
    }
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("live"), QStringLiteral("now"), QStringLiteral("follow"),
                           QString(), QStringLiteral("filter"), QStringLiteral("search")}));
    EXPECT_TRUE(window.followButton()->isChecked()) << "follows from the setting";
    EXPECT_EQ(window.filterToolbarButton()->toolTip(),
              QStringLiteral("Filter lines by the text they contain"));

    window.toolbar()->findChild<QToolButton*>(QStringLiteral("search"))->click();
    EXPECT_TRUE(window.findBarVisible());
    // The same button opens and closes the filter bar, so it is clicked twice.
    window.filterToolbarButton()->click();
    EXPECT_TRUE(window.filterBarVisible());
    window.filterToolbarButton()->click();
    EXPECT_FALSE(window.filterBarVisible());
}

TEST_F(DocumentWindowToolbar, GoToLineLandsOnTheLastShownLineAtOrBeforeTheNumber) {
    DocumentWindowController& window = openWindow(levels());
    window.levelControl()->setEnabled(0, false);  // hides the ERROR lines 1 and 3
    settleFilter(window);
    const struct {
        std::uint64_t number;
        std::int64_t row;
    } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {99, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        window.goToLineNumber(c.number);
        ASSERT_TRUE(window.logView()->selectionAnchor());
        EXPECT_EQ(window.logView()->selectionAnchor()->line, c.row);
    }
}

TEST_F(DocumentWindowToolbar, GoToLineSheetGoesOnlyForAPositiveNumber) {
    DocumentWindowController& window = openWindow(levels());
    // Zero, trailing letters, a leading space, a minus sign and empty text are all rejected, and
    // so is a number of twenty nines, which does not fit in 64 bits.
    for (const char* text : {"0", "12a", " 3", "-1", "", "99999999999999999999"}) {
        EXPECT_FALSE(GoToLineSheet::parseLineNumber(QString::fromLatin1(text))) << text;
    }
    // A leading plus sign is accepted, unlike the leading space above.
    EXPECT_EQ(GoToLineSheet::parseLineNumber(QStringLiteral("+3")), 3u);

    window.goToLine();
    GoToLineSheet* sheet = window.goToLineSheet();
    ASSERT_TRUE(sheet);
    sheet->field()->setText(QStringLiteral("3"));
    sheet->goButton()->click();
    ASSERT_TRUE(window.logView()->selectionAnchor());
    EXPECT_EQ(window.logView()->selectionAnchor()->line, 2);
}

TEST_F(DocumentWindowToolbar, GoToLineOnAnEmptyViewBeeps) {
    // The recorder is in place before the window is opened, so the count of 1 also shows that
    // opening an empty log does not beep.
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow(QByteArray());
    window.goToLineNumber(1);
    EXPECT_EQ(beeps.count, 1);
}

TEST_F(DocumentWindowToolbar, RevealInFileManagerShowsTheDocumentsFile) {
    DocumentWindowController& window = openWindow(levels());
    QStringList revealed;
    // Replaces the action that would open the real file manager with one that only notes the path;
    // the previous action is restored before the results are checked.
    const Feedback::RevealAction previous =
        Feedback::setRevealInFileManager([&](const QString& file) { revealed << file; });
    EXPECT_TRUE(window.validateCommand(Command::revealInFinder));
    window.performCommand(Command::revealInFinder);
    Feedback::setRevealInFileManager(previous);
    EXPECT_EQ(revealed, QStringList{window.logDocument()->path()});
}

TEST_F(DocumentWindowToolbar, ExportWritesTheShownRowsAndReportsThem) {
    RecordedAlerts alerts(1);  // "Show in File Manager"
    QStringList revealed;
    const Feedback::RevealAction previous =
        Feedback::setRevealInFileManager([&](const QString& file) { revealed << file; });
    DocumentWindowController& window = openWindow(levels());
    // Index 2 of the level control is INFO. The line without a level is not affected by it and is
    // still exported.
    window.levelControl()->setEnabled(2, false);  // hides INFO two
    settleFilter(window);
    const QString out = path(QStringLiteral("out.log"));
    exportTo(window, out);
    // The alert's answer must have reached the reveal action before this point, that is, while
    // exportTo was waiting; a later call would go to the restored action and not be recorded.
    Feedback::setRevealInFileManager(previous);

    EXPECT_EQ(contents(out), QByteArray("ERROR one\nERROR three\nplain four\n"));
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, QStringLiteral("Export finished"));
    EXPECT_TRUE(
        alerts.requests[0].info.startsWith(QStringLiteral("3 lines written to out.log \u00b7 ")))
        << qPrintable(alerts.requests[0].info);
    EXPECT_EQ(alerts.requests[0].buttons.size(), 2);
    EXPECT_EQ(revealed, QStringList{out});
    // Neither a temporary part file nor the "exporting" note in the status text may outlast the
    // export.
    EXPECT_TRUE(partFiles().isEmpty());
    EXPECT_FALSE(window.statusLabel()->text().contains(QStringLiteral("exporting")));
}

// The report names the file as names are shown, with its size, and a count of one in the
// singular.
TEST_F(DocumentWindowToolbar, TheExportsReportNamesTheFileAndCountsInTheSingularForOne) {
    // Sizes count the line feeds: "ERROR one" is 10 bytes with its line feed and "INFO two" 9, so
    // both together give 19. A lone line feed is one empty line of 1 byte. The byte 0xFE, which is
    // not valid UTF-8, appears in the report as the text \xfe.
    const struct {
        const char* name;
        QByteArray bytes;
        bool infoShown;
        QByteArray destination;
        std::string report;
    } cases[] = {
        {"one line", "ERROR one\nINFO two\n", false, "out1.log",
         "1 line written to out1.log \u00b7 10 bytes."},
        {"two lines", "ERROR one\nINFO two\n", true, "out2.log",
         "2 lines written to out2.log \u00b7 19 bytes."},
        {"one byte", "\n", true, "one-byte.log", "1 line written to one-byte.log \u00b7 1 byte."},
        {"a name that is not UTF-8", "ERROR one\n", true, "out-\xfe.log",
         "1 line written to out-\\xfe.log \u00b7 10 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that exactly one alert is expected every time.
        RecordedAlerts alerts;
        DocumentWindowController& window = openWindow(c.bytes, QString::fromLatin1(c.name));
        if (!c.infoShown) {
            window.levelControl()->setEnabled(2, false);
            settleFilter(window);
        }
        // The path is put together as bytes, because 0xFE would not survive being decoded as
        // UTF-8; FilePath::fromBytes then makes a QString that still leads to that file.
        const QByteArray out = QFile::encodeName(dir_.path()) + '/' + c.destination;
        exportTo(window, FilePath::fromBytes(out));
        struct stat written {};
        // Asks the system for the exact byte name, which shows that the file was written under its
        // real name and not under the escaped one from the report.
        EXPECT_EQ(::stat(out.constData(), &written), 0);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        ::unlink(out.constData());
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(alerts.requests[0].info.toStdString(), c.report);
    }

    // So does the report of a failure.
    RecordedAlerts alerts;
    DocumentWindowController& window = openWindow(QByteArray("ERROR one\n"));
    // The folder in this path was never created, so the export fails. The message shows the path
    // with the same escaping as a success report.
    exportTo(window, FilePath::fromBytes(QFile::encodeName(dir_.path()) + "/gone-\xfe/out.log"));
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, QStringLiteral("The export could not be written."));
    EXPECT_TRUE(alerts.requests[0].info.contains(QStringLiteral("/gone-\\xfe/out.log: ")))
        << qPrintable(alerts.requests[0].info);
}

// The save dialog suggests a name the file system will take as the log's own name followed by
// ".filtered.log", whatever bytes that name holds, not the escaped form the title shows.
TEST_F(DocumentWindowToolbar, TheSuggestedExportNameKeepsTheLogsRealName) {
    // The first name holds a backslash followed by the letter n, the second a real line feed. The
    // others hold a byte that is not valid UTF-8, a tab and an escape character. A suggestion
    // built from the title would change them.
    const QByteArray names[] = {"back\\nslash.log", "two\nlines.log", "bad\xff.log",
                                "tab\tand\x1b.log"};
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray file = QFile::encodeName(dir_.path()) + '/' + name;
        ASSERT_TRUE(writeFileNamedByBytes(file, "INFO one\n"));
        const std::shared_ptr<LogDocument> doc = LogDocument::open(FilePath::fromBytes(file));
        ASSERT_TRUE(doc);
        DocumentWindowController& window = openWindow(doc);
        const QString suggested = suggestedExportName(window);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        ::unlink(file.constData());
        // Both sides are compared as bytes: toBytes turns the suggested QString back into the file
        // system name, so a lost or replaced byte would show up.
        EXPECT_EQ(FilePath::toBytes(suggested).toStdString(),
                  (name + ".filtered.log").toStdString());
    }
}

// A pod stream's export is suggested under its names as kubectl gave them, though its title
// shows them escaped.
TEST_F(DocumentWindowToolbar, TheSuggestedExportNameOfAPodStreamKeepsItsRealNames) {
    ombrix::test::FakeKubectl kubectl;
    // The script prints one line and then sleeps, so the stream stays open while the window is
    // built and asked for a name.
    kubectl.install("echo started; exec sleep 30");
    K8sTarget target;
    // U+202E and U+2067 change the direction of text, and the resource name holds a terminal
    // colour sequence. All are characters a title must escape, yet the suggested name has to
    // contain them unchanged.
    target.namespaceName = QStringLiteral("prod\u202E");
    target.resourceName = QStringLiteral("esc\x1b[31mred-2");
    target.container = QStringLiteral("side\u2067car");
    const std::shared_ptr<LogDocument> doc = LogDocument::open(target);
    ASSERT_TRUE(doc);
    DocumentWindowController& window = openWindow(doc);
    // The name is put together as resource, middle dot, container, then the namespace in brackets,
    // followed by the same ".filtered.log" ending that files get.
    EXPECT_EQ(suggestedExportName(window).toStdString(),
              "esc\x1b[31mred-2 \u00b7 side\u2067car (prod\u202E).filtered.log");
}

TEST_F(DocumentWindowToolbar, ExportOfAnEmptyViewWritesAnEmptyFile) {
    RecordedAlerts alerts;
    DocumentWindowController& window = openWindow(levels());
    // No line contains this text, so the filtered view has no rows while the log itself is not
    // empty.
    window.filterField()->setText(QStringLiteral("nowhere"));
    window.filterChanged();
    settleFilter(window);
    const QString out = path(QStringLiteral("empty.log"));
    exportTo(window, out);
    // Checked separately because contents() also returns an empty array for a file that cannot be
    // opened; the export has to create the file even with no rows to write.
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_EQ(contents(out), QByteArray());
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_TRUE(alerts.requests[0].info.startsWith(QStringLiteral("0 lines written to empty.log")));
}

TEST_F(DocumentWindowToolbar, ExportOntoAnOpenLogIsRefused) {
    RecordedAlerts alerts;
    DocumentWindowController& window = openWindow(levels());
    const QString log = window.logDocument()->path();
    const QString link = path(QStringLiteral("link.log"));
    // The link has a path of its own but leads to the open log, so comparing path texts would not
    // be enough to refuse it.
    ASSERT_TRUE(QFile::link(log, link));
    for (const QString& destination : {log, link}) {
        SCOPED_TRACE(qPrintable(destination));
        // One recorder serves both destinations, so the first refusal is cleared before the second
        // is counted.
        alerts.requests.clear();
        exportTo(window, destination);
        ASSERT_EQ(alerts.requests.size(), 1u);
        EXPECT_EQ(alerts.requests[0].message, QStringLiteral("Choose a different file"));
        EXPECT_EQ(alerts.requests[0].info,
                  QStringLiteral("\u201c") + QFileInfo(destination).fileName() +
                      QStringLiteral("\u201d is open in Ombrix, and exporting over it would "
                                     "replace that log. Pick another name."));
        // The log must still hold its original bytes after the refusal, whether it was named
        // directly or through the link.
        EXPECT_EQ(contents(log), levels());
    }
    EXPECT_FALSE(FilteredViewExport::isExportOntoOpenLog(path(QStringLiteral("other.log")), {log}));
}

TEST_F(DocumentWindowToolbar, ExportReplacesAnExistingFileWholeOrNotAtAll) {
    RecordedAlerts alerts;
    DocumentWindowController& window = openWindow(levels());
    const QString out = writeFile(QStringLiteral("old.log"), "old content that is longer\n");
    // Owner read and write only, 0600 in octal, so that a file given ordinary default permissions
    // would be told apart below.
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
    exportTo(window, out);
    EXPECT_EQ(contents(out), levels());
    struct stat written {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &written), 0);
    EXPECT_EQ(written.st_mode & 0777, 0600u) << "the replaced file's permissions are kept";

    // A destination that cannot be replaced: the error is shown and nothing is left behind.
    alerts.requests.clear();
    const QString folder = path(QStringLiteral("folder.log"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A file inside makes the folder non-empty, so it cannot simply be replaced by a file. Its
    // content is read afterwards to show that the failed export left the folder alone.
    writeFile(QStringLiteral("folder.log/inside"), "keep\n");
    exportTo(window, folder);
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_TRUE(alerts.requests[0].info.contains(folder)) << qPrintable(alerts.requests[0].info);
    EXPECT_EQ(contents(folder + QStringLiteral("/inside")), QByteArray("keep\n"));
    EXPECT_TRUE(partFiles().isEmpty());
}

TEST_F(DocumentWindowToolbar, ExportTurnsUtf16IntoUtf8AndCutsLongLines) {
    RecordedAlerts alerts;
    const QString text = QStringLiteral("INFO caf\u00e9\r\nERROR \u65e5\u672c\n");
    // The bytes FF FE are the byte order mark of little-endian UTF-16. The length is given so that
    // exactly these two bytes are taken.
    QByteArray utf16("\xff\xfe", 2);
    // size() counts 16-bit units, so the byte length is twice that. The units are copied in the
    // machine's own byte order, which matches the mark on a little-endian machine.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    DocumentWindowController& utf16Window = openWindow(utf16, QStringLiteral("wide.log"));
    const QString wideOut = path(QStringLiteral("wide.out"));
    exportTo(utf16Window, wideOut);
    // The output has no byte order mark, and the carriage return before the first line feed is
    // gone as well.
    EXPECT_EQ(contents(wideOut), QStringLiteral("INFO caf\u00e9\nERROR \u65e5\u672c\n").toUtf8());

    const QByteArray longLine(70000, 'x');
    DocumentWindowController& longWindow =
        openWindow(longLine + "\nshort\n", QStringLiteral("long.log"));
    const QString longOut = path(QStringLiteral("long.out"));
    exportTo(longWindow, longOut);
    // Of the 70000 characters the first 65535 are written and the other 4465 dropped, with no mark
    // to show the cut. The line still ends in its line feed, so "short" stays a line of its own.
    EXPECT_EQ(contents(longOut), QByteArray(65535, 'x') + "\nshort\n");
}
