#pragma once
// RecentFile: one remembered file of the recent-files list, and its stored form. GUI thread only
// (Snapshot values may be read anywhere).
//
// The bookmark is what lets the list find a file that was renamed after it was opened: the file's
// device, inode and (where the file system keeps one) birth time, as text. It is resolved by
// looking for that file among the entries of the folder the file was opened in, so a file renamed
// inside its folder is found; one moved to another folder, or deleted, is not, and a newer file
// that got a deleted file's inode is told apart by its birth time.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

struct RecentFile {
    QString path;         // the path under which the file was opened
    QByteArray bookmark;  // empty when none could be made

    friend bool operator==(const RecentFile&, const RecentFile&) = default;

    // Where the file is now: `path` while something exists there, else the file the bookmark
    // resolves to, else none. Computed afresh on every call; the bookmark is never refreshed.
    std::optional<QString> currentPath() const;

    // A bookmark of the file at `path`; empty when the file cannot be read (stat() fails).
    static QByteArray makeBookmark(const QString& path);

    // The stored form: {"path": the path's stored form (FilePath::toStored: text, or bytes for a
    // name that is not UTF-8), "bookmark": bytes (only when there is one)}.
    QVariant toStored() const;
    // None for a value that is not a dictionary or whose "path" is neither text nor bytes; a
    // "bookmark" that is not bytes reads as none.
    static std::optional<RecentFile> fromStored(const QVariant& stored);

    // One row of the list as shown, made when the list is shown.
    struct Snapshot;

    // `folder` with `home` abbreviated: `home` itself reads "~", a folder inside it "~/…"; any
    // other folder (also one whose name merely begins with the home folder's text) reads in full.
    static QString abbreviateHome(const QString& folder, const QString& home);
};

struct RecentFile::Snapshot {
    RecentFile file;
    std::optional<QString> currentPath;

    static Snapshot of(const RecentFile& file);

    // currentPath when present, else the stored path, as shown (FilePath::display).
    QString displayPath() const;
    // The last component of displayPath().
    QString displayName() const;
    // The folder of displayPath() with the home folder shown as "~".
    QString folder() const;
};
