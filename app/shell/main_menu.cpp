#include "app/shell/main_menu.h"

#include "app/document/document_window_controller.h"
#include "app/shell/app_controller.h"
#include "app/shell/recent_files_menu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <array>

namespace {

// The commands of the application as a whole that a window-modal window takes. Open Pod Logs is
// not among them: from inside the pod-log sheet it would replace that very sheet.
constexpr std::array<std::string_view, 6> kApplicationCommands{
    Command::terminate,    Command::performClose, Command::openDocument,
    Command::compareFiles, Command::showSettings, Command::showHelp,
};

bool isApplicationCommand(const QAction* item) {
    const std::string command = CommandRouter::commandOf(item).toStdString();
    return std::find(kApplicationCommands.begin(), kApplicationCommands.end(), command) !=
           kApplicationCommands.end();
}

}  // namespace

MainMenu::MainMenu(AppController& app) : app_(app) {
    buildApplicationMenu();
    buildFileMenu();
    buildEditMenu();
    buildViewMenu();
    buildNavigateMenu();
    buildWindowMenu();
    buildHelpMenu();
    qApp->installEventFilter(this);
}

MainMenu::~MainMenu() {
    qDeleteAll(menus_);
}

void MainMenu::attach(QMainWindow* window) {
    // The window's own menu bar, holding the shared menus; the bar does not own them.
    QMenuBar* bar = window->menuBar();
    for (QMenu* menu : menus_) bar->addMenu(menu);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) lendShortcuts(widget);
    }
    return QObject::eventFilter(watched, event);
}

void MainMenu::lendShortcuts(QWidget* window) const {
    // Pop-ups and tool tips take no commands: a menu, a completer, the JSON inspector.
    const Qt::WindowType type = window->windowType();
    if ((type != Qt::Window && type != Qt::Dialog) || showsMenus(window)) return;
    const Qt::WindowModality modality = window->windowModality();
    if (modality == Qt::ApplicationModal) return;
    const QList<QAction*> present = window->actions();
    for (const QMenu* menu : menus_) {
        for (QAction* item : menu->actions()) {
            if (item->shortcut().isEmpty() || present.contains(item)) continue;
            if (modality == Qt::WindowModal && !isApplicationCommand(item)) continue;
            window->addAction(item);
        }
    }
}

bool MainMenu::showsMenus(const QWidget* window) const {
    const auto* main = qobject_cast<const QMainWindow*>(window);
    const QWidget* bar = main ? main->menuWidget() : nullptr;
    return bar && !menus_.isEmpty() && bar->actions().contains(menus_.front()->menuAction());
}

QAction* MainMenu::action(std::string_view command) const {
    const QString name = QString::fromUtf8(command.data(), qsizetype(command.size()));
    for (const QMenu* menu : menus_) {
        for (QAction* item : menu->actions()) {
            if (CommandRouter::commandOf(item) == name) return item;
        }
    }
    return nullptr;
}

QMenu* MainMenu::addMenu(const QString& title) {
    auto* menu = new QMenu(title);
    menus_.append(menu);
    CommandRouter::validateWhenShown(menu);
    // Connected after the router's enabling, so the check marks are set once the items are.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateCheckMarks(menu); });
    return menu;
}

QAction* MainMenu::addItem(QMenu* menu, const QString& title, std::string_view command,
                           const QKeySequence& shortcut) {
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    CommandRouter::bind(item, command);
    if (app_.checkState(command).has_value()) item->setCheckable(true);
    return item;
}

void MainMenu::updateCheckMarks(QMenu* menu) const {
    for (QAction* item : menu->actions()) {
        if (!item->isCheckable()) continue;
        const QString command = CommandRouter::commandOf(item);
        item->setChecked(app_.checkState(command.toStdString()).value_or(false));
    }
}

void MainMenu::buildApplicationMenu() {
    // Linux has no application menu of its own, so it is an ordinary menu named after the
    // application; the items for Services and hiding applications do not exist here.
    QMenu* menu = addMenu(QStringLiteral("Ombrix"));
    addItem(menu, QStringLiteral("About Ombrix"), Command::about);
    addItem(menu, QStringLiteral("Check for Updates\u2026"), Command::checkForUpdates)
        ->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Settings\u2026"), Command::showSettings,
            QKeySequence(QStringLiteral("Ctrl+,")))
        ->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit Ombrix"), Command::terminate,
            QKeySequence(QStringLiteral("Ctrl+Q")));
}

