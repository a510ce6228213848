#include "app/shell/app_controller.h"

#include "app/capture/capture_mode.h"
#include "app/compare/diff_window_controller.h"
#include "app/document/document_window_controller.h"
#include "app/k8s/k8s_connect_dialog.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/logview/paint_probe.h"
#include "app/shell/app_updater.h"
#include "app/shell/main_menu.h"
#include "app/shell/recent_files_menu.h"
#include "app/shell/unsupported_file.h"
#include "app/support/feedback.h"
#include "app/support/file_path.h"
#include "app/support/preferences.h"
#include "app/support/recent_files.h"
#include "app/support/test_host.h"

#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>

namespace {

// A new window's top-left corner lies this far right of and below the front document window's.
constexpr int kCascadeOffset = 22;

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// Whether the file at `path` is still the one `document` opened: a path that now names another
// file (the log was rotated or replaced) is a new file, whatever its name.
bool stillSameFile(const LogDocument& document, const QString& path) {
    const std::uint64_t fileId = document.source() ? ox_source_file_id(document.source()) : 0;
    if (fileId == 0) return true;
    struct stat status {};
    if (::stat(FilePath::toBytes(path).constData(), &status) != 0) return true;
    return static_cast<std::uint64_t>(status.st_ino) == fileId;
}

bool showsFile(const LogDocument& document, const QString& path) {
    return RecentFiles::sameFile(document.path(), path) && stillSameFile(document, path);
}

// A window a sheet can sit on when no document window is open.
QWidget* firstVisibleWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && !(widget->windowType() == Qt::Popup)) {
            return widget;
        }
    }
    return nullptr;
}

// Ends every dialog that is up (an alert, a sheet, a file dialog) as if it had been cancelled, so
// that quitting never waits for an answer: an alert with two accept buttons and no escape button
// refuses to close, and so refuses the quit, and a dialog that runs an event loop of its own holds
// the application until that loop returns.
void endDialogs() {
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
            dialogs.emplace_back(dialog);
        }
    }
    // Ending one may end or delete another (its answer closes a window with its sheets).
    for (const QPointer<QDialog>& dialog : dialogs) {
        if (dialog && dialog->isVisible()) dialog->done(QDialog::Rejected);
    }
}

}  // namespace

AppController& AppController::shared() {
    // Never destroyed: runOmbrix() lets the windows go while the application object still lives.
    static AppController* const instance = new AppController;
    return *instance;
}

AppController::AppController() : recentFilesMenu_(new RecentFilesMenu(this)) {
    connect(recentFilesMenu_, &RecentFilesMenu::openRecentRequested, this,
            &AppController::openRecentAction);
    connect(recentFilesMenu_, &RecentFilesMenu::clearRecentFilesRequested, this,
            &AppController::clearRecentFilesAction);
}

AppController::~AppController() = default;

// --- Launch and quitting ---------------------------------------------------------------------

void AppController::applicationDidFinishLaunching(const QStringList& handedOver) {
    CommandRouter::setApplicationTarget(this);
    CommandRouter::setWindowTargetProvider([](QWidget* window) -> CommandTarget* {
        return qobject_cast<DocumentWindowController*>(window);
    });
    LogTextView::setDocumentOpener(
        [](const QString& path) { shared().openDocumentsLater({path}); });
    buildMenus();
    applyDockIcon();
    if (!TestHost::isActive()) AppUpdater::shared().start();
    if (runCaptureModeIfRequested()) return;
    // Inside the running loop, so that a quit during an alert about one of the files ends the
    // application; and in one step, so that the session is weighed only after every handed-over
    // file had its turn (a modal alert runs queued calls while it waits).
    QPointer<AppController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, handedOver] {
            if (!self) return;
            if (!handedOver.isEmpty()) self->applicationOpenFiles(handedOver);
            self->finishLaunching();
        },
        Qt::QueuedConnection);
}

bool AppController::runCaptureModeIfRequested() {
    // The screenshot mode ("--capture" on the command line) replaces the rest of the launch.
    return CaptureMode::startFromCommandLine();
}

void AppController::finishLaunching() {
    if (!controllers_.empty() || isTerminating_ || TestHost::isActive()) return;
    if (restoreLastSession() == 0) openUntitled();
}

bool AppController::applicationOpenFile(const QString& path) {
    openDocument(path);
    return true;
}

bool AppController::applicationOpenFiles(const QStringList& paths) {
    bool anyOpened = false;
    for (const QString& path : paths) {
        // An alert about an earlier file may have let the user quit.
        if (isTerminating_) break;
        if (openDocument(path)) anyOpened = true;
    }
    return anyOpened || paths.isEmpty();
}

