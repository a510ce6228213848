#include "app/support/recent_file.h"

#include "app/support/file_identity.h"
#include "app/support/file_path.h"
#include "app/support/recent_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

namespace {

// What a bookmark remembers of a file. The birth time (where the file system keeps one) tells a
// renamed file from a newer file that was given the inode of a deleted one.
struct BookmarkTarget {
    FileIdentity identity;
    std::optional<std::pair<qint64, quint32>> birth;  // seconds, nanoseconds
};

// The bookmark target of the file at `path` (symbolic links followed); none when it cannot be
// read, or when `regularOnly` and it is not a regular file.
std::optional<BookmarkTarget> targetOf(const QString& path, bool regularOnly) {
    struct statx info {};
    if (::statx(AT_FDCWD, FilePath::toBytes(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    if (regularOnly && !S_ISREG(info.stx_mode)) return std::nullopt;
    BookmarkTarget target{{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino}, {}};
    if (info.stx_mask & STATX_BTIME) target.birth = {info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
    return target;
}

QByteArray encode(const BookmarkTarget& target) {
    QByteArray text = QByteArray::number(static_cast<qulonglong>(target.identity.device)) + ':' +
                      QByteArray::number(static_cast<qulonglong>(target.identity.inode));
    if (target.birth) {
        text += ':' + QByteArray::number(target.birth->first) + '.' +
                QByteArray::number(target.birth->second);
    }
    return text;
}

// "<device>:<inode>" or "<device>:<inode>:<seconds>.<nanoseconds>"; none for anything else.
std::optional<BookmarkTarget> decode(const QByteArray& bookmark) {
    const QList<QByteArray> parts = bookmark.split(':');
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    bool deviceOk = false;
    bool inodeOk = false;
    BookmarkTarget target{{static_cast<dev_t>(parts[0].toULongLong(&deviceOk)),
                           static_cast<ino_t>(parts[1].toULongLong(&inodeOk))},
                          {}};
    if (!deviceOk || !inodeOk) return std::nullopt;
    if (parts.size() == 3) {
        const QList<QByteArray> birth = parts[2].split('.');
        bool secondsOk = false;
        bool nanosOk = false;
        if (birth.size() != 2) return std::nullopt;
        target.birth = {birth[0].toLongLong(&secondsOk), birth[1].toUInt(&nanosOk)};
        if (!secondsOk || !nanosOk) return std::nullopt;
    }
    return target;
}

bool matches(const BookmarkTarget& candidate, const BookmarkTarget& wanted) {
    if (candidate.identity != wanted.identity) return false;
    return !candidate.birth || !wanted.birth || *candidate.birth == *wanted.birth;
}

// The regular file of `folder` that the bookmark names. readdir()'s inode numbers narrow the
// search without a stat per entry; statx() then checks the device (a mount point's entry shows
// the inode of the folder underneath) and the birth time.
std::optional<QString> findInFolder(const QString& folder, const BookmarkTarget& wanted) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(FilePath::toBytes(folder).constData()),
                                            &::closedir);
    if (!dir) return std::nullopt;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_ino != wanted.identity.inode) continue;
        const QString candidate = folder + QLatin1Char('/') + FilePath::fromBytes(entry->d_name);
        const std::optional<BookmarkTarget> found = targetOf(candidate, true);
        if (found && matches(*found, wanted)) return candidate;
    }
    return std::nullopt;
}

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

std::optional<QString> RecentFile::currentPath() const {
    if (FilePath::exists(path)) return path;
    const std::optional<BookmarkTarget> wanted = decode(bookmark);
    if (!wanted) return std::nullopt;
    const QString folder = folderOf(path);
    if (folder.isEmpty()) return std::nullopt;
    return findInFolder(folder, *wanted);
}

QByteArray RecentFile::makeBookmark(const QString& path) {
    const std::optional<BookmarkTarget> target = targetOf(path, false);
    return target ? encode(*target) : QByteArray();
}

QVariant RecentFile::toStored() const {
    QVariantMap stored{{QStringLiteral("path"), FilePath::toStored(path)}};
    if (!bookmark.isEmpty()) stored.insert(QStringLiteral("bookmark"), bookmark);
    return stored;
}

std::optional<RecentFile> RecentFile::fromStored(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = stored.toMap();
    const std::optional<QString> path = FilePath::fromStored(map.value(QStringLiteral("path")));
    if (!path) return std::nullopt;
    const QVariant bookmark = map.value(QStringLiteral("bookmark"));
    return RecentFile{
        *path, bookmark.typeId() == QMetaType::QByteArray ? bookmark.toByteArray() : QByteArray()};
}

RecentFile::Snapshot RecentFile::Snapshot::of(const RecentFile& file) {
    return Snapshot{file, file.currentPath()};
}

QString RecentFile::Snapshot::displayPath() const {
    return FilePath::display(currentPath.value_or(file.path));
}

QString RecentFile::Snapshot::displayName() const {
    return lastComponent(displayPath());
}

QString RecentFile::Snapshot::folder() const {
    return abbreviateHome(folderOf(displayPath()), FilePath::display(RecentFiles::userHome()));
}

QString RecentFile::abbreviateHome(const QString& folder, const QString& home) {
    if (home.isEmpty() || home == QLatin1String("/")) return folder;
    if (folder == home) return QStringLiteral("~");
    if (folder.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}
