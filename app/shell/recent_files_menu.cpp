#include "app/shell/recent_files_menu.h"

#include "app/support/preferences.h"
#include "app/support/recent_file.h"

#include <QAction>
#include <QHash>
#include <QMenu>

namespace {

// Menu texts treat "&" as the mark of a shortcut letter; a file name shows it as written.
QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString itemTitle(const RecentFile::Snapshot& snapshot, const QHash<QString, int>& nameCounts) {
    const QString name = snapshot.displayName();
    if (nameCounts.value(name) <= 1) return name;
    return name + QStringLiteral(" \u2014 ") + snapshot.folder();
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
    for (const RecentFile::Snapshot& snapshot : snapshots) {
        QAction* item = menu->addAction(menuText(itemTitle(snapshot, nameCounts)));
        item->setData(snapshot.file.path);
        item->setToolTip(snapshot.displayPath());
        const QString storedPath = snapshot.file.path;
        connect(item, &QAction::triggered, this,
                [this, storedPath] { emit openRecentRequested(storedPath); });
    }
    if (!snapshots.isEmpty()) menu->addSeparator();
    QAction* clearItem = menu->addAction(tr("Clear Menu"));
    connect(clearItem, &QAction::triggered, this, &RecentFilesMenu::clearRecentFilesRequested);
}
