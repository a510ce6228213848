// EmptyStateView: the recent-file rows, the Open button and dropped files.

#include "app/document/empty_state_view.h"
#include "app/support/notification_hub.h"
#include "app/support/recent_file.h"
#include "tests/app/app_test_support.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Checks the view that lists recent files, offers an Open button and takes dropped files. The list
// comes from Preferences, so a test stores its entries before it builds the view; an existing view
// follows later changes when RecentFilesChanged is posted. The view opens nothing itself here:
// clicks, keys and drops end in signals, which the tests record with QSignalSpy. Dropped files are
// played as a drag enter followed by a drop, as Qt would send them.
class EmptyStateViewTest : public SettingsTest {
  protected:
    // Stores recent entries for the files `names` (created unless `missing` names them).
    void storeRecents(const QStringList& names, const QStringList& missing = {}) {
        QList<RecentFile> files;
        for (const QString& name : names) {
            // A missing name gets a path but no file on disk, which is what a deleted recent file
            // looks like to the view.
            const QString file = missing.contains(name) ? path(name) : writeFile(name, "INFO x\n");
            // These entries carry no bookmark. The test of a moved file builds its own entry,
            // because it needs one.
            files.append(RecentFile{file, {}});
        }
        Preferences::setRecentFiles(files);
    }

    static QStringList titles(const std::vector<QPushButton*>& buttons) {
        QStringList result;
        for (QPushButton* button : buttons) result << button->text();
        return result;
    }

    // Sends a drop of `urls` to `view`; whether the view took it.
    static bool drop(EmptyStateView& view, const QList<QUrl>& urls) {
        // The events keep only a pointer to the mime data, so it has to live until both have been
        // handled.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        // Qt sends no drop to a widget that refused the drag, so a refusal here already means the
        // view did not take the files.
        if (!enter.isAccepted()) return false;
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &dropEvent);
        return dropEvent.isAccepted();
    }
};

}  // namespace

TEST_F(EmptyStateViewTest, ShowsTheFirstFiveRecentFilesInStoredOrder) {
    // Eight entries are stored so that the limit shows: rows 6 to 8 must be left out.
    storeRecents({"1.log", "2.log", "3.log", "4.log", "5.log", "6.log", "7.log", "8.log"});
    EmptyStateView view;
    EXPECT_EQ(view.headingLabel()->text(), QStringLiteral("No file open"));
    EXPECT_EQ(view.hintLabel()->text(), QStringLiteral("Drop a log file here, or open one."));
    EXPECT_EQ(view.openButton()->text(), QStringLiteral("Open\u2026"));
    EXPECT_EQ(titles(view.recentButtons()),
              (QStringList{"1.log", "2.log", "3.log", "4.log", "5.log"}));
    // Each row has two buttons, one for the file name and one for its folder, so the two lists
    // have the same length.
    EXPECT_EQ(view.recentFolderButtons().size(), 5u);
    EXPECT_EQ(view.recentPaths().first(), path(QStringLiteral("1.log")));
    EXPECT_FALSE(view.recentList()->isHidden());
}

TEST_F(EmptyStateViewTest, ARowShowsANameOnOneLineWithItsControlCharactersEscaped) {
    // These names hold a real newline and a real tab. The expected titles hold a backslash
    // followed by a letter instead, which keeps each row on one line.
    storeRecents({"two\nlines.log", "tab\there.log"});
    EmptyStateView view;
    EXPECT_EQ(titles(view.recentButtons()), (QStringList{"two\\nlines.log", "tab\\there.log"}));
}

TEST_F(EmptyStateViewTest, ARowShowsItsNameAndFolderAsTheyAreWritten) {
    // The folder name has an ampersand and a tag of its own, so the folder button is tested as
    // well as the name button. The folder must exist before storeRecents writes files into it.
    const QString folder = QStringLiteral("r&d <b>logs");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(folder));
    QStringList names;
    for (const QString& name : kMarkupNames) names << folder + u'/' + name;
    storeRecents(names);
    EmptyStateView view;
    // The loop below indexes both button lists by name, so it needs one row per name. As the view
    // shows at most five rows, kMarkupNames can hold no more than five names.
    ASSERT_EQ(view.recentButtons().size(), names.size());
    for (int i = 0; i < int(names.size()); ++i) {
        SCOPED_TRACE(qPrintable(names[i]));
        const QPushButton& name = *view.recentButtons()[std::size_t(i)];
        const QPushButton& where = *view.recentFolderButtons()[std::size_t(i)];
        // In button text Qt takes an ampersand as a shortcut mark, and a tooltip that looks like
        // HTML is drawn as rich text. The helpers therefore give the text as a user would see it,
        // and that is what must equal the real name or path.
        EXPECT_EQ(shownTitle(name.text()).toStdString(), kMarkupNames[i].toStdString());
        EXPECT_EQ(shownTitle(where.text()).toStdString(), path(folder).toStdString());
        EXPECT_EQ(shownAsRichOrPlain(name.toolTip()).toStdString(), path(names[i]).toStdString());
        EXPECT_EQ(shownAsRichOrPlain(where.toolTip()).toStdString(), path(names[i]).toStdString());
    }
}

