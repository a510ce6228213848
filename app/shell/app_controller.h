#pragma once
// AppController: the application's one controller. It owns every document window and every compare
// window, opens log files (from the open dialog, Open Recent, the empty-state view, drops on the
// log view and the paths given on the command line), keeps at most one untitled placeholder
// window, remembers the open files as the session and reopens them at the next launch, builds the
// main menu and answers the commands that reach the application: those that need no file, and
// those forwarded to keyController() when no document window took them. GUI thread only.
//
// Ownership: the controllers in controllers() and diffControllers() belong to this object. A
// window reports its closing (documentClosed(), the compare window's closing signal); the
// controller is then dropped from its list and deleted on a later turn of the event loop, never
// inside its own close.
//
// Lifetime: shared() is made on first use and lives until the process ends; runOmbrix() closes
// every window and lets the controllers go before the application object does.

#include "app/support/command_router.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class DiffWindowController;
class DocumentWindowController;
class K8sConnectDialog;
class LogDocument;
class MainMenu;
class QIcon;
class QUrl;
class QWidget;
class RecentFilesMenu;
struct K8sTarget;

class AppController : public QObject, public CommandTarget {
    Q_OBJECT

  public:
    static AppController& shared();

    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // --- Launch and quitting ------------------------------------------------------------------
    // Builds the main menu, sets the window icon, starts the updater (not under the test host),
    // then either runs the screenshot mode or, on the next turn of the event loop, opens the files
    // handed over at launch (`handedOver`: the command line's paths) and then, only when no
    // document window is open by then, restores the last session and opens the untitled window
    // when nothing was restored.
    void applicationDidFinishLaunching(const QStringList& handedOver = {});
    // Files handed over: each goes through openDocument(), in order, until the application is
    // told to quit. Always true for one file; for a list, true when one opened or the list was
    // empty.
    bool applicationOpenFiles(const QStringList& paths);
    bool applicationOpenFile(const QString& path);
    // Files handed over while the application runs (dropped, or given to a later launch): opened
    // as applicationOpenFiles() does on a later turn of the event loop, never inside the event
    // that delivered them, since opening one may close the window that is handling that event.
    void openDocumentsLater(const QStringList& paths);
    // A later launch of Ombrix handed over `paths`: they open as openDocumentsLater() opens them.
    // A launch that named no file brings the newest document window forward instead, and makes
    // the untitled window when no window is visible (applicationShouldHandleReopen()).
    void laterLaunch(const QStringList& paths);
    // The application was asked to show itself again: with no visible window, and not under the
    // test host, shows the untitled window. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Writes the session of the windows still open and marks the application as terminating,
    // after which closing windows neither rewrites nor removes the session and opens no untitled
    // window. Returns true: the application may quit at once.
    bool applicationShouldTerminate();
    // The Quit command, also given by SIGTERM: applicationShouldTerminate(), then ends every
    // dialog that is up as cancelled, closes every window and leaves the event loop (every nested
    // one too). When a window refuses to close, the quit does not happen and the application goes
    // on as before: no longer terminating, its session written again.
    void terminate();
    bool isTerminating() const { return isTerminating_; }

    // --- Documents -----------------------------------------------------------------------------
    // Each returns the controller of the window it opened or brought forward, or null.
    //
    // Brings forward a window already showing the file (same path, same file identity, or same
    // path after resolving symbolic links, as long as the path still names the file the document
    // opened); refuses a compressed file or one the engine cannot open with an alert; else opens
    // it in a new window that takes the untitled window's place or is cascaded from the newest
    // document window, and records it in the recent files and the session.
    DocumentWindowController* openDocument(const QString& path);
    // Opens an entry of the recent-files list, following a file that was renamed since. A file
    // that can no longer be read is removed from the list, with an alert when `reportErrors`.
    DocumentWindowController* openRecent(const QString& path, bool reportErrors);
    // Brings the untitled window forward, or makes one (at `frame` when given, in screen
    // coordinates of the window's geometry). Null when the placeholder cannot be made.
    DocumentWindowController* openUntitled(std::optional<QRect> frame = std::nullopt);
    // Compares two files in a new compare window; a refused pair gives an alert and null.
    DiffWindowController* openDiff(const QString& leftPath, const QString& rightPath);

    // The open document windows in opening order; the last is the most recently opened.
    const std::vector<DocumentWindowController*>& controllers() const { return controllers_; }
    // The open compare windows in opening order.
    const std::vector<DiffWindowController*>& diffControllers() const { return diffControllers_; }
    // The documents of controllers(), in the same order.
    std::vector<std::shared_ptr<LogDocument>> openDocuments() const;
    // The controller showing exactly this document object, or null.
    DocumentWindowController* controller(const LogDocument* document) const;
    // The first controller whose window is the active window, else the last one; null when none.
    DocumentWindowController* keyController() const;
    // Called by a document window as it closes: drops it, rewrites the session and, when it was
    // the last titled window closed by hand, forgets the session and opens the untitled window in
    // its place.
    void documentClosed(DocumentWindowController* controller);

    // The connect dialog last shown for pod logs; null before the first.
    K8sConnectDialog* k8sDialog() const { return k8sDialog_.get(); }
    // Fills the File menu's Open Recent submenu.
    RecentFilesMenu* recentFilesMenu() const { return recentFilesMenu_; }
    // The main menu; null before applicationDidFinishLaunching() or buildMenus().
    MainMenu* mainMenu() const { return mainMenu_.get(); }

