#include "app/shell/main_menu.h"

#include "app/document/document_window_controller.h"
#include "app/shell/app_controller.h"
#include "app/shell/recent_files_menu.h"
#include "app/support/access_keys.h"
#include "app/support/plain_text.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include <algorithm>
#include <array>
#include <utility>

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

// How wide a window's title may be in the Window menu, in average characters of the menu's font:
// a menu takes the width of its widest item. Cut in the middle, as Open Recent cuts names.
constexpr int kWindowTitleMaxCharacters = 60;

// The title a window's title bar shows of `title`: "[*]" marks where a modified window shows its
// mark, which these windows never show, and "[*][*]" shows "[*]" (Qt's own reading, step by step).
QString shownWindowTitle(QString title) {
    const QLatin1StringView mark("[*]");
    qsizetype index = title.indexOf(mark);
    while (index != -1) {
        index += mark.size();
        int count = 1;
        while (title.indexOf(mark, index) == index) {
            ++count;
            index += mark.size();
        }
        if (count % 2 != 0) title.remove(title.lastIndexOf(mark, index - 1), mark.size());
        index = title.indexOf(mark, index);
    }
    return title.replace(QLatin1StringView("[*][*]"), mark);
}

// Brings `window` to the front for its item in the Window menu: out of its minimised state, raised
// and active. A sheet or an alert on it comes along and takes the keyboard, since the window
// itself takes no input while they are up.
void bringToFront(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    QWidget* active = window;
    for (QDialog* sheet : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (!sheet->isVisible()) continue;
        sheet->raise();
        active = sheet;
    }
    active->activateWindow();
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
    // Alt and a menu's key open that menu (the bar's own doing); F10 opens the first, as the
    // desktops' menu bars do.
    auto* firstMenu = new QShortcut(QKeySequence(Qt::Key_F10), window);
    connect(firstMenu, &QShortcut::activated, bar, [bar] {
        const QList<QAction*> titles = bar->actions();
        if (!titles.isEmpty()) bar->setActiveAction(titles.front());
    });
    windows_.append(window);
    connect(window, &QObject::destroyed, this, &MainMenu::listWindows);
    listWindows();
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                lendShortcuts(static_cast<QWidget*>(watched));
            }
            if (isListed(watched)) listWindows();
            break;
        case QEvent::Hide:
        case QEvent::WindowTitleChange:
            if (isListed(watched)) listWindows();
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            markActiveWindow();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool MainMenu::isListed(const QObject* window) const {
    return window && std::any_of(windows_.begin(), windows_.end(),
                                 [window](const QPointer<QMainWindow>& listed) {
                                     return listed.data() == window;
                                 });
}

void MainMenu::listWindows() {
    windows_.removeAll(nullptr);
    // Taken out at once, deleted later: the item chosen may be the one whose window goes.
    for (QAction* item : std::exchange(windowItems_, {})) {
        windowMenu_->removeAction(item);
        item->deleteLater();
    }
    listedWindows_.clear();
    QStringList ownTitles;
    for (const QAction* item : windowMenu_->actions()) ownTitles.append(item->text());
    AccessKeys keys(ownTitles);
    const QFontMetrics metrics(windowMenu_->font());
    for (const QPointer<QMainWindow>& window : windows_) {
        if (!window->isVisible()) continue;
        const QString title = shownWindowTitle(window->windowTitle());
        const QString shown = metrics.elidedText(
            title, Qt::ElideMiddle, metrics.averageCharWidth() * kWindowTitleMaxCharacters);
        QAction* item = windowMenu_->addAction(keys.title(shown));
        item->setCheckable(true);
        if (shown != title) item->setToolTip(PlainText::toolTip(title));
        connect(item, &QAction::triggered, this, [this, target = window] {
            if (target) bringToFront(target);
            markActiveWindow();
        });
        windowItems_.append(item);
        listedWindows_.append(window);
    }
    windowListSeparator_->setVisible(!windowItems_.isEmpty());
    markActiveWindow();
}