void AppController::openDocumentsLater(const QStringList& paths) {
    QPointer<AppController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, paths] {
            if (self) self->applicationOpenFiles(paths);
        },
        Qt::QueuedConnection);
}

void AppController::laterLaunch(const QStringList& paths) {
    if (!paths.isEmpty()) return openDocumentsLater(paths);
    QPointer<AppController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || self->isTerminating_) return;
            const bool visible = firstVisibleWindow() != nullptr;
            DocumentWindowController* newest = self->keyController();
            if (newest && newest->isVisible()) bringToFront(newest);
            self->applicationShouldHandleReopen(visible);
        },
        Qt::QueuedConnection);
}

bool AppController::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows && !TestHost::isActive()) openUntitled();
    return true;
}

bool AppController::applicationShouldTerminate() {
    persistSession();
    isTerminating_ = true;
    return true;
}

void AppController::terminate() {
    if (!applicationShouldTerminate()) return;
    endDialogs();
    QApplication::closeAllWindows();
    if (firstVisibleWindow()) {
        // A window refused to close, and Qt refuses the quit with it: the application goes on,
        // and must go on working, its session kept and later launches taken.
        isTerminating_ = false;
        persistSession();
        return;
    }
    QCoreApplication::quit();
}

void AppController::releaseWindowsForExit() {
    isTerminating_ = true;
    QApplication::closeAllWindows();
    // A window that refused to close still goes: its document must free its handles now.
    for (DocumentWindowController* controller : std::exchange(controllers_, {})) {
        controller->deleteLater();
    }
    for (DiffWindowController* controller : std::exchange(diffControllers_, {})) {
        controller->deleteLater();
    }
    k8sDialog_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Preferences::store().sync();
}

// --- Documents -------------------------------------------------------------------------------

DocumentWindowController* AppController::openDocument(const QString& path) {
    if (DocumentWindowController* open = bringOpenDocumentForward(path)) return open;
    if (const std::optional<UnsupportedFile> unsupported = UnsupportedFile::reason(path)) {
        presentError(QStringLiteral("This file is %1-compressed").arg(unsupported->formatName),
                     unsupported->info());
        return nullptr;
    }
    std::shared_ptr<LogDocument> document = LogDocument::open(path);
    if (!document) {
        presentError(QStringLiteral("Could not open file"), FilePath::display(path));
        return nullptr;
    }
    const std::vector<DocumentWindowController*> untitled = untitledControllers();
    std::optional<QRect> untitledFrame;
    for (DocumentWindowController* placeholder : untitled) {
        if (placeholder->isVisible()) {
            untitledFrame = placeholder->geometry();
            break;
        }
    }
    DocumentWindowController* controller = makeController(std::move(document));
    persistSession();
    RecentFiles::noteOpened(path);
    placeNewWindow(controller, untitledFrame);
    bringToFront(controller);
    replaceWindows(untitled, controller);
    return controller;
}

DocumentWindowController* AppController::bringOpenDocumentForward(const QString& path) {
    for (DocumentWindowController* controller : controllers_) {
        const LogDocument& document = *controller->logDocument();
        if (document.isUntitled() || !showsFile(document, path)) continue;
        bringToFront(controller);
        replaceWindows(untitledControllers(), controller);
        return controller;
    }
    return nullptr;
}

DocumentWindowController* AppController::openRecent(const QString& path, bool reportErrors) {
    std::optional<RecentFile> entry;
    for (const RecentFile& file : Preferences::recentFiles()) {
        if (file.path == path) {
            entry = file;
            break;
        }
    }
    const QString target = entry ? entry->currentPath().value_or(path) : path;
    if (DocumentWindowController* open = bringOpenDocumentForward(target)) return open;
    if (FilePath::isReadable(target)) {
        DocumentWindowController* controller = openDocument(target);
        if (controller && controller->logDocument()->path() != path) {
            RecentFiles::reconcile(path, controller->logDocument()->path(),
                                   entry ? entry->bookmark : QByteArray());
        }
        return controller;
    }
    RecentFiles::remove(path);
    if (reportErrors) {
        presentError(
            QStringLiteral("\u201c%1\u201d could not be opened")
                .arg(FilePath::display(QFileInfo(path).fileName())),
            QStringLiteral("It may have been moved, renamed or deleted. It has been removed from "
                           "Open Recent."));
    }
    return nullptr;
}

