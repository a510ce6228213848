/*
 * Each change to the recent-files list passes through store(), which saves the list and only then
 * posts the notification. noteOpened() matches entries by the file they lead to now, while
 * reconcile() and remove() compare the stored text. The home folder is kept apart from the list,
 * in one static slot.
 */
#include "app/support/recent_files.h"

#include "app/support/file_identity.h"
#include "app/support/file_path.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/recent_file.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <optional>

namespace {

// An empty home folder in the database entry falls through to Qt's answer, just as a missing entry
// does.
QString homeFromPasswordDatabase() {
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        const QString home = FilePath::fromBytes(entry->pw_dir);
        if (!home.isEmpty()) return QDir::cleanPath(home);
    }
    return QDir::cleanPath(QDir::homePath());
}

// Returns a reference so that the test setter writes the same string that userHome() reads.
QString& homeSlot() {
    static QString home = homeFromPasswordDatabase();
    return home;
}

// A file found under a new name is matched by that name. When nothing is found the stored path
// stands in, so the entry of a deleted file can still be matched by its text.
QString matchingPath(const RecentFile& file) {
    return file.currentPath().value_or(file.path);
}

void store(const QList<RecentFile>& files) {
    Preferences::setRecentFiles(files);
    NotificationHub::post(Notification::RecentFilesChanged);
}

}  // namespace

void RecentFiles::noteOpened(const QString& path) {
    QList<RecentFile> files = Preferences::recentFiles();
    std::optional<RecentFile> previous;
    // The index advances only past an entry that stays, because removeAt() moves the next one into
    // the same place.
    for (qsizetype i = 0; i < files.size();) {
        if (sameFile(matchingPath(files[i]), path)) {
            // The list is newest first, so the first match carries the latest bookmark.
            if (!previous) previous = files[i];
            files.removeAt(i);
        } else {
            ++i;
        }
    }
    QByteArray bookmark = RecentFile::makeBookmark(path);
    if (bookmark.isEmpty() && previous) bookmark = previous->bookmark;
    files.prepend(RecentFile{path, bookmark});
    if (files.size() > kMaxEntries) files.resize(kMaxEntries);
    store(files);
}

void RecentFiles::reconcile(const QString& oldPath, const QString& newPath,
                            const QByteArray& bookmark) {
    QList<RecentFile> files = Preferences::recentFiles();
    files.removeIf([&](const RecentFile& file) { return file.path == oldPath; });
    for (RecentFile& file : files) {
        if (file.path != newPath) continue;
        if (file.bookmark.isEmpty() && !bookmark.isEmpty()) file.bookmark = bookmark;
        break;
    }
    store(files);
}

void RecentFiles::remove(const QString& path) {
    QList<RecentFile> files = Preferences::recentFiles();
    files.removeIf([&](const RecentFile& file) { return file.path == path; });
    store(files);
}

void RecentFiles::clear() {
    store({});
}

bool RecentFiles::sameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    const std::optional<FileIdentity> identityA = FileIdentity::of(a);
    const std::optional<FileIdentity> identityB = FileIdentity::of(b);
    // If either file cannot be identified, the comparison falls through to the resolved paths.
    if (identityA && identityB) return *identityA == *identityB;
    return FileIdentity::resolveSymlinks(a) == FileIdentity::resolveSymlinks(b);
}

QString RecentFiles::userHome() {
    return homeSlot();
}

void RecentFiles::setUserHomeForTest(const QString& home) {
    homeSlot() = home;
}
