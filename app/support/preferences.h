#pragma once
// Preferences: the application's only settings store, over QSettings, under keys that all begin
// with "ombrix.". It gives typed accessors with the defaults below; it does no clamping and posts
// nothing: a writer that changes a setting clamps it itself and then posts
// Notification::PreferencesChanged. GUI thread only.
//
// Reads never fail: QSettings' INI files give strings back, so every read converts the stored value
// explicitly, and a missing, wrong-typed or unreadable value reads as the default (plain settings)
// or as empty (lists and bookmarks). File paths are stored only inside values, never as QSettings
// keys, where "/" would separate groups.

#include "app/support/recent_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <set>

class QSettings;

class Preferences {
  public:
    Preferences() = delete;

    static constexpr double kDefaultFontSize = 12;
    // At most this many files keep bookmarks; storing one more drops the least recently stored.
    static constexpr int kMaxBookmarkedFiles = 100;

    static constexpr const char* kFontSizeKey = "ombrix.fontSize";
    static constexpr const char* kShowLineNumbersKey = "ombrix.showLineNumbers";
    static constexpr const char* kWordWrapKey = "ombrix.wordWrap";
    static constexpr const char* kFollowOnOpenKey = "ombrix.followOnOpen";
    static constexpr const char* kScrollPausesFollowKey = "ombrix.scrollPausesFollow";
    static constexpr const char* kReopenLastSessionKey = "ombrix.reopenLastSession";
    static constexpr const char* kColorizeLevelsKey = "ombrix.colorizeLevels";
    static constexpr const char* kLastSessionPathsKey = "ombrix.lastSessionPaths";
    static constexpr const char* kRecentFilesKey = "ombrix.recentFiles";
    static constexpr const char* kFileBookmarksKey = "ombrix.fileBookmarks";

    // Plain settings. Writing stores the value unchanged.
    static double fontSize();  // points; default 12
    static void setFontSize(double points);
    static bool showLineNumbers();  // default true
    static void setShowLineNumbers(bool on);
    static bool wordWrap();  // default false
    static void setWordWrap(bool on);
    static bool followOnOpen();  // default false
    static void setFollowOnOpen(bool on);
    static bool scrollPausesFollow();  // default true
    static void setScrollPausesFollow(bool on);
    static bool reopenLastSession();  // default true
    static void setReopenLastSession(bool on);
    static bool colorizeLevels();  // default true
    static void setColorizeLevels(bool on);

    // The paths open when the session was last saved, in opening order, each stored as
    // FilePath::toStored() gives it. Writing an empty list changes nothing; forgetSession()
    // removes the stored list.
    static QStringList lastSessionPaths();
    static void setLastSessionPaths(const QStringList& paths);
    static void forgetSession();

    // The recent-files list, newest first, in the stored form of RecentFile. A value that is not a
    // list, or a list with an element that is not a dictionary, reads as empty; an element without
    // a string "path" is skipped. Writing replaces the whole list.
    static QList<RecentFile> recentFiles();
    static void setRecentFiles(const QList<RecentFile>& files);

    // Bookmarked 0-based source lines of the file at `path` (the key exactly as given).
    static std::set<std::uint64_t> bookmarks(const QString& path);
    // Stores the lines (an empty set removes the path's entry) with the current time as the entry's
    // last use, then drops the least recently used entries beyond kMaxBookmarkedFiles.
    static void setBookmarks(const std::set<std::uint64_t>& lines, const QString& path);

    // The settings object itself (to remove a key, or to sync before quitting).
    static QSettings& store();

    // Points the store at an INI file, replacing the user's settings for the rest of the process
    // (or until the next call).
    static void useFileForTest(const QString& iniPath);
};
