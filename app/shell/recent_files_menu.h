#pragma once
// RecentFilesMenu: fills the File menu's Open Recent submenu from the stored recent-files list each
// time the submenu is about to show, so it always shows the stored state and where moved files are
// now. Holds no state of its own. GUI thread only.
//
// Item i opens the entry's stored path (the item's data), not where the file is now; its tooltip
// is where the file is now. A last "Clear Menu" item clears the list. Both reach the application
// through this object's signals.

#include <QObject>

class QMenu;

class RecentFilesMenu : public QObject {
    Q_OBJECT

  public:
    explicit RecentFilesMenu(QObject* parent = nullptr);

    // Fills `menu` now and again each time it is about to show, for as long as both live.
    void attach(QMenu* menu);

    // Rebuilds the items of `menu` from the stored list: one item per entry, titled with the
    // file's name (and " — " and its folder when several entries share that name), each cut to a
    // few dozen characters and shown on one line (FilePath::display), then a separator when the
    // list was not empty, then "Clear Menu".
    void populate(QMenu* menu);

  signals:
    // An entry's item was chosen; `storedPath` is the path the entry was stored under.
    void openRecentRequested(const QString& storedPath);
    // "Clear Menu" was chosen.
    void clearRecentFilesRequested();
};