DocumentWindowController* AppController::openUntitled(std::optional<QRect> frame) {
    const std::vector<DocumentWindowController*> untitled = untitledControllers();
    if (!untitled.empty()) {
        bringToFront(untitled.front());
        return untitled.front();
    }
    std::shared_ptr<LogDocument> document = LogDocument::untitled();
    if (!document) return nullptr;
    DocumentWindowController* controller = makeController(std::move(document));
    if (frame) controller->setGeometry(*frame);
    bringToFront(controller);
    return controller;
}

DocumentWindowController* AppController::makeController(std::shared_ptr<LogDocument> document) {
    auto* controller = new DocumentWindowController(std::move(document));
    if (mainMenu_) mainMenu_->attach(controller);
    controllers_.push_back(controller);
    return controller;
}

void AppController::placeNewWindow(DocumentWindowController* controller,
                                   std::optional<QRect> frame) const {
    if (frame) {
        controller->setGeometry(*frame);
    } else if (const QWidget* previous = lastPlacedDocumentWindow(controller)) {
        controller->move(previous->frameGeometry().topLeft() +
                         QPoint(kCascadeOffset, kCascadeOffset));
    }
}

QWidget* AppController::lastPlacedDocumentWindow(const DocumentWindowController* excluded) const {
    // From the newest: cascading each window from the first one would put the third on the
    // second, hiding it.
    for (auto it = controllers_.rbegin(); it != controllers_.rend(); ++it) {
        if (*it != excluded && (*it)->isVisible()) return *it;
    }
    return nullptr;
}

std::vector<DocumentWindowController*> AppController::untitledControllers() const {
    std::vector<DocumentWindowController*> untitled;
    for (DocumentWindowController* controller : controllers_) {
        if (controller->logDocument()->isUntitled()) untitled.push_back(controller);
    }
    return untitled;
}

void AppController::replaceWindows(const std::vector<DocumentWindowController*>& windows,
                                   QWidget* heir) {
    for (DocumentWindowController* window : windows) {
        // A sheet or an alert on the window would go with it, unanswered.
        for (QDialog* sheet : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
            if (!sheet->isVisible() || sheet->windowModality() != Qt::WindowModal) continue;
            sheet->setParent(heir, sheet->windowFlags());
            sheet->show();
        }
        // Closing one window only schedules its deletion, so the others are still there.
        window->close();
    }
}

std::vector<std::shared_ptr<LogDocument>> AppController::openDocuments() const {
    std::vector<std::shared_ptr<LogDocument>> documents;
    documents.reserve(controllers_.size());
    for (DocumentWindowController* controller : controllers_) {
        documents.push_back(controller->logDocument());
    }
    return documents;
}

DocumentWindowController* AppController::controller(const LogDocument* document) const {
    for (DocumentWindowController* controller : controllers_) {
        if (controller->logDocument().get() == document) return controller;
    }
    return nullptr;
}

DocumentWindowController* AppController::keyController() const {
    const QWidget* active = QApplication::activeWindow();
    for (DocumentWindowController* controller : controllers_) {
        if (controller == active) return controller;
    }
    return controllers_.empty() ? nullptr : controllers_.back();
}

void AppController::documentClosed(DocumentWindowController* controller) {
    const auto removed = std::remove(controllers_.begin(), controllers_.end(), controller);
    if (removed == controllers_.end()) return;
    controllers_.erase(removed, controllers_.end());
    controller->deleteLater();
    persistSession();
    const bool lastTitledClosedByHand =
        controllers_.empty() && !controller->logDocument()->isUntitled() && !isTerminating_;
    if (!lastTitledClosedByHand) return;
    Preferences::forgetSession();
    if (TestHost::isActive()) return;
    openUntitled(controller->isFullScreen() ? std::nullopt
                                            : std::optional<QRect>(controller->geometry()));
}

// --- Compare windows and pod logs ------------------------------------------------------------

DiffWindowController* AppController::openDiff(const QString& leftPath, const QString& rightPath) {
    std::unique_ptr<DiffWindowController> created =
        DiffWindowController::create(leftPath, rightPath);
    if (!created) {
        const std::optional<DiffWindowController::Refusal>& refusal =
            DiffWindowController::lastRefusal();
        presentError(
            QStringLiteral("Could not compare these files"),
            refusal ? refusal->message() : QStringLiteral("One of the files could not be read."));
        return nullptr;
    }
    DiffWindowController* controller = created.release();
    connect(controller, &DiffWindowController::closing, this, &AppController::diffClosed);
    if (mainMenu_) mainMenu_->attach(controller);
    diffControllers_.push_back(controller);
    bringToFront(controller);
    return controller;
}

