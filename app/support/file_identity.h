#pragma once
// FileIdentity: which file a path names, as the device and inode that stat() reports (symbolic
// links followed). The application's one notion of "the same file" builds on it: RecentFiles uses
// it for the recent list, the application controller to find a window that already shows a file,
// the export check to refuse writing over an open log. Any thread.

#include <QString>

#include <sys/types.h>

#include <optional>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    // The identity of the file at `path`; none when stat() fails (missing, no permission).
    static std::optional<FileIdentity> of(const QString& path);

    // `path` made absolute with every symbolic link resolved. A path whose file does not exist gets
    // its folder resolved and keeps its last component; a path whose folder is missing too comes
    // back absolute and cleaned.
    static QString resolveSymlinks(const QString& path);
};
