// Preferences over QSettings: defaults, typed reads of whatever a file holds, the session list and
// the per-file bookmarks.

#include "app/support/preferences.h"

#include "app/support/file_path.h"
#include "tests/app/app_test_support.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Preferences_ = SettingsTest;

// The seven plain settings, read as text, in the order of their keys' registration.
QString plainSettings() {
    // Switches print as 1 or 0 and the font size in its shortest form, so the defaults read "12 1
    // 0 0 1 1 1": a size of 12, line numbers on, wrap and follow off, the rest on.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(Preferences::fontSize())
        .arg(Preferences::showLineNumbers())
        .arg(Preferences::wordWrap())
        .arg(Preferences::followOnOpen())
        .arg(Preferences::scrollPausesFollow())
        .arg(Preferences::reopenLastSession())
        .arg(Preferences::colorizeLevels());
}

QVariantMap bookmarkEntry(const QVariantList& lines, const QVariant& used) {
    QVariantMap entry{{QStringLiteral("lines"), lines}};
    // An invalid variant leaves the key out altogether, which is how a test builds an entry
    // without a time.
    if (used.isValid()) entry.insert(QStringLiteral("used"), used);
    return entry;
}

QVariantMap storedBookmarks() {
    // Reads the raw map past Preferences::bookmarks(), so a test sees what was written, not how it
    // is interpreted. A value that is no map comes back empty.
    return Preferences::store().value(Preferences::kFileBookmarksKey).toMap();
}

}  // namespace

TEST_F(Preferences_, FreshInstallationReadsTheDefaults) {
    EXPECT_EQ(plainSettings(), "12 1 0 0 1 1 1");
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty());
    EXPECT_TRUE(Preferences::recentFiles().isEmpty());
    EXPECT_TRUE(Preferences::bookmarks(QStringLiteral("/var/log/a.log")).empty());
    EXPECT_TRUE(Preferences::store().allKeys().isEmpty()) << "reading wrote nothing";
}

TEST_F(Preferences_, WritesStoreValuesUnchangedAndRemovingAKeyBringsTheDefaultBack) {
    Preferences::setFontSize(40);
    Preferences::setShowLineNumbers(false);
    Preferences::setWordWrap(true);
    Preferences::setFollowOnOpen(true);
    Preferences::setScrollPausesFollow(false);
    Preferences::setReopenLastSession(false);
    Preferences::setColorizeLevels(false);
    // Every value differs from its default, so a setter that stored nothing would show here.
    EXPECT_EQ(plainSettings(), "40 0 1 1 0 0 0");
    // Until now the values may be held in memory with their own types. Read from the file they can
    // come back as text, so the typed reads are tested as well.
    reopenFromDisk();
    EXPECT_EQ(plainSettings(), "40 0 1 1 0 0 0") << "the same after a round trip through the file";

    Preferences::store().remove(Preferences::kShowLineNumbersKey);
    EXPECT_TRUE(Preferences::showLineNumbers());
}

