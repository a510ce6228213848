#include "app/shell/recent_files_menu.h"

#include "app/support/access_keys.h"
#include "app/support/plain_text.h"
#include "app/support/preferences.h"
#include "app/support/recent_file.h"

#include <QAction>
#include <QFontMetrics>
#include <QHash>
#include <QMenu>

namespace {

// How wide a name and a folder may be in an item, in average characters of the menu's font: a
// menu takes the width of its widest item, and a long name would make it as wide as the screen.
// A name is cut in the middle, where two names of one log most often differ least; a folder at
// its start, as the empty window's list cuts them.
constexpr int kNameMaxCharacters = 50;
constexpr int kFolderMaxCharacters = 40;

QString itemTitle(const RecentFile::Snapshot& snapshot, const QHash<QString, int>& nameCounts,
                  const QFontMetrics& metrics) {
    const QString name = snapshot.displayName();
    const QString shownName =
        metrics.elidedText(name, Qt::ElideMiddle, metrics.averageCharWidth() * kNameMaxCharacters);
    if (nameCounts.value(name) <= 1) return shownName;
    return shownName + QStringLiteral(" \u2014 ") +
           metrics.elidedText(snapshot.folder(), Qt::ElideLeft,
                              metrics.averageCharWidth() * kFolderMaxCharacters);
}

}  // namespace

RecentFilesMenu::RecentFilesMenu(QObject* parent) : QObject(parent) {}

void RecentFilesMenu::attach(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { populate(menu); });
    populate(menu);
}

void RecentFilesMenu::populate(QMenu* menu) {
    menu->clear();
    menu->setToolTipsVisible(true);
    QList<RecentFile::Snapshot> snapshots;
    QHash<QString, int> nameCounts;
    for (const RecentFile& file : Preferences::recentFiles()) {
        snapshots.append(RecentFile::Snapshot::of(file));
        ++nameCounts[snapshots.last().displayName()];
    }
    const QFontMetrics metrics(menu->font());
    const QString clearTitle = tr("&Clear Menu");
    // Each file takes a key of its own from its name, once Clear Menu has its key.
    AccessKeys keys({clearTitle});
    for (const RecentFile::Snapshot& snapshot : snapshots) {
        QAction* item = menu->addAction(keys.title(itemTitle(snapshot, nameCounts, metrics)));
        item->setData(snapshot.file.path);
        item->setToolTip(PlainText::toolTip(snapshot.displayPath()));
        const QString storedPath = snapshot.file.path;
        connect(item, &QAction::triggered, this,
                [this, storedPath] { emit openRecentRequested(storedPath); });
    }
    if (!snapshots.isEmpty()) menu->addSeparator();
    QAction* clearItem = menu->addAction(clearTitle);
    connect(clearItem, &QAction::triggered, this, &RecentFilesMenu::clearRecentFilesRequested);
}
