/*
 * Translates between typed settings and the loosely typed QVariants of one QSettings object, which
 * is opened on first use and held in a static slot. Plain getters pass the stored value through a
 * reader that checks its type before converting and gives nothing when it does not fit, so the
 * getter can fall back to its default. Lists and bookmarks are checked level by level and read as
 * empty instead. Setters replace the whole value under a key; setBookmarks() therefore reads the
 * map of all files first, changes one entry and writes everything back.
 */
#include "app/support/preferences.h"

#include "app/support/file_path.h"

#include <QDateTime>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the origin of a bookmark entry's
// "used" time.
constexpr double kReferenceDateOffset = 978307200.0;

// The bookmarks value maps each path to {"lines": [3, 17], "used": seconds}. Entries already
// stored are found by these names: under another "lines" name they would read as empty, under
// another "used" name as the oldest.
const QString kLinesField = QStringLiteral("lines");
const QString kUsedField = QStringLiteral("used");

std::unique_ptr<QSettings>& storeSlot() {
    static std::unique_ptr<QSettings> settings;
    return settings;
}

// Text and booleans are not numbers here: readDouble() parses text itself, and usedTime() treats
// it as no time at all.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

// Stricter than QVariant::toBool(), which takes nearly any non-empty text for true: " TRUE " reads
// as true, but "yes" or the number 1 gives nothing, and the caller's default applies.
std::optional<bool> readBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return std::nullopt;
}

std::optional<double> readDouble(const QVariant& value) {
    bool ok = false;
    double number = 0;
    if (isNumber(value)) {
        number = value.toDouble(&ok);
    } else if (value.typeId() == QMetaType::QString) {
        number = value.toString().trimmed().toDouble(&ok);  // C locale, whatever the user's
    }
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// A list of paths in their stored form (FilePath::toStored). An INI file gives a one-element list
// back as the element itself.
QStringList readPathList(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QStringList:
            return value.toStringList();
        case QMetaType::QString:
        case QMetaType::QByteArray:
            // Dereferenced without a check because fromStored() gives none only for a value that
            // is neither text nor bytes, which these two cases rule out.
            return {*FilePath::fromStored(value)};
        case QMetaType::QVariantList: {
            QStringList paths;
            for (const QVariant& element : value.toList()) {
                const std::optional<QString> path = FilePath::fromStored(element);
                // One unreadable element empties the whole list rather than shortening it.
                if (!path) return {};
                paths.append(*path);
            }
            return paths;
        }
        default:
            return {};
    }
}

// Paths in a form readPathList() reads: a plain list of text while every name is UTF-8, as
// before; else a list of text and bytes (or the bytes alone, since an INI file writes a
// one-element list in binary).
QVariant storedPathList(const QStringList& paths) {
    QVariantList stored;
    bool allText = true;
    for (const QString& path : paths) {
        stored.append(FilePath::toStored(path));
        allText = allText && stored.back().typeId() == QMetaType::QString;
    }
    // An empty list also leaves here, as allText was never cleared. Two paths of which one holds
    // the byte 0xFE become a list of text and bytes; that path alone becomes just its bytes.
    if (allText) return paths;
    return stored.size() == 1 ? stored.front() : QVariant(stored);
}

std::optional<std::uint64_t> readLineNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong: {
            const qlonglong number = value.toLongLong();
            if (number < 0) return std::nullopt;
            return static_cast<std::uint64_t>(number);
        }
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toULongLong();
        case QMetaType::Double: {
            const double number = value.toDouble();
            // 2^64 itself does not fit.
            if (!(number >= 0 && number < 18446744073709551616.0) || std::trunc(number) != number) {
                return std::nullopt;
            }
            return static_cast<std::uint64_t>(number);
        }
        default:
            return std::nullopt;
    }
}

// A missing key gives an invalid QVariant, which readBool() refuses just as it does unreadable
// text, so both cases end in `fallback`.
bool readSetting(const char* key, bool fallback) {
    return readBool(Preferences::store().value(QLatin1String(key))).value_or(fallback);
}

void writeSetting(const char* key, const QVariant& value) {
    Preferences::store().setValue(QLatin1String(key), value);
}

double usedTime(const QVariant& entry) {
    if (entry.typeId() != QMetaType::QVariantMap) return 0;
    const QVariant used = entry.toMap().value(kUsedField);
    return isNumber(used) ? used.toDouble() : 0;
}

// Drops the least recently stored entries until `maxEntries` remain. Entries without a "used"
// time count as the oldest.
void evictOldest(QVariantMap& entries, int maxEntries) {
    // Signed on purpose of the test below: 98 entries with a limit of 100 give -2 and nothing is
    // dropped, while 102 give 2 and the two with the smallest times go.
    const qsizetype excess = entries.size() - maxEntries;
    if (excess <= 0) return;
    std::vector<std::pair<double, QString>> byAge;
    byAge.reserve(static_cast<size_t>(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // The keys are copied out first, so that the removals at the end do not disturb the map
        // while it is being walked. Entries with equal times are dropped in no particular order.
        byAge.emplace_back(usedTime(it.value()), it.key());
    }
    std::sort(byAge.begin(), byAge.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i < excess; ++i) entries.remove(byAge[static_cast<size_t>(i)].second);
}

// Dividing by 1000.0 keeps the milliseconds as a fraction: 1700000000000 ms since the Unix epoch
// gives 721692800.0.
double secondsSinceReferenceDate() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

}  // namespace