void MainMenu::buildFileMenu() {
    QMenu* menu = addMenu(QStringLiteral("File"));
    addItem(menu, QStringLiteral("Open\u2026"), Command::openDocument,
            QKeySequence(QStringLiteral("Ctrl+O")));
    openRecentMenu_ = menu->addMenu(QStringLiteral("Open Recent"));
    app_.recentFilesMenu()->attach(openRecentMenu_);
    // After the submenu rebuilt its items for this showing.
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &MainMenu::enableRecentItems);
    enableRecentItems();
    // The compare window and the pod-log sheet have no other way in.
    addItem(menu, QStringLiteral("Compare Files\u2026"), Command::compareFiles,
            QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    addItem(menu, QStringLiteral("Open Pod Logs\u2026"), Command::openPodLogs,
            QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Export Filtered View\u2026"), Command::exportFiltered,
            QKeySequence(QStringLiteral("Ctrl+E")));
    addItem(menu, QStringLiteral("Reveal in File Manager"), Command::revealInFinder,
            QKeySequence(QStringLiteral("Ctrl+R")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Close"), Command::performClose,
            QKeySequence(QStringLiteral("Ctrl+W")));
}

void MainMenu::enableRecentItems() const {
    for (QAction* item : openRecentMenu_->actions()) {
        if (item->isSeparator()) continue;
        const QVariant storedPath = item->data();
        item->setEnabled(storedPath.typeId() == QMetaType::QString
                             ? AppController::openRecentEnabled(storedPath.toString())
                             : AppController::clearRecentFilesEnabled());
    }
}

void MainMenu::buildEditMenu() {
    QMenu* menu = addMenu(QStringLiteral("Edit"));
    addItem(menu, QStringLiteral("Undo"), Command::undo, QKeySequence(QStringLiteral("Ctrl+Z")));
    addItem(menu, QStringLiteral("Redo"), Command::redo,
            QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Cut"), Command::cut, QKeySequence(QStringLiteral("Ctrl+X")));
    addItem(menu, QStringLiteral("Copy"), Command::copy, QKeySequence(QStringLiteral("Ctrl+C")));
    addItem(menu, QStringLiteral("Paste"), Command::paste, QKeySequence(QStringLiteral("Ctrl+V")));
    addItem(menu, QStringLiteral("Delete"), Command::deleteSelection);
    addItem(menu, QStringLiteral("Copy Whole Line(s)"), Command::copyWholeLines,
            QKeySequence(QStringLiteral("Ctrl+Shift+C")))
        ->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    addItem(menu, QStringLiteral("Select All"), Command::selectAll,
            QKeySequence(QStringLiteral("Ctrl+A")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Find\u2026"), Command::focusSearch,
            QKeySequence(QStringLiteral("Ctrl+F")));
    addItem(menu, QStringLiteral("Find in All Open Files\u2026"), Command::focusSearchAllFiles,
            QKeySequence(QStringLiteral("Ctrl+Alt+F")));
    addItem(menu, QStringLiteral("Find Next"), Command::findNext,
            QKeySequence(QStringLiteral("Ctrl+G")));
    addItem(menu, QStringLiteral("Find Previous"), Command::findPrevious,
            QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    addItem(menu, QStringLiteral("Filter Lines\u2026"), Command::focusFilter,
            QKeySequence(QStringLiteral("Ctrl+Shift+F")));
}

void MainMenu::buildViewMenu() {
    QMenu* menu = addMenu(QStringLiteral("View"));
    QAction* increase = addItem(menu, QStringLiteral("Increase Font Size"), Command::increaseFont,
                                QKeySequence(QStringLiteral("Ctrl++")));
    // "+" shares its key with "=" on most layouts, and people press Ctrl with it without Shift.
    increase->setShortcuts({increase->shortcut(), QKeySequence(QStringLiteral("Ctrl+="))});
    addItem(menu, QStringLiteral("Decrease Font Size"), Command::decreaseFont,
            QKeySequence(QStringLiteral("Ctrl+-")));
    addItem(menu, QStringLiteral("Reset Font Size"), Command::resetFont,
            QKeySequence(QStringLiteral("Ctrl+0")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Show Filter Bar"), Command::toggleFilterBar);
    addItem(menu, QStringLiteral("Show Search Results"), Command::toggleResultsPane);
    addItem(menu, QStringLiteral("Inspect JSON in Line\u2026"), Command::inspectJSON,
            QKeySequence(QStringLiteral("Ctrl+J")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Word Wrap"), Command::toggleWordWrap);
    addItem(menu, QStringLiteral("Show Line Numbers"), Command::toggleLineNumbers);
    addItem(menu, QStringLiteral("Colour Lines by Log Level"), Command::toggleColorize);
    addItem(menu, QStringLiteral("Scrolling Up Pauses Follow"), Command::toggleScrollPausesFollow);
    menu->addSeparator();
}

void MainMenu::buildNavigateMenu() {
    QMenu* menu = addMenu(QStringLiteral("Navigate"));
    addItem(menu, QStringLiteral("Go to Line\u2026"), Command::goToLine,
            QKeySequence(QStringLiteral("Ctrl+L")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Toggle Bookmark"), Command::toggleBookmark,
            QKeySequence(QStringLiteral("Ctrl+B")));
    addItem(menu, QStringLiteral("Next Bookmark"), Command::nextBookmark,
            QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    addItem(menu, QStringLiteral("Previous Bookmark"), Command::previousBookmark);
    addItem(menu, QStringLiteral("Clear All Bookmarks"), Command::clearBookmarks);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Go to Start"), Command::goToStart);
    addItem(menu, QStringLiteral("Go to End"), Command::goToEnd);
}

void MainMenu::buildWindowMenu() {
    QMenu* menu = addMenu(QStringLiteral("Window"));
    addItem(menu, QStringLiteral("Minimize"), Command::performMiniaturize,
            QKeySequence(QStringLiteral("Ctrl+M")));
    addItem(menu, QStringLiteral("Zoom"), Command::performZoom);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Bring All to Front"), Command::arrangeInFront);
}

void MainMenu::buildHelpMenu() {
    QMenu* menu = addMenu(QStringLiteral("Help"));
    addItem(menu, QStringLiteral("Ombrix Help"), Command::showHelp,
            QKeySequence(QStringLiteral("Ctrl+?")));
    addItem(menu, QStringLiteral("Using Ombrix from an AI Assistant\u2026"), Command::showMCPHelp)
        ->setIcon(QIcon::fromTheme(QStringLiteral("help-contents")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Email Support\u2026"), Command::emailSupport);
}
