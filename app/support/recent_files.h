#pragma once
// RecentFiles: the operations on the recent-files list, which lives only in Preferences (newest
// first, at most kMaxEntries after each noteOpened). Every change posts
// Notification::RecentFilesChanged, also when it found nothing to change. GUI thread only.

#include <QString>

class RecentFiles {
  public:
    RecentFiles() = delete;

    static constexpr int kMaxEntries = 10;

    // Puts the file at `path` first, dropping every entry that names the same file (by its current
    // path), and keeps the newest kMaxEntries. The entry gets a fresh bookmark, or the dropped
    // entry's bookmark when none can be made.
    static void noteOpened(const QString& path);

    // After a recent file was opened at `newPath` instead of its stored `oldPath`: drops the
    // entries stored under `oldPath` (exact text) and gives the first entry stored under `newPath`
    // the old `bookmark` when it has none.
    static void reconcile(const QString& oldPath, const QString& newPath,
                          const QByteArray& bookmark);

    // Drops every entry stored under exactly this text.
    static void remove(const QString& path);

    // Empties the list.
    static void clear();

    // Whether two paths name the same file: equal texts; else, when both can be stat()ed, the same
    // device and inode (so another hard link or a symbolic link is the same file); else equal paths
    // after resolving symbolic links.
    static bool sameFile(const QString& a, const QString& b);

    // The home folder of the process's real user from the password database, else $HOME; computed
    // once. Recent folders inside it are shown with "~".
    static QString userHome();
    static void setUserHomeForTest(const QString& home);
};
