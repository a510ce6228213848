/*
 * Holds the application's one controller and answers launch, open, quit and menu-command calls
 * with fixed neutral values. Opening a list of files goes path by path through openDocument(), and
 * terminate() takes the same route as an outside quit request, where persistSession() is called
 * before isTerminating_ is raised. Callers have to expect null, false, an empty value or no value
 * from the remaining queries.
 */
#include "app/app_controller.h"

#include "app/k8s_connect_dialog.h"
#include "app/log_document.h"
#include "app/main_menu.h"
#include "app/recent_files_menu.h"

#include <QIcon>
#include <QUrl>

// The document windows are being built; until they are, this controller opens none and the
// operations that need one answer null or do nothing.

AppController& AppController::shared() {
    // Never destroyed: runOmbrix() lets the windows go while the application object still lives.
    static AppController* const instance = new AppController;
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together, so callers all share one object.
    return *instance;
}

// RecentFilesMenu gets `this` while the controller is still under construction, so its constructor
// must not rely on members declared after recentFilesMenu_.
AppController::AppController() : recentFilesMenu_(new RecentFilesMenu(this)) {}

AppController::~AppController() = default;

void AppController::applicationDidFinishLaunching() {}

bool AppController::applicationOpenFile(const QString& path) {
    openDocument(path);
    return true;
}

bool AppController::applicationOpenFiles(const QStringList& paths) {
    // An empty list counts as success, since there was nothing that could fail.
    bool anyOpened = paths.isEmpty();
    // The call stands left of ||, so short-circuiting cannot skip it: after one success the
    // remaining paths are still handed to openDocument().
    for (const QString& path : paths) anyOpened = openDocument(path) != nullptr || anyOpened;
    return anyOpened;
}

bool AppController::applicationShouldTerminate() {
    // Comes before the flag, so that on a first request the session step still sees isTerminating_
    // unset.
    persistSession();
    isTerminating_ = true;
    return true;
}

void AppController::terminate() {
    applicationShouldTerminate();
}

DocumentWindowController* AppController::openDocument(const QString&) {
    return nullptr;
}
DocumentWindowController* AppController::openRecent(const QString&, bool) {
    return nullptr;
}
DocumentWindowController* AppController::openUntitled(std::optional<QRect>) {
    return nullptr;
}
DiffWindowController* AppController::openDiff(const QString&, const QString&) {
    return nullptr;
}
std::vector<std::shared_ptr<LogDocument>> AppController::openDocuments() const {
    return {};
}
DocumentWindowController* AppController::controller(const LogDocument*) const {
    return nullptr;
}
DocumentWindowController* AppController::keyController() const {
    return nullptr;
}
void AppController::documentClosed(DocumentWindowController*) {}

void AppController::openDocumentAction() {}
void AppController::openRecentAction(const QString&) {}
void AppController::clearRecentFilesAction() {}
void AppController::compareFilesAction() {}
void AppController::openPodLogsAction() {}
void AppController::findNextAction() {}
void AppController::findPreviousAction() {}
void AppController::toggleScrollPausesFollowAction() {}
void AppController::emailSupport() {}

bool AppController::respondsToCommand(std::string_view) const {
    return false;
}
bool AppController::validateCommand(std::string_view) const {
    return false;
}
void AppController::performCommand(std::string_view) {}
std::optional<bool> AppController::checkState(std::string_view) const {
    return std::nullopt;
}
bool AppController::needsNoFile(std::string_view) {
    return false;
}

void AppController::buildMenus() {}
void AppController::applyDockIcon() {}

const QIcon& AppController::appIcon() {
    // Static because a reference is handed out; an ordinary local would be gone before the caller
    // could use it.
    static const QIcon icon;
    return icon;
}

QString AppController::supportEmail() {
    return {};
}
std::optional<QUrl> AppController::supportMailtoURL() {
    return std::nullopt;
}
QString AppController::supportDiagnostics() {
    return {};
}
void AppController::presentError(const QString&, const QString&) {}
void AppController::persistSession() {}
int AppController::restoreLastSession() {
    return 0;
}

int runOmbrix(const QStringList&) {
    return 0;
}
QStringList launchPaths(const QStringList&) {
    return {};
}