TEST_F(Preferences_, HandWrittenValuesAreReadByTheirTextOrAsTheDefault) {
    struct Case {
        const char* name;
        QByteArray ini;  // the [General] section's lines
        // Settings the lines do not mention must read as defaults. In the first case the size is
        // 14.5, FALSE gives 0 in second place, wrap and follow give 1, and the three unmentioned
        // switches stay 1.
        QString expected;
    };
    // QSettings splits an unquoted value at its commas, so "1, 2" arrives as a list and the size
    // falls back to 12. An empty or unknown word also gives the default, not off: showLineNumbers
    // with nothing after the equals sign still reads 1.
    const Case cases[] = {
        {"numbers and words",
         "ombrix.fontSize=14.5\nombrix.wordWrap=true\n"
         "ombrix.showLineNumbers=FALSE\nombrix.followOnOpen=1\n",
         "14.5 0 1 1 1 1 1"},
        {"zero turns a switch off", "ombrix.colorizeLevels=0\n", "12 1 0 0 1 1 0"},
        {"words that are no number or switch",
         "ombrix.fontSize=large\nombrix.wordWrap=yes please\nombrix.showLineNumbers=\n",
         "12 1 0 0 1 1 1"},
        {"a number that is not finite", "ombrix.fontSize=nan\n", "12 1 0 0 1 1 1"},
        {"a list where one value belongs", "ombrix.fontSize=1, 2\nombrix.wordWrap=true, false\n",
         "12 1 0 0 1 1 1"},
        {"an unreadable value", "ombrix.fontSize=@Variant(garbage)\nombrix.wordWrap=@Invalid()\n",
         "12 1 0 0 1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useIni("[General]\n" + c.ini);
        EXPECT_EQ(plainSettings(), c.expected);
    }
}

TEST_F(Preferences_, LastSessionKeepsItsListWhenAnEmptyOneIsWritten) {
    // The comma in the second path is also the file's list separator, so the path must come back
    // as one entry and not be split.
    const QStringList two{QStringLiteral("/var/log/a.log"), QStringLiteral("/tmp/b, c.log")};
    Preferences::setLastSessionPaths(two);
    // Writing an empty list is ignored, so the two paths stay. Only forgetSession(), used below,
    // clears them, and it removes the key itself.
    Preferences::setLastSessionPaths({});
    EXPECT_EQ(Preferences::lastSessionPaths(), two);
    reopenFromDisk();
    EXPECT_EQ(Preferences::lastSessionPaths(), two);

    Preferences::setLastSessionPaths({QStringLiteral("/var/log/only.log")});
    reopenFromDisk();  // a one-element list comes back from the file as a plain string
    EXPECT_EQ(Preferences::lastSessionPaths(), QStringList{"/var/log/only.log"});

    Preferences::forgetSession();
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty());
    EXPECT_FALSE(Preferences::store().contains(Preferences::kLastSessionPathsKey));
}

// A name that is not UTF-8 is stored as its bytes; a UTF-8 one stays text, as it always was.
TEST_F(Preferences_, PathsWhoseNamesAreNotUtf8ComeBackFromTheFileByteForByte) {
    const QString bad = FilePath::fromBytes("/var/log/bad-\xff.log");
    const QString good = QStringLiteral("/var/log/g\u00fct.log");
    // A mixed list, a list of one and a list with a repeated path. Repeats are kept, so {bad, bad}
    // must return two entries.
    const QList<QStringList> sessions{{good, bad}, {bad}, {bad, bad}};
    for (const QStringList& session : sessions) {
        SCOPED_TRACE(qPrintable(FilePath::display(session.join(u' '))));
        Preferences::setLastSessionPaths(session);
        reopenFromDisk();
        EXPECT_EQ(Preferences::lastSessionPaths(), session);
    }
    Preferences::setLastSessionPaths({good, bad});
    // One entry has its second field filled and the other has it empty; both must return in this
    // order.
    Preferences::setRecentFiles({RecentFile{bad, "1:2"}, RecentFile{good, {}}});
    reopenFromDisk();
    EXPECT_EQ(Preferences::recentFiles(), (QList<RecentFile>{{bad, "1:2"}, {good, {}}}));
    // The file's own bytes are checked because a round trip would pass with any reversible
    // encoding. The UTF-8 path must stand as plain text, while only the other one takes the
    // @ByteArray form with its byte escaped.
    QFile file(Preferences::store().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(
        "ombrix.lastSessionPaths=/var/log/g\xc3\xbct.log, @ByteArray(/var/log/bad-\\xff.log)"))
        << "the list stays readable";

    // A list of plain text, with no @ByteArray entry in it, must still be read.
    useIni("[General]\nombrix.lastSessionPaths=/var/log/a.log, /var/log/g\xc3\xbct.log\n");
    EXPECT_EQ(Preferences::lastSessionPaths(),
              (QStringList{QStringLiteral("/var/log/a.log"), good}));
}

TEST_F(Preferences_, LastSessionOfTheWrongTypeReadsEmpty) {
    Preferences::store().setValue(Preferences::kLastSessionPathsKey, 42);
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty());
    // One element of the wrong type empties the whole result: "/a.log" is not kept beside the 7.
    Preferences::store().setValue(Preferences::kLastSessionPathsKey,
                                  QVariantList{QStringLiteral("/a.log"), 7});
    EXPECT_TRUE(Preferences::lastSessionPaths().isEmpty());
}