void AppController::diffClosed(DiffWindowController* controller) {
    const auto removed = std::remove(diffControllers_.begin(), diffControllers_.end(), controller);
    if (removed == diffControllers_.end()) return;
    diffControllers_.erase(removed, diffControllers_.end());
    controller->deleteLater();
}

QString AppController::keyDocumentFolder() const {
    const DocumentWindowController* controller = titledKeyController();
    if (!controller || controller->logDocument()->isK8s()) return {};
    return QFileInfo(controller->logDocument()->path()).absolutePath();
}

void AppController::compareFilesAction() {
    FileDialogRequest request;
    request.directory = keyDocumentFolder();
    request.window = QApplication::activeWindow();
    request.message = QStringLiteral("Choose LEFT file");
    const QStringList left = Feedback::chooseFiles(request);
    if (left.isEmpty()) return;
    request.message = QStringLiteral("Choose RIGHT file");
    const QStringList right = Feedback::chooseFiles(request);
    if (right.isEmpty()) return;
    openDiff(left.first(), right.first());
}

void AppController::openPodLogsAction() {
    QWidget* host = controllers_.empty() ? firstVisibleWindow() : controllers_.back();
    if (!host) return;
    k8sDialog_ = std::make_unique<K8sConnectDialog>();
    QPointer<AppController> self(this);
    k8sDialog_->onConnect = [self](const K8sTarget& target) {
        if (self) self->connectToPod(target);
    };
    k8sDialog_->buildSheet();
    k8sDialog_->beginSheet(host);
    k8sDialog_->checkAvailabilityAndLoadNamespaces();
}

void AppController::connectToPod(const K8sTarget& target) {
    std::shared_ptr<LogDocument> document = LogDocument::open(target);
    if (!document) {
        presentError(
            QStringLiteral("Could not connect"),
            QStringLiteral("kubectl could not stream logs for %1 in %2. Check the resource "
                           "is running and your context is valid.")
                .arg(FilePath::display(target.resourceName),
                     FilePath::display(target.namespaceName)));
        return;
    }
    bringToFront(makeController(std::move(document)));
}

// --- Open dialog, recent files and alerts ----------------------------------------------------

void AppController::openDocumentAction() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::OpenFiles;
    request.message = QStringLiteral("Choose one or more log files");
    request.directory = keyDocumentFolder();
    request.window = QApplication::activeWindow();
    for (const QString& path : Feedback::chooseFiles(request)) openDocument(path);
}

void AppController::openRecentAction(const QString& storedPath) {
    openRecent(storedPath, true);
}

void AppController::clearRecentFilesAction() {
    RecentFiles::clear();
}

void AppController::presentError(const QString& message, const QString& info) {
    AlertRequest request;
    request.message = message;
    request.info = info;
    request.window = alertHost();
    Feedback::alert(request);
}

QWidget* AppController::alertHost() const {
    // A dialog is no host: it goes once answered, or with the window it sits on (the untitled
    // window's open dialog goes when a file takes that window's place), and an alert on it would
    // go with it unread. The window under the dialog hosts it while that window stays.
    QWidget* host = QApplication::activeWindow();
    while (qobject_cast<QDialog*>(host)) {
        host = host->parentWidget() ? host->parentWidget()->window() : nullptr;
    }
    if (host && host->isVisible()) return host;
    return controllers_.empty() ? nullptr : controllers_.back();
}

// --- Session ---------------------------------------------------------------------------------

void AppController::persistSession() {
    if (isTerminating_) return;
    QStringList paths;
    for (DocumentWindowController* controller : controllers_) {
        if (!controller->logDocument()->isUntitled())
            paths.append(controller->logDocument()->path());
    }
    if (!paths.isEmpty()) Preferences::setLastSessionPaths(paths);
}

int AppController::restoreLastSession() {
    if (!Preferences::reopenLastSession()) return 0;
    int opened = 0;
    for (const QString& path : Preferences::lastSessionPaths()) {
        if (FilePath::exists(path) && openDocument(path)) ++opened;
    }
    return opened;
}

// --- The process -----------------------------------------------------------------------------

int runOmbrix(const QStringList& handedOver) {
    AppController& controller = AppController::shared();
    QApplication::setQuitOnLastWindowClosed(true);
    PaintProbe::installIfAsked();
    controller.applicationDidFinishLaunching(handedOver);
    QApplication::exec();
    controller.releaseWindowsForExit();
    return 0;
}
