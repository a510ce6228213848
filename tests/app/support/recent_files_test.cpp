// The recent-files list: its stored form, the same-file test, noting, reconciling and removing
// entries, files renamed or gone, and the Open Recent submenu.

#include "app/support/recent_files.h"
#include "app/shell/recent_files_menu.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/recent_file.h"

#include "tests/app/app_test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The home folder is process-wide state that decides which folders show as "~". The fixture swaps
// in a folder that holds none of the test's files, so titles and paths do not depend on who runs
// the tests; a test that wants "~" sets its own home after SetUp.
class RecentFilesTest : public SettingsTest {
  protected:
    // The old home is read before it is replaced, since TearDown can only put back what was saved
    // here.
    void SetUp() override {
        SettingsTest::SetUp();
        savedHome_ = RecentFiles::userHome();
        RecentFiles::setUserHomeForTest(QStringLiteral("/nonexistent-home"));
    }
    void TearDown() override { RecentFiles::setUserHomeForTest(savedHome_); }

    // A log file in the test's folder (or a sub-folder of it, made as needed).
    QString makeLog(const QString& relativePath) {
        // The parent folder is taken from the full path and made first, because opening a file for
        // writing does not create its folder. mkpath also succeeds when the folder exists, so
        // "a.log" and "logs/a.log" go the same way. Each file gets the same bytes, so no test can
        // tell two files apart by content.
        const QString file = path(relativePath);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        // An EXPECT, because ASSERT needs a function that returns void. The file is closed when
        // `out` goes out of scope, so callers get a complete file.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("line\n");
        return file;
    }

    // The stored list as "path" entries joined by " | ", newest first.
    static QString storedPaths() {
        // The list is read through Preferences, so elements the reader skips do not show up here;
        // a test that wants the raw elements must ask the store itself.
        QStringList paths;
        for (const RecentFile& file : Preferences::recentFiles()) paths.append(file.path);
        return paths.join(QStringLiteral(" | "));
    }

    // The submenu's items as "title" or "title (tooltip) -> data" (the titles as shown), separators
    // as "--".
    static QStringList menuItems(QMenu& menu) {
        // Only the file items carry data, and that is what tells them from "Clear Menu", which is
        // listed by its title alone.
        QStringList items;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                items.append(QStringLiteral("--"));
            } else if (action->data().isValid()) {
                // One arg() call with three values replaces the places in a single pass, so a "%1"
                // inside a title or path is left as it is.
                items.append(QStringLiteral("%1 (%2) -> %3")
                                 .arg(shownTitle(action->text()), action->toolTip(),
                                      action->data().toString()));
            } else {
                items.append(shownTitle(action->text()));
            }
        }
        return items;
    }

  private:
    QString savedHome_;
};

}  // namespace

TEST_F(RecentFilesTest, StoredListRoundTripsThroughTheFile) {
    // The second entry has a comma and a space in its path and no bookmark, so both the text and
    // an empty value must survive storing.
    const QList<RecentFile> files{{QStringLiteral("/var/log/a.log"), QByteArray("1:2")},
                                  {QStringLiteral("/tmp/b, c.log"), QByteArray()}};
    Preferences::setRecentFiles(files);
    // Without reopening, the values could come from memory and the test would say nothing about
    // the file.
    reopenFromDisk();
    EXPECT_EQ(Preferences::recentFiles(), files);

    // The shorter list must replace the longer one completely, leaving no second element behind.
    Preferences::setRecentFiles({files[0]});
    reopenFromDisk();
    EXPECT_EQ(Preferences::recentFiles(), QList<RecentFile>{files[0]});
}