QSettings& Preferences::store() {
    std::unique_ptr<QSettings>& settings = storeSlot();
    // When useFileForTest() ran first the slot is already filled, and the user's own settings are
    // not opened here.
    if (!settings) {
        settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                               QStringLiteral("Ombrix"), QStringLiteral("Ombrix"));
    }
    return *settings;
}

void Preferences::useFileForTest(const QString& iniPath) {
    // The assignment destroys the previous QSettings, which writes out its pending changes; a
    // reference obtained from store() before this call is dangling afterwards.
    storeSlot() = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

double Preferences::fontSize() {
    // The text "14" from an INI file reads as 14, and "large" as the default 12. No range is
    // applied, so a stored -3 comes back as -3.
    return readDouble(store().value(QLatin1String(kFontSizeKey))).value_or(kDefaultFontSize);
}
void Preferences::setFontSize(double points) {
    writeSetting(kFontSizeKey, points);
}

bool Preferences::showLineNumbers() {
    return readSetting(kShowLineNumbersKey, true);
}
void Preferences::setShowLineNumbers(bool on) {
    writeSetting(kShowLineNumbersKey, on);
}

bool Preferences::wordWrap() {
    return readSetting(kWordWrapKey, false);
}
void Preferences::setWordWrap(bool on) {
    writeSetting(kWordWrapKey, on);
}

bool Preferences::followOnOpen() {
    return readSetting(kFollowOnOpenKey, false);
}
void Preferences::setFollowOnOpen(bool on) {
    writeSetting(kFollowOnOpenKey, on);
}

bool Preferences::scrollPausesFollow() {
    return readSetting(kScrollPausesFollowKey, true);
}
void Preferences::setScrollPausesFollow(bool on) {
    writeSetting(kScrollPausesFollowKey, on);
}

bool Preferences::reopenLastSession() {
    return readSetting(kReopenLastSessionKey, true);
}
void Preferences::setReopenLastSession(bool on) {
    writeSetting(kReopenLastSessionKey, on);
}

bool Preferences::colorizeLevels() {
    return readSetting(kColorizeLevelsKey, true);
}
void Preferences::setColorizeLevels(bool on) {
    writeSetting(kColorizeLevelsKey, on);
}

QStringList Preferences::lastSessionPaths() {
    return readPathList(store().value(QLatin1String(kLastSessionPathsKey)));
}

void Preferences::setLastSessionPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    writeSetting(kLastSessionPathsKey, storedPathList(paths));
}

void Preferences::forgetSession() {
    store().remove(QLatin1String(kLastSessionPathsKey));
}

QList<RecentFile> Preferences::recentFiles() {
    QVariant stored = store().value(QLatin1String(kRecentFilesKey));
    // One dictionary where a list is expected is a one-element list.
    if (stored.typeId() == QMetaType::QVariantMap) stored = QVariantList{stored};
    if (stored.typeId() != QMetaType::QVariantList) return {};
    const QVariantList elements = stored.toList();
    QList<RecentFile> files;
    // The two failures differ in reach: a number among the dictionaries empties the result, while
    // a dictionary that RecentFile::fromStored() refuses costs only itself.
    for (const QVariant& element : elements) {
        if (element.typeId() != QMetaType::QVariantMap) return {};
        if (std::optional<RecentFile> file = RecentFile::fromStored(element)) files.append(*file);
    }
    return files;
}

// An empty `files` is written too, unlike in setLastSessionPaths(), so clearing the list takes
// effect.
void Preferences::setRecentFiles(const QList<RecentFile>& files) {
    QVariantList stored;
    stored.reserve(files.size());
    for (const RecentFile& file : files) stored.append(file.toStored());
    writeSetting(kRecentFilesKey, stored);
}

// Reading leaves the entry's "used" time alone, so only storing bookmarks keeps a file from being
// evicted.
std::set<std::uint64_t> Preferences::bookmarks(const QString& path) {
    const QVariant stored = store().value(QLatin1String(kFileBookmarksKey));
    if (stored.typeId() != QMetaType::QVariantMap) return {};
    const QVariant entry = stored.toMap().value(path);
    if (entry.typeId() != QMetaType::QVariantMap) return {};
    const QVariant lines = entry.toMap().value(kLinesField);
    if (lines.typeId() != QMetaType::QVariantList) return {};
    std::set<std::uint64_t> result;
    for (const QVariant& line : lines.toList()) {
        const std::optional<std::uint64_t> number = readLineNumber(line);
        // A single bad line number discards the file's whole set, not just that line.
        if (!number) return {};
        result.insert(*number);
    }
    return result;
}

void Preferences::setBookmarks(const std::set<std::uint64_t>& lines, const QString& path) {
    const QVariant stored = store().value(QLatin1String(kFileBookmarksKey));
    // A stored value of another type is treated as no entries, and the write at the end replaces
    // it.
    QVariantMap entries =
        stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    if (lines.empty()) {
        entries.remove(path);
    } else {
        QVariantList sorted;  // a std::set iterates in ascending order
        // The explicit qulonglong matters: where std::uint64_t is unsigned long, a plain QVariant
        // would carry the type ULong, which readLineNumber() does not accept, and the bookmarks
        // would read back as empty.
        for (std::uint64_t line : lines) sorted.append(QVariant::fromValue<qulonglong>(line));
        entries.insert(
            path, QVariantMap{{kLinesField, sorted}, {kUsedField, secondsSinceReferenceDate()}});
    }
    // Runs after the insertion so that the new entry counts towards the limit: a 101st file makes
    // the excess 1, and the entry with the smallest time is dropped before the map is written.
    evictOldest(entries, kMaxBookmarkedFiles);
    writeSetting(kFileBookmarksKey, entries);
}