TEST_F(Preferences_, BookmarksAreStoredSortedUnderTheExactPath) {
    const QString path = QStringLiteral("/var/log/app/server.log");  // its slashes are no groups
    Preferences::setBookmarks({12, 3, 7}, path);
    // QSettings takes a slash in a key for a group separator. The path is therefore a key inside
    // one stored map, and a child group here would mean it had been used as a settings key.
    EXPECT_EQ(Preferences::store().childGroups(), QStringList());

    const QVariantMap entry = storedBookmarks().value(path).toMap();
    EXPECT_EQ(entry.value("lines").toList(), (QVariantList{3ull, 7ull, 12ull}));
    // Only a lower bound: 700,000,000 seconds after the start of 2001 falls in early 2023, so the
    // machine's clock must be later than that.
    EXPECT_GT(entry.value("used").toDouble(), 700'000'000.0) << "seconds since 2001";

    reopenFromDisk();
    EXPECT_EQ(Preferences::bookmarks(path), (std::set<std::uint64_t>{3, 7, 12}));
    // Paths are matched character for character. Neither a trailing slash nor the parent folder
    // finds the entry.
    EXPECT_TRUE(Preferences::bookmarks(QStringLiteral("/var/log/app/server.log/")).empty());
    EXPECT_TRUE(Preferences::bookmarks(QStringLiteral("/var/log/app")).empty());
}

TEST_F(Preferences_, LargeLineNumbersSurviveTheFile) {
    const std::uint64_t big = 0xFFFF'FFFF'FFFF'FFF0ull;
    Preferences::setBookmarks({big, 0}, QStringLiteral("/big.log"));
    reopenFromDisk();
    EXPECT_EQ(Preferences::bookmarks(QStringLiteral("/big.log")),
              (std::set<std::uint64_t>{0, big}));
}

TEST_F(Preferences_, EmptySetRemovesTheEntryAndStillWritesTheDictionary) {
    // Removing an entry that was never there must not fail, and it leaves an empty map under the
    // key.
    Preferences::setBookmarks({}, QStringLiteral("/never.log"));
    EXPECT_TRUE(Preferences::store().contains(Preferences::kFileBookmarksKey));
    EXPECT_TRUE(storedBookmarks().isEmpty());

    Preferences::setBookmarks({1}, QStringLiteral("/a.log"));
    Preferences::setBookmarks({2}, QStringLiteral("/b.log"));
    Preferences::setBookmarks({}, QStringLiteral("/a.log"));
    EXPECT_EQ(storedBookmarks().keys(), QStringList{"/b.log"});
}