TEST_F(RecentFilesTest, MalformedStoredListsAreReadLeniently) {
    // A valid element to stand beside the bad ones: whether "/a.log" is still read shows if a bad
    // element costs only itself or the whole list.
    const QVariantMap good{{"path", "/a.log"}, {"bookmark", QByteArray("1:2")}};
    struct Case {
        const char* name;
        QVariant stored;
        QString expected;
    };
    // There are two levels of leniency. A value of the wrong overall shape gives an empty list,
    // even when one element is valid: `good` next to the plain string "/b.log" reads as "". Where
    // the elements are all dictionaries, one with a missing or wrongly typed path is dropped
    // alone, so the bookmark-only dictionary followed by `good` reads as "/a.log".
    const Case cases[] = {
        {"not a list", QStringLiteral("/a.log"), ""},
        {"an element that is no dictionary", QVariantList{good, QStringLiteral("/b.log")}, ""},
        {"a dictionary without a path is skipped",
         QVariantList{QVariantMap{{"bookmark", QByteArray("1:2")}}, good}, "/a.log"},
        {"a path that is no string is skipped", QVariantList{QVariantMap{{"path", 5}}, good},
         "/a.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::store().setValue(Preferences::kRecentFilesKey, c.stored);
        EXPECT_EQ(storedPaths(), c.expected);
    }
    // A bookmark of the wrong type costs only the bookmark; the path is still usable, so the entry
    // stays.
    Preferences::store().setValue(
        Preferences::kRecentFilesKey,
        QVariantList{QVariantMap{{"path", "/a.log"}, {"bookmark", QStringLiteral("text")}}});
    ASSERT_EQ(Preferences::recentFiles().size(), 1);
    EXPECT_TRUE(Preferences::recentFiles()[0].bookmark.isEmpty()) << "a bookmark must be bytes";

    // The next change rewrites the list without the skipped entries.
    Preferences::store().setValue(Preferences::kRecentFilesKey,
                                  QVariantList{QVariantMap{{"bookmark", QByteArray("1:2")}}, good});
    // This path matches no entry, so the drop from two raw elements to one comes from the
    // rewriting alone.
    RecentFiles::remove(QStringLiteral("/elsewhere.log"));
    // The raw value is counted, since Preferences::recentFiles() would hide the skipped element
    // whether or not it was still stored.
    EXPECT_EQ(Preferences::store().value(Preferences::kRecentFilesKey).toList().size(), 1);
}

TEST_F(RecentFilesTest, SameFileByTextIdentityOrResolvedLinks) {
    const QString file = makeLog(QStringLiteral("logs/app.log"));
    const QString other = makeLog(QStringLiteral("logs/other.log"));
    const QString hardLink = path(QStringLiteral("hard.log"));
    // The system call takes bytes, so the names go through encodeName, as Qt does for its own file
    // access.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(hardLink).constData()),
              0);
    ASSERT_TRUE(QFile::link(file, path(QStringLiteral("soft.log"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("logs")), path(QStringLiteral("linked-logs"))));

    struct Case {
        const char* name;
        QString a;
        QString b;
        bool same;
    };
    // Each rule has a case that the others cannot settle. Equal texts are the same even with no
    // file to look at. A hard link has a path of its own after links are resolved, so only the
    // file's identity joins it to app.log. A missing file has no identity, so its folder is
    // resolved instead: linked-logs/gone.log and logs/gone.log both lead to logs/gone.log.
    const Case cases[] = {
        {"equal texts, even of no file", QStringLiteral("/no/such.log"),
         QStringLiteral("/no/such.log"), true},
        {"another path through ..", file, path(QStringLiteral("logs/../logs/app.log")), true},
        {"a hard link", file, hardLink, true},
        {"a symbolic link", path(QStringLiteral("soft.log")), file, true},
        {"another file", file, other, false},
        {"missing files under a linked folder", path(QStringLiteral("linked-logs/gone.log")),
         path(QStringLiteral("logs/gone.log")), true},
        {"a missing file and an existing one", path(QStringLiteral("logs/gone.log")), file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecentFiles::sameFile(c.a, c.b), c.same);
        // The answer must not depend on the order of the arguments, also when only one of the
        // files exists.
        EXPECT_EQ(RecentFiles::sameFile(c.b, c.a), c.same);
    }
}

TEST_F(RecentFilesTest, NoteOpenedPutsTheFileFirstOnceAndKeepsTen) {
    QSignalSpy changed(&NotificationHub::shared(), &NotificationHub::recentFilesChanged);
    QStringList files;
    // Eleven files are one more than the list holds. Noted in order f0 to f10, they leave f10
    // first and f1 last, with f0 dropped.
    for (int i = 0; i < 11; ++i) files.append(makeLog(QStringLiteral("f%1.log").arg(i)));
    for (const QString& file : files) RecentFiles::noteOpened(file);
    EXPECT_EQ(changed.count(), 11);

    QList<RecentFile> stored = Preferences::recentFiles();
    // An ASSERT, because first() and last() below may not be called on an empty list.
    ASSERT_EQ(stored.size(), RecentFiles::kMaxEntries);
    EXPECT_EQ(stored.first().path, files[10]);
    EXPECT_EQ(stored.last().path, files[1]) << "the oldest entry was dropped";
    // Making the bookmark again gives the same bytes, as long as the file is not replaced in
    // between.
    EXPECT_EQ(stored.first().bookmark, RecentFile::makeBookmark(files[10]));
    EXPECT_FALSE(stored.first().bookmark.isEmpty());

    // f5 is already in the full list, so it moves to the front; nothing is dropped, and f10 slides
    // to second place.
    RecentFiles::noteOpened(files[5]);
    stored = Preferences::recentFiles();
    EXPECT_EQ(stored.size(), RecentFiles::kMaxEntries);
    EXPECT_EQ(stored[0].path, files[5]);
    EXPECT_EQ(stored[1].path, files[10]);
    // The size alone would not reveal a duplicate: a second f5 would make eleven entries, and the
    // limit would cut them back to ten.
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [&](const RecentFile& f) { return f.path == files[5]; }),
              1);
}