void MainMenu::markActiveWindow() const {
    const QWidget* active = QApplication::activeWindow();
    // A sheet, an alert or a file dialog stands for the window it sits on.
    while (active && !isListed(active) && active->parentWidget()) {
        active = active->parentWidget()->window();
    }
    for (qsizetype i = 0; i < windowItems_.size(); ++i) {
        windowItems_[i]->setChecked(active && listedWindows_[i].data() == active);
    }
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
        const QString command = CommandRouter::commandOf(item);
        // The Window menu's items for the windows carry no command; their marks are their own.
        if (!item->isCheckable() || command.isEmpty()) continue;
        item->setChecked(app_.checkState(command.toStdString()).value_or(false));
    }
}

void MainMenu::buildApplicationMenu() {
    // Linux has no application menu of its own, so it is an ordinary menu named after the
    // application; the items for Services and hiding applications do not exist here.
    QMenu* menu = addMenu(QStringLiteral("&Ombrix"));
    addItem(menu, QStringLiteral("&About Ombrix"), Command::about);
    addItem(menu, QStringLiteral("Check for &Updates\u2026"), Command::checkForUpdates)
        ->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Settings\u2026"), Command::showSettings,
            QKeySequence(QStringLiteral("Ctrl+,")))
        ->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Quit Ombrix"), Command::terminate,
            QKeySequence(QStringLiteral("Ctrl+Q")));
}

