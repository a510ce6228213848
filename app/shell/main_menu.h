#pragma once
// MainMenu: the application's menus, built once in code: the application menu ("Ombrix"),
// "File", "Edit", "View", "Navigate", "Window" and "Help". Every item is bound to a command name
// and carries no target: the command router sends it to the focused view, the active document
// window or AppController (app/support/command_router.h). Items are enabled and their check marks
// set when a menu is about to show; a shortcut is checked again when it fires. Each document and
// compare window shows the same menus in its own menu bar; every other window of the application
// takes their shortcuts when it is shown, as the one menu bar of other platforms serves every
// window. Every menu, item and submenu has an access key of its own (Alt+F opens "File"; F10 the
// first menu). The Window menu ends with the document, pod-stream and compare windows by title,
// a check mark on the active one; choosing one brings it to the front. GUI thread only.

#include "app/support/command_router.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <string_view>

class AppController;
class QEvent;
class QAction;
class QMainWindow;
class QMenu;
class QWidget;

// The names of the commands that reach the application; the menu binds its items to these, to
// the log view's (command_router.h) and to the document window's (document_window_controller.h).
namespace Command {
// Application menu.
inline constexpr std::string_view about = "about";
inline constexpr std::string_view checkForUpdates = "checkForUpdates";
inline constexpr std::string_view showSettings = "showSettings";
inline constexpr std::string_view terminate = "terminate";
// File.
inline constexpr std::string_view openDocument = "openDocument";
inline constexpr std::string_view compareFiles = "compareFiles";
inline constexpr std::string_view openPodLogs = "openPodLogs";
inline constexpr std::string_view performClose = "performClose";
// Edit: the text editing commands, answered for the focused text field.
inline constexpr std::string_view undo = "undo";
inline constexpr std::string_view redo = "redo";
inline constexpr std::string_view cut = "cut";
inline constexpr std::string_view paste = "paste";
inline constexpr std::string_view deleteSelection = "delete";
// View.
inline constexpr std::string_view toggleScrollPausesFollow = "toggleScrollPausesFollow";
// Window.
inline constexpr std::string_view performMiniaturize = "performMiniaturize";
inline constexpr std::string_view performZoom = "performZoom";
inline constexpr std::string_view arrangeInFront = "arrangeInFront";
// Help.
inline constexpr std::string_view showHelp = "showHelp";
inline constexpr std::string_view showMCPHelp = "showMCPHelp";
inline constexpr std::string_view emailSupport = "emailSupport";
}  // namespace Command

class MainMenu : public QObject {
    Q_OBJECT

  public:
    // Builds every menu; `app` gives the check marks and the Open Recent items' state and
    // must outlive the menu.
    explicit MainMenu(AppController& app);
    ~MainMenu() override;

    // Gives `window` a menu bar holding the menus, and lists it in the Window menu while it is
    // shown.
    void attach(QMainWindow* window);

    // The top-level menus in menu-bar order.
    const QList<QMenu*>& menus() const { return menus_; }
    QMenu* openRecentMenu() const { return openRecentMenu_; }
    QMenu* windowMenu() const { return windowMenu_; }
    // The Window menu's items that stand for the windows, in opening order.
    const QList<QAction*>& windowItems() const { return windowItems_; }
    // The first item bound to `command`; null when no item is.
    QAction* action(std::string_view command) const;

  protected:
    // Watches every window of the application being shown, to lend it the shortcuts, and the
    // listed windows being shown, hidden, renamed and activated.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Makes the items' shortcuts work in `window` when it has no menu bar of these menus: every
    // item's in a window that blocks nothing (the settings and help windows, whose document
    // commands act on the newest document window); only those of the application's own commands
    // in a window-modal one (a sheet or an alert on a document window), whose document commands
    // would act on the window it blocks; none in an application-modal one (a file dialog, an
    // alert waiting for its answer), since every window behind it is blocked.
    void lendShortcuts(QWidget* window) const;
    bool showsMenus(const QWidget* window) const;
    QMenu* addMenu(const QString& title);
    QAction* addItem(QMenu* menu, const QString& title, std::string_view command,
                     const QKeySequence& shortcut = {});
    void buildApplicationMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildViewMenu();
    void buildNavigateMenu();
    void buildWindowMenu();
    void buildHelpMenu();
    void updateCheckMarks(QMenu* menu) const;
    void enableRecentItems() const;
    bool isListed(const QObject* window) const;
    // Lists the attached windows that are shown, in opening order, below the Window menu's own
    // items.
    void listWindows();
    // Marks the item of the active window, or of the window whose sheet or alert is active.
    void markActiveWindow() const;

    AppController& app_;
    QList<QMenu*> menus_;  // owned; parentless, as each is shown in several menu bars
    QMenu* openRecentMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QAction* windowListSeparator_ = nullptr;
    QList<QPointer<QMainWindow>> windows_;        // attached, in opening order
    QList<QAction*> windowItems_;                 // one per shown window of windows_
    QList<QPointer<QMainWindow>> listedWindows_;  // the window of each of windowItems_
};