TEST_F(RecentFilesTest, NoteOpenedThroughAnotherNameReplacesTheEntry) {
    const QString file = makeLog(QStringLiteral("app.log"));
    const QString hardLink = path(QStringLiteral("hard.log"));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(hardLink).constData()),
              0);
    const QString softLink = path(QStringLiteral("soft.log"));
    ASSERT_TRUE(QFile::link(file, softLink));
    const QString other = makeLog(QStringLiteral("other.log"));

    RecentFiles::noteOpened(file);
    RecentFiles::noteOpened(other);
    // The link leads to app.log, whose entry goes, and the new one comes before other.log. It is
    // stored under the name used for opening, not under the link's target.
    RecentFiles::noteOpened(softLink);
    EXPECT_EQ(storedPaths(), softLink + " | " + other);
    // The stored entry is now the symbolic link and the new name a hard link, so neither text
    // matches; the two meet only in the file they lead to.
    RecentFiles::noteOpened(hardLink);
    EXPECT_EQ(storedPaths(), hardLink + " | " + other);
}

TEST_F(RecentFilesTest, RenamedFileIsFoundInItsFolder) {
    const QString original = makeLog(QStringLiteral("logs/app.log"));
    RecentFiles::noteOpened(original);
    const QString renamed = path(QStringLiteral("logs/app-renamed.log"));
    // A rename within one file system keeps the file's inode and birth time, so the bookmark noted
    // before still fits.
    ASSERT_TRUE(QFile::rename(original, renamed));

    // Copied before the file is noted again, so that the old bookmark can be compared with the new
    // entry's below.
    const RecentFile entry = Preferences::recentFiles().first();
    EXPECT_EQ(entry.currentPath(), renamed);

    // Opening it at its new path replaces the old entry and keeps its bookmark.
    RecentFiles::noteOpened(renamed);
    const QList<RecentFile> stored = Preferences::recentFiles();
    // The two paths differ as text and the old one no longer exists, yet the list must not grow to
    // two entries for one file.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].path, renamed);
    EXPECT_EQ(stored[0].bookmark, entry.bookmark);
}