void MainMenu::buildFileMenu() {
    QMenu* menu = addMenu(QStringLiteral("&File"));
    addItem(menu, QStringLiteral("&Open\u2026"), Command::openDocument,
            QKeySequence(QStringLiteral("Ctrl+O")));
    openRecentMenu_ = menu->addMenu(QStringLiteral("Open &Recent"));
    app_.recentFilesMenu()->attach(openRecentMenu_);
    // After the submenu rebuilt its items for this showing.
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &MainMenu::enableRecentItems);
    enableRecentItems();
    // The compare window and the pod-log sheet have no other way in.
    addItem(menu, QStringLiteral("Co&mpare Files\u2026"), Command::compareFiles,
            QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    addItem(menu, QStringLiteral("Open &Pod Logs\u2026"), Command::openPodLogs,
            QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Export Filtered View\u2026"), Command::exportFiltered,
            QKeySequence(QStringLiteral("Ctrl+E")));
    addItem(menu, QStringLiteral("Reveal in &File Manager"), Command::revealInFinder,
            QKeySequence(QStringLiteral("Ctrl+R")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Close"), Command::performClose,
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
    QMenu* menu = addMenu(QStringLiteral("&Edit"));
    addItem(menu, QStringLiteral("&Undo"), Command::undo, QKeySequence(QStringLiteral("Ctrl+Z")));
    addItem(menu, QStringLiteral("&Redo"), Command::redo,
            QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Cu&t"), Command::cut, QKeySequence(QStringLiteral("Ctrl+X")));
    addItem(menu, QStringLiteral("&Copy"), Command::copy, QKeySequence(QStringLiteral("Ctrl+C")));
    addItem(menu, QStringLiteral("&Paste"), Command::paste, QKeySequence(QStringLiteral("Ctrl+V")));
    addItem(menu, QStringLiteral("&Delete"), Command::deleteSelection);
    addItem(menu, QStringLiteral("Copy &Whole Line(s)"), Command::copyWholeLines,
            QKeySequence(QStringLiteral("Ctrl+Shift+C")))
        ->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    addItem(menu, QStringLiteral("Select &All"), Command::selectAll,
            QKeySequence(QStringLiteral("Ctrl+A")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Find\u2026"), Command::focusSearch,
            QKeySequence(QStringLiteral("Ctrl+F")));
    addItem(menu, QStringLiteral("Find in All &Open Files\u2026"), Command::focusSearchAllFiles,
            QKeySequence(QStringLiteral("Ctrl+Alt+F")));
    addItem(menu, QStringLiteral("Find &Next"), Command::findNext,
            QKeySequence(QStringLiteral("Ctrl+G")));
    addItem(menu, QStringLiteral("Find Pre&vious"), Command::findPrevious,
            QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    addItem(menu, QStringLiteral("Fi&lter Lines\u2026"), Command::focusFilter,
            QKeySequence(QStringLiteral("Ctrl+Shift+F")));
}

void MainMenu::buildViewMenu() {
    QMenu* menu = addMenu(QStringLiteral("&View"));
    QAction* increase = addItem(menu, QStringLiteral("&Increase Font Size"), Command::increaseFont,
                                QKeySequence(QStringLiteral("Ctrl++")));
    // "+" shares its key with "=" on most layouts, and people press Ctrl with it without Shift.
    increase->setShortcuts({increase->shortcut(), QKeySequence(QStringLiteral("Ctrl+="))});
    addItem(menu, QStringLiteral("&Decrease Font Size"), Command::decreaseFont,
            QKeySequence(QStringLiteral("Ctrl+-")));
    addItem(menu, QStringLiteral("&Reset Font Size"), Command::resetFont,
            QKeySequence(QStringLiteral("Ctrl+0")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Show &Filter Bar"), Command::toggleFilterBar);
    addItem(menu, QStringLiteral("Show &Search Results"), Command::toggleResultsPane);
    addItem(menu, QStringLiteral("Inspect &JSON in Line\u2026"), Command::inspectJSON,
            QKeySequence(QStringLiteral("Ctrl+J")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Word Wrap"), Command::toggleWordWrap);
    addItem(menu, QStringLiteral("Show Line &Numbers"), Command::toggleLineNumbers);
    addItem(menu, QStringLiteral("&Colour Lines by Log Level"), Command::toggleColorize);
    addItem(menu, QStringLiteral("Scrolling Up &Pauses Follow"), Command::toggleScrollPausesFollow);
    menu->addSeparator();
}

void MainMenu::buildNavigateMenu() {
    QMenu* menu = addMenu(QStringLiteral("&Navigate"));
    addItem(menu, QStringLiteral("&Go to Line\u2026"), Command::goToLine,
            QKeySequence(QStringLiteral("Ctrl+L")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Toggle Bookmark"), Command::toggleBookmark,
            QKeySequence(QStringLiteral("Ctrl+B")));
    addItem(menu, QStringLiteral("&Next Bookmark"), Command::nextBookmark,
            QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    addItem(menu, QStringLiteral("&Previous Bookmark"), Command::previousBookmark);
    addItem(menu, QStringLiteral("&Clear All Bookmarks"), Command::clearBookmarks);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Go to &Start"), Command::goToStart);
    addItem(menu, QStringLiteral("Go to &End"), Command::goToEnd);
}

void MainMenu::buildWindowMenu() {
    QMenu* menu = addMenu(QStringLiteral("&Window"));
    addItem(menu, QStringLiteral("&Minimize"), Command::performMiniaturize,
            QKeySequence(QStringLiteral("Ctrl+M")));
    addItem(menu, QStringLiteral("&Zoom"), Command::performZoom);
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Bring All to Front"), Command::arrangeInFront);
    // The windows follow, kept current as they are shown, hidden and renamed (listWindows()).
    windowListSeparator_ = menu->addSeparator();
    windowListSeparator_->setVisible(false);
    windowMenu_ = menu;
    // Marked afresh when the menu shows, after updateCheckMarks().
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::markActiveWindow);
}

void MainMenu::buildHelpMenu() {
    QMenu* menu = addMenu(QStringLiteral("&Help"));
    addItem(menu, QStringLiteral("Ombrix &Help"), Command::showHelp,
            QKeySequence(QStringLiteral("Ctrl+?")));
    addItem(menu, QStringLiteral("Using Ombrix from an &AI Assistant\u2026"), Command::showMCPHelp)
        ->setIcon(QIcon::fromTheme(QStringLiteral("help-contents")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("&Email Support\u2026"), Command::emailSupport);
}