    // --- Actions -------------------------------------------------------------------------------
    // The open dialog: opens each chosen file in turn.
    void openDocumentAction();
    // An Open Recent item was chosen; `storedPath` is the path its entry was stored under.
    void openRecentAction(const QString& storedPath);
    void clearRecentFilesAction();
    // Asks for a left and a right file, then compares them (File > Compare Files…).
    void compareFilesAction();
    // Shows the pod-log connect sheet on the newest document window, else on the first visible
    // window; nothing without a window (File > Open Pod Logs…).
    void openPodLogsAction();
    // Steps to the next or previous match of the key document window's displayed search that
    // the filtered view shows, wrapping once; beeps when there is none.
    void findNextAction();
    void findPreviousAction();
    void toggleScrollPausesFollowAction();
    void emailSupport();

    // --- Commands --------------------------------------------------------------------------------
    // Commands that reach the application: its own actions, the forwarded document actions, and
    // the platform's (about, quit, window management, editing in a focused text field).
    bool respondsToCommand(std::string_view command) const override;
    bool validateCommand(std::string_view command) const override;
    void performCommand(std::string_view command) override;
    // The check mark of a command's menu item; none for an item without one.
    std::optional<bool> checkState(std::string_view command) const;
    // Whether a command stays enabled with no file open.
    static bool needsNoFile(std::string_view command);
    // Whether an Open Recent item that carries `storedPath` is enabled: its entry's file can be
    // found (where it was stored, or where its bookmark resolves), or, without an entry, a file
    // exists at the path.
    static bool openRecentEnabled(const QString& storedPath);
    // Whether the Open Recent submenu's "Clear Menu" is enabled: the list is not empty.
    static bool clearRecentFilesEnabled();

    // --- Menu, icon and support mail -----------------------------------------------------------
    // Builds the main menu once; every document and compare window gets it as its menu bar.
    void buildMenus();
    // Gives the application its window icon, when there is one.
    void applyDockIcon();
    // The application's icon (app/support/app_icon.h), made once.
    static const QIcon& appIcon();
    // The support address (app/support/support_contact.h).
    static QString supportEmail();
    // A mailto URL to supportEmail() with a subject and a body ending in supportDiagnostics();
    // none when the address makes no valid URL.
    static std::optional<QUrl> supportMailtoURL();
    // Three lines, with no final line feed: "Ombrix <version> (build <build>)", the operating
    // system, the processor. The version is the application's version, the build the
    // application object's property kBuildVersionProperty; a missing one reads "unknown".
    static constexpr const char* kBuildVersionProperty = "ombrixBuildVersion";
    static QString supportDiagnostics();

    // Shows an alert, window-modal on alertHost(), else application-modal.
    void presentError(const QString& message, const QString& info = {});
    // The window an alert sits on: the active window, or when that is a dialog (a file dialog,
    // a sheet, another alert) the window it sits on, as long as that window is still shown; else
    // the newest document window; null when no document window is open.
    QWidget* alertHost() const;

    // --- Session -------------------------------------------------------------------------------
    // Stores the paths of the titled documents in opening order; an empty list is not written.
    // Nothing while terminating.
    void persistSession();
    // Reopens the stored session's files that still exist; the number opened.
    int restoreLastSession();

    // After the event loop: closes the windows still open and deletes every controller while
    // the application object still lives, so that each document frees its engine handles.
    void releaseWindowsForExit();

    // Forgets that the application was told to quit, so that a test can go on.
    void setTerminatingForTest(bool terminating) { isTerminating_ = terminating; }

  private:
    AppController();
    ~AppController() override;

    // The window showing a file the same as `path`, brought forward; null when none.
    DocumentWindowController* bringOpenDocumentForward(const QString& path);
    // The newest visible window of the controllers other than `excluded`.
    QWidget* lastPlacedDocumentWindow(const DocumentWindowController* excluded) const;
    // The controllers of untitled documents, in opening order.
    std::vector<DocumentWindowController*> untitledControllers() const;
    // Makes the window of `document`, gives it the menu bar and keeps it in controllers().
    DocumentWindowController* makeController(std::shared_ptr<LogDocument> document);
    void placeNewWindow(DocumentWindowController* controller, std::optional<QRect> frame) const;
    // Closes `windows`, the untitled ones, after moving the sheets and alerts shown on them to
    // `heir`, the window that takes their place.
    void replaceWindows(const std::vector<DocumentWindowController*>& windows, QWidget* heir);
    void connectToPod(const K8sTarget& target);
    // The folder of the key window's log file, where file dialogs start at first; empty when no
    // titled window shows a file.
    QString keyDocumentFolder() const;
    void diffClosed(DiffWindowController* controller);
    // Runs the screenshot mode when the command line asks for it; whether it did.
    bool runCaptureModeIfRequested();
    // The part of the launch that waits for the next turn of the event loop.
    void finishLaunching();

    // Commands (app_controller_commands.cpp).
    struct ApplicationCommand;
    static const ApplicationCommand* applicationCommand(std::string_view command);
    static bool isForwarded(std::string_view command);
    // The controller whose titled document the forwarded commands act on; null when there is
    // none, or only the untitled one.
    DocumentWindowController* titledKeyController() const;
    void about();
    void arrangeInFront();
    // The settings and help windows.
    void showSettings();
    void showHelp(bool aiAssistantTopic);

    std::vector<DocumentWindowController*> controllers_;
    std::vector<DiffWindowController*> diffControllers_;
    std::unique_ptr<K8sConnectDialog> k8sDialog_;
    RecentFilesMenu* recentFilesMenu_;  // a child of this object
    std::unique_ptr<MainMenu> mainMenu_;
    bool isTerminating_ = false;
};

// The process's event loop: makes AppController::shared() the application's controller, launches
// with `handedOver` (the command line's files) handed over, runs the loop, closes every window and
// returns the exit status, 0. Call with the process's QApplication made.
int runOmbrix(const QStringList& handedOver);