TEST_F(Preferences_, MalformedBookmarksReadAsNone) {
    struct Case {
        const char* name;
        QVariant stored;
    };
    const QString path = QStringLiteral("/x.log");
    const Case cases[] = {
        {"not a dictionary", QStringLiteral("/x.log")},
        {"entry not a dictionary", QVariantMap{{path, QVariantList{1, 2}}}},
        {"no lines", QVariantMap{{path, QVariantMap{{"used", 1.0}}}}},
        {"lines not a list", QVariantMap{{path, QVariantMap{{"lines", 5}, {"used", 1.0}}}}},
        {"a line that is text", QVariantMap{{path, bookmarkEntry({1, QStringLiteral("2")}, 1.0)}}},
        {"a negative line", QVariantMap{{path, bookmarkEntry({1, -2}, 1.0)}}},
        {"a fractional line", QVariantMap{{path, bookmarkEntry({1, 2.5}, 1.0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::store().setValue(Preferences::kFileBookmarksKey, c.stored);
        EXPECT_TRUE(Preferences::bookmarks(path).empty());
    }
    // Whole numbers read as lines whatever their stored type.
    Preferences::store().setValue(Preferences::kFileBookmarksKey,
                                  QVariantMap{{path, bookmarkEntry({1, 2.0, 3u, 4ll}, {})}});
    // The double 2.0 counts because it has no fraction. The entry has no "used" time, which
    // reading does not need.
    EXPECT_EQ(Preferences::bookmarks(path), (std::set<std::uint64_t>{1, 2, 3, 4}));

    // A store over a value that is no dictionary starts a new one.
    Preferences::store().setValue(Preferences::kFileBookmarksKey, QStringLiteral("junk"));
    Preferences::setBookmarks({9}, path);
    EXPECT_EQ(Preferences::bookmarks(path), (std::set<std::uint64_t>{9}));
}

TEST_F(Preferences_, StoringTheHundredAndFirstFileDropsTheLeastRecentlyStored) {
    QVariantMap entries;
    // Fills the store exactly to its limit: 100 entries, /f0.log to /f99.log, with times 1000 to
    // 1099.
    for (int i = 0; i < Preferences::kMaxBookmarkedFiles; ++i) {
        // "used" times 1000 + i: /f0.log is the oldest.
        entries.insert(QStringLiteral("/f%1.log").arg(i), bookmarkEntry({i}, 1000.0 + i));
    }
    // Written directly because setBookmarks() stamps the current time, which would leave the order
    // of age to the clock.
    Preferences::store().setValue(Preferences::kFileBookmarksKey, entries);

    Preferences::setBookmarks({}, QStringLiteral("/new.log"));
    EXPECT_EQ(storedBookmarks().size(), 100) << "an empty set at the limit drops nothing";

    // The new file would be number 101, so the entry with the smallest time, /f0.log at 1000,
    // makes room and the size stays 100.
    Preferences::setBookmarks({5}, QStringLiteral("/new.log"));
    const QVariantMap after = storedBookmarks();
    EXPECT_EQ(after.size(), 100);
    EXPECT_FALSE(after.contains("/f0.log"));
    EXPECT_TRUE(after.contains("/f1.log"));
    EXPECT_TRUE(after.contains("/new.log"));

    // Storing again refreshes an entry: /f1.log is now newer than /f2.log.
    Preferences::setBookmarks({1, 2}, QStringLiteral("/f1.log"));
    // /f1.log had 1001 but now carries the current time. That leaves /f2.log, at 1002, as the
    // oldest, and it goes when this file is added.
    Preferences::setBookmarks({6}, QStringLiteral("/newer.log"));
    EXPECT_TRUE(storedBookmarks().contains("/f1.log"));
    EXPECT_FALSE(storedBookmarks().contains("/f2.log"));
}

TEST_F(Preferences_, EntriesWithoutAUsedTimeAreDroppedFirst) {
    QVariantMap entries;
    // Two short of the limit, so the two odd entries below bring the store to exactly 100 and the
    // next new file forces a drop.
    for (int i = 0; i < Preferences::kMaxBookmarkedFiles - 2; ++i) {
        entries.insert(QStringLiteral("/f%1.log").arg(i), bookmarkEntry({i}, 1000.0 + i));
    }
    entries.insert(QStringLiteral("/no-used.log"), bookmarkEntry({1}, {}));
    // Read as a number, 5000 would make this the newest entry, above the 1097 of /f97.log. As text
    // it is no time at all.
    entries.insert(QStringLiteral("/text-used.log"), bookmarkEntry({1}, QStringLiteral("5000")));
    Preferences::store().setValue(Preferences::kFileBookmarksKey, entries);

    // Both count as stored at time 0, in no particular order between them.
    Preferences::setBookmarks({1}, QStringLiteral("/a.log"));
    // The two answers add up as 0 or 1 each, so a sum of 1 means exactly one entry went, whichever
    // it was.
    EXPECT_EQ(
        storedBookmarks().contains("/no-used.log") + storedBookmarks().contains("/text-used.log"),
        1);
    // The second new file pushes out the other one. /f0.log, the oldest with a real time, survives
    // because 1000 is above 0.
    Preferences::setBookmarks({1}, QStringLiteral("/b.log"));
    EXPECT_FALSE(storedBookmarks().contains("/no-used.log"));
    EXPECT_FALSE(storedBookmarks().contains("/text-used.log"));
    EXPECT_TRUE(storedBookmarks().contains("/f0.log"));
    EXPECT_EQ(storedBookmarks().size(), 100);
}