TEST_F(RecentFilesTest, MissingOrMovedAwayFileHasNoCurrentPath) {
    const QString deleted = makeLog(QStringLiteral("deleted.log"));
    const QString moved = makeLog(QStringLiteral("logs/moved.log"));
    // Both bookmarks are made while the files exist; for a missing file makeBookmark gives an
    // empty one, as checked further down.
    const RecentFile deletedEntry{deleted, RecentFile::makeBookmark(deleted)};
    const RecentFile movedEntry{moved, RecentFile::makeBookmark(moved)};
    ASSERT_TRUE(QFile::remove(deleted));
    QDir().mkpath(path(QStringLiteral("elsewhere")));
    // The moved file still exists with its identity unchanged, so only the limit to the original
    // folder keeps it from being found.
    ASSERT_TRUE(QFile::rename(moved, path(QStringLiteral("elsewhere/moved.log"))));

    EXPECT_EQ(deletedEntry.currentPath(), std::nullopt);
    EXPECT_EQ(movedEntry.currentPath(), std::nullopt) << "only the original folder is searched";
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((RecentFile{deleted, QByteArray()}.currentPath()), std::nullopt);
    EXPECT_EQ((RecentFile{deleted, QByteArray("not a bookmark")}.currentPath()), std::nullopt);
    EXPECT_TRUE(RecentFile::makeBookmark(deleted).isEmpty());

    // A file that took over a deleted file's inode is not the deleted file: its birth time differs.
    const QString successor = makeLog(QStringLiteral("logs/successor.log"));
    const QByteArray bookmark = RecentFile::makeBookmark(successor);
    // No file ever had this path. With the successor's bookmark, the entry looks like that of a
    // deleted file whose inode was given to the successor.
    const RecentFile predecessor{path(QStringLiteral("logs/predecessor.log")), bookmark};
    EXPECT_EQ(predecessor.currentPath(), successor) << "same device, inode and birth time";
    // The birth time is the third part of a bookmark and not present in each one, so this check
    // runs only when there are two colons. A bookmark "1:2:3.4" becomes "1:2:1.0": the same device
    // and inode, but another birth time, which must not match.
    if (bookmark.count(':') == 2) {
        const QByteArray olderBirth = bookmark.left(bookmark.lastIndexOf(':')) + ":1.0";
        EXPECT_EQ((RecentFile{predecessor.path, olderBirth}.currentPath()), std::nullopt);
    }

    // A missing file is noted without a bookmark; the entry stays in the list.
    RecentFiles::noteOpened(deleted);
    ASSERT_EQ(Preferences::recentFiles().size(), 1);
    EXPECT_TRUE(Preferences::recentFiles()[0].bookmark.isEmpty());
}

TEST_F(RecentFilesTest, ReconcileAndRemoveCompareStoredPathsAsText) {
    QSignalSpy changed(&NotificationHub::shared(), &NotificationHub::recentFilesChanged);
    // The old path is listed twice, once with a bookmark and once without, and the new path is
    // there already, so reconciling has to remove both old entries and merge into the existing
    // one.
    Preferences::setRecentFiles({{QStringLiteral("/new.log"), QByteArray()},
                                 {QStringLiteral("/old.log"), QByteArray("1:1")},
                                 {QStringLiteral("/keep.log"), QByteArray("2:2")},
                                 {QStringLiteral("/old.log"), QByteArray()}});

    RecentFiles::reconcile(QStringLiteral("/old.log"), QStringLiteral("/new.log"), "1:1");
    QList<RecentFile> stored = Preferences::recentFiles();
    EXPECT_EQ(storedPaths(), "/new.log | /keep.log");
    EXPECT_EQ(stored[0].bookmark, "1:1") << "the new entry had none and takes the old one";

    // "/none.log" is not in the list, so nothing is removed, and "9:9" is not used because the
    // entry for "/keep.log" has its own bookmark.
    RecentFiles::reconcile(QStringLiteral("/none.log"), QStringLiteral("/keep.log"), "9:9");
    EXPECT_EQ(Preferences::recentFiles()[1].bookmark, "2:2") << "an entry's own bookmark stays";

    RecentFiles::remove(QStringLiteral("/./keep.log"));
    EXPECT_EQ(storedPaths(), "/new.log | /keep.log") << "another text of the same file stays";
    RecentFiles::remove(QStringLiteral("/keep.log"));
    EXPECT_EQ(storedPaths(), "/new.log");
    RecentFiles::clear();
    EXPECT_EQ(storedPaths(), "");
    // The five are two reconciles, two removes and one clear. The setRecentFiles call above came
    // after the spy was set up and is not among them, so storing the list directly posts nothing.
    EXPECT_EQ(changed.count(), 5) << "every operation posts, also when nothing changed";
}