TEST_F(EmptyStateViewTest, AMissingFileKeepsAGreyedDisabledRow) {
    // Both files are listed, but only here.log is written. The row of gone.log keeps its place,
    // with its name and folder buttons both disabled.
    storeRecents({"here.log", "gone.log"}, {"gone.log"});
    EmptyStateView view;
    ASSERT_EQ(view.recentButtons().size(), 2u);
    EXPECT_TRUE(view.recentButtons()[0]->isEnabled());
    EXPECT_FALSE(view.recentButtons()[1]->isEnabled());
    EXPECT_FALSE(view.recentFolderButtons()[1]->isEnabled());
}

TEST_F(EmptyStateViewTest, AMovedFileShowsWhereItIsNowAndOpensItsStoredEntry) {
    const QString old = writeFile(QStringLiteral("before.log"), "INFO x\n");
    // The bookmark has to be made while the file is still at its old path. After the rename the
    // stored path leads nowhere, and only the bookmark can lead to after.log.
    const QByteArray bookmark = RecentFile::makeBookmark(old);
    ASSERT_FALSE(bookmark.isEmpty());
    ASSERT_TRUE(QFile::rename(old, path(QStringLiteral("after.log"))));
    Preferences::setRecentFiles({RecentFile{old, bookmark}});
    EmptyStateView view;
    QSignalSpy recent(&view, &EmptyStateView::openRecentRequested);
    ASSERT_EQ(view.recentButtons().size(), 1u);
    EXPECT_EQ(view.recentButtons()[0]->text(), QStringLiteral("after.log"));
    EXPECT_TRUE(view.recentButtons()[0]->isEnabled());
    view.recentButtons()[0]->click();
    ASSERT_EQ(recent.size(), 1);
    // The signal carries the stored path, before.log, although the row shows after.log.
    EXPECT_EQ(recent[0][0].toString(), old);
}

TEST_F(EmptyStateViewTest, RowsFollowTheRecentListAndAnEmptyListHidesTheGrid) {
    storeRecents({"a.log"});
    EmptyStateView view;
    EXPECT_EQ(view.recentButtons().size(), 1u);
    Preferences::setRecentFiles({});
    // No events are processed after the post, so the rows must already be gone when it returns.
    NotificationHub::post(Notification::RecentFilesChanged);
    EXPECT_TRUE(view.recentButtons().empty());
    EXPECT_TRUE(view.recentPaths().isEmpty());
    EXPECT_TRUE(view.recentList()->isHidden());
}

TEST_F(EmptyStateViewTest, RowsAndTheOpenButtonAskToOpen) {
    storeRecents({"a.log", "b.log"});
    EmptyStateView view;
    view.resize(600, 400);
    view.show();
    // The window is shown and active before a key is sent to it, as it would be for someone
    // typing.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QSignalSpy recent(&view, &EmptyStateView::openRecentRequested);
    QSignalSpy open(&view, &EmptyStateView::openRequested);

    // The folder button opens the file of its row, just as the name button does; it does not open
    // the folder.
    view.recentFolderButtons()[1]->click();
    // With two rows, 7 and -1 are both out of range and must send no signal, so the count stays at
    // the one from the click.
    view.openRecentRow(7);
    view.openRecentRow(-1);
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0][0].toString(), path(QStringLiteral("b.log")));

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(open.size(), 1) << "Return presses the Open button";
    view.openButton()->click();
    EXPECT_EQ(open.size(), 2);
}

TEST_F(EmptyStateViewTest, DropsTakeExistingFilesOnlyInTheirOrder) {
    EmptyStateView view;
    QSignalSpy opened(&view, &EmptyStateView::openPathRequested);
    const QString folder = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A folder, a web address and a missing file are each dropped alone. With no existing local
    // file among the URLs the whole drop is refused.
    EXPECT_FALSE(drop(view, {QUrl::fromLocalFile(folder)}));
    EXPECT_FALSE(drop(view, {QUrl(QStringLiteral("https://example.com/x.log"))}));
    EXPECT_FALSE(drop(view, {QUrl::fromLocalFile(path(QStringLiteral("missing.log")))}));
    EXPECT_TRUE(opened.isEmpty());

    const QString c = writeFile(QStringLiteral("c.log"), "x\n");
    const QString a = writeFile(QStringLiteral("a.log"), "x\n");
    const QString b = writeFile(QStringLiteral("b.gz"), "\x1f\x8b");
    // The files are dropped as c, a, b, so sorting them by name would show up as a, b, c. The
    // folder among them is skipped without spoiling the drop, and a name need not end in .log.
    EXPECT_TRUE(drop(view, {QUrl::fromLocalFile(c), QUrl::fromLocalFile(folder),
                            QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    QStringList paths;
    // Each accepted file sends its own signal, with the path as its first argument.
    for (const QList<QVariant>& call : opened) paths << call[0].toString();
    EXPECT_EQ(paths, (QStringList{c, a, b}));
}