// The home is passed as an argument here, so the test needs neither the fixture nor the
// process-wide home.
TEST(RecentFileFolder, HomeFolderIsShownAsTilde) {
    struct Case {
        const char* folder;
        const char* shown;
    };
    // The home must match as whole folder names: "/Users/meta/logs" begins with the text
    // "/Users/me", but the next character is "t" and not "/", so it stays as it is.
    const Case cases[] = {
        {"/Users/me", "~"},
        {"/Users/me/logs", "~/logs"},
        {"/Users/meta/logs", "/Users/meta/logs"},
        {"/Users", "/Users"},
        {"/var/log", "/var/log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(RecentFile::abbreviateHome(QString::fromUtf8(c.folder), "/Users/me"), c.shown);
    }
}

TEST_F(RecentFilesTest, EmptyListGivesOnlyClearMenu) {
    QMenu menu;
    RecentFilesMenu recents;
    recents.populate(&menu);
    // There is no separator either, since there are no file items to set apart.
    EXPECT_EQ(menuItems(menu), QStringList{"Clear Menu"});
}

TEST_F(RecentFilesTest, MenuTitlesDisambiguateSameNamesByFolder) {
    // With the test's folder as home, the two server.log files lie in "~" and "~/logs".
    RecentFiles::setUserHomeForTest(dir_.path());
    const QString inHome = makeLog(QStringLiteral("server.log"));
    const QString inLogs = makeLog(QStringLiteral("logs/server.log"));
    const QString unique = makeLog(QStringLiteral("logs/R&D.log"));
    const QString renamed = makeLog(QStringLiteral("logs/before.log"));
    for (const QString& file : {inHome, inLogs, unique, renamed}) RecentFiles::noteOpened(file);
    const QString after = path(QStringLiteral("logs/after.log"));
    // Renamed only after it was noted, so the stored path is the old one and the new one must be
    // found through the bookmark.
    ASSERT_TRUE(QFile::rename(renamed, after));
    const QString gone = QStringLiteral("/nonexistent-folder/gone.log");
    QList<RecentFile> files = Preferences::recentFiles();
    // Appended directly to the stored list, which puts the missing file last; noting it would have
    // put it first.
    files.append({gone, QByteArray()});
    Preferences::setRecentFiles(files);

    QMenu menu;
    RecentFilesMenu recents;
    recents.populate(&menu);
    // Only the two files called server.log get a folder in their titles. The renamed file shows
    // its new name and path but carries the stored path as data, while the missing file falls back
    // to its stored path for title and tooltip.
    EXPECT_EQ(menuItems(menu),
              (QStringList{
                  QStringLiteral("after.log (%1) -> %2").arg(after, renamed),
                  QStringLiteral("R&D.log (%1) -> %1").arg(unique),
                  QStringLiteral("server.log \u2014 ~/logs (%1) -> %1").arg(inLogs),
                  QStringLiteral("server.log \u2014 ~ (%1) -> %1").arg(inHome),
                  QStringLiteral("gone.log (%1) -> %1").arg(gone),
                  "--",
                  "Clear Menu",
              }));
}

// A menu is as wide as its widest item: a long name is cut in the middle, a long folder at its
// start, and a line feed in a name shows as "\n" on the item's one line.
TEST_F(RecentFilesTest, MenuItemsCutLongNamesAndShowControlCharacters) {
    RecentFiles::setUserHomeForTest(dir_.path());
    const QString longName =
        QStringLiteral("begin-") + QString(226, u'x') + QStringLiteral("-end.log");  // 240 bytes
    const QString longFolder = QString(200, u'f') + QStringLiteral("/last");
    const QString inHome = makeLog(longName);
    const QString inLongFolder = makeLog(longFolder + u'/' + longName);
    const QString twoLines = makeLog(QStringLiteral("two\nlines.log"));
    // Noted last, the two-line name comes first: item 0 is twoLines, 1 the file in the long
    // folder, 2 the one in the home, then the separator and "Clear Menu", five in all.
    for (const QString& file : {inHome, inLongFolder, twoLines}) RecentFiles::noteOpened(file);

    QMenu menu;
    RecentFilesMenu recents;
    recents.populate(&menu);
    const QFontMetrics metrics(menu.font());
    const QList<QAction*> items = menu.actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(shownTitle(items[0]->text()), QStringLiteral("two\\nlines.log"));
    for (QAction* item : {items[1], items[2]}) {
        const QString shown = shownTitle(item->text());
        SCOPED_TRACE(qPrintable(shown));
        // Both long files have the same name, so their titles include a folder; the part before
        // the dash is the name alone.
        const QString name = shown.section(QStringLiteral(" \u2014 "), 0, 0);
        EXPECT_TRUE(name.startsWith(QStringLiteral("begin-x")));
        EXPECT_TRUE(name.endsWith(QStringLiteral("x-end.log")));
        EXPECT_TRUE(name.contains(u'\u2026'));
        // The uncut name has 240 characters, so a title below 100 average widths proves that it
        // was shortened.
        EXPECT_LT(metrics.horizontalAdvance(shown), metrics.averageCharWidth() * 100);
    }
    EXPECT_TRUE(shownTitle(items[1]->text()).contains(QStringLiteral(" \u2014 \u2026f")));
    EXPECT_TRUE(shownTitle(items[1]->text()).endsWith(QStringLiteral("f/last")));
    EXPECT_EQ(items[1]->toolTip(), inLongFolder) << "the tooltip shows the whole path";
    EXPECT_TRUE(shownTitle(items[2]->text()).endsWith(QStringLiteral(" \u2014 ~")));
    // The bound is looser than that for one title, because the menu's size also includes its own
    // margins.
    EXPECT_LT(menu.sizeHint().width(), metrics.averageCharWidth() * 110);
}

TEST_F(RecentFilesTest, MenuItemsShowNamesAndPathsAsTheyAreWritten) {
    QStringList files;
    // Prepending turns the order round, and noting the files turns it back: names A, B, C are
    // noted as C, B, A and listed as A, B, C. Item i is then name i, provided there are no more
    // names than the list holds.
    for (const QString& name : kMarkupNames) files.prepend(makeLog(name));
    for (const QString& file : files) RecentFiles::noteOpened(file);

    QMenu menu;
    RecentFilesMenu recents;
    recents.populate(&menu);
    for (int i = 0; i < int(kMarkupNames.size()); ++i) {
        SCOPED_TRACE(qPrintable(kMarkupNames[i]));
        const QAction* item = menu.actions()[i];
        // Compared as std::string, so that a failure prints readable text.
        EXPECT_EQ(shownTitle(item->text()).toStdString(), kMarkupNames[i].toStdString());
        // Qt shows a tooltip as rich text when it looks like markup, so the path is compared as it
        // would be displayed and not as it was set.
        EXPECT_EQ(shownAsRichOrPlain(item->toolTip()).toStdString(),
                  path(kMarkupNames[i]).toStdString());
    }
}

TEST_F(RecentFilesTest, MenuIsRebuiltWhenShownAndItsItemsReportTheStoredPath) {
    const QString file = makeLog(QStringLiteral("a.log"));
    QMenu menu;
    RecentFilesMenu recents;
    recents.attach(&menu);
    // Attaching fills the menu at once; with nothing noted yet, that is just "Clear Menu".
    EXPECT_EQ(menu.actions().size(), 1);

    RecentFiles::noteOpened(file);
    // Emitted by hand, as Qt does just before a menu opens, so the rebuild runs without a menu on
    // the screen.
    emit menu.aboutToShow();
    ASSERT_EQ(menu.actions().size(), 3);

    QSignalSpy opened(&recents, &RecentFilesMenu::openRecentRequested);
    QSignalSpy cleared(&recents, &RecentFilesMenu::clearRecentFilesRequested);
    // Item 0 is the file, 1 the separator and 2 "Clear Menu".
    menu.actions()[0]->trigger();
    menu.actions()[2]->trigger();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].toString(), file);
    EXPECT_EQ(cleared.count(), 1);
}
