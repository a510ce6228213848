/*
 * Builds and runs the window of one open log: a find bar, a filter bar, the log view, a results
 * pane and a status line around a shared LogDocument. The constructor makes the widgets, wires the
 * callbacks of view and document, starts the refresh timer and places the window. Input then
 * arrives as widget signals, as document callbacks or as command names that performCommand() maps
 * to methods. Font changes go out through Preferences and NotificationHub and come back to the
 * window as a notification. Closing runs tearDown() before the application controller is told, and
 * closed_ keeps that from happening twice.
 */
#include "app/document/document_window_controller.h"

#include "app/document/empty_state_view.h"
#include "app/document/go_to_line_sheet.h"
#include "app/document/level_filter_view.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/results_divider.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_view.h"
// Reaches up on purpose: a document window and the application controller call each other (it
// reports its close and opens files from its empty state through the application).
#include "app/shell/app_controller.h"
#include "app/support/label_color.h"
#include "app/support/notification_hub.h"
#include "app/support/plain_text.h"
#include "app/support/preferences.h"
#include "app/support/search_field.h"
#include "app/support/segmented_control.h"
#include "app/support/shortcut_text.h"
#include "app/support/system_font.h"
#include "app/support/window_frame_autosave.h"

#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The platform's small system font size, in points.
constexpr double kSmallFontSize = 11;
constexpr int kBarInset = 16;
constexpr int kRowSpacing = 8;
constexpr int kFindFieldMinWidth = 200;
constexpr int kFilterFieldMinWidth = 220;
// The whole gap between the level control and the filter field, the row's own spacing included.
constexpr int kPillsToFilterRow = 20;
// The results pane never takes more than this share of the window's content.
constexpr double kMaxResultsShare = 0.7;
// Upper limit of the pane's height while there is no central widget to take a share of.
constexpr double kResultsLimitWithoutWindow = 420;

// The window whose frame is kept under the autosave name. Another document window opened while it
// is open neither takes the stored frame nor stores its own: two windows at one frame would hide
// each other, and the last one moved would decide where the next one opens.
QPointer<DocumentWindowController>& frameNameHolder() {
    // A QPointer turns null when its window is destroyed, so a deleted holder never blocks the
    // name or leaves a dangling pointer.
    static QPointer<DocumentWindowController> holder;
    return holder;
}

QLabel* makeCountLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    PlainText::makePlain(label);
    label->setFont(systemFontOfSize(kSmallFontSize));
    setTextColor(label, secondaryLabelColor(label));
    return label;
}

// A plain child widget does not paint a background of its own; the auto fill makes the bar opaque
// in the window color.
QWidget* makeBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    return bar;
}

// A button showing the theme icon `iconName`, or the text `fallback` where the theme has none.
QToolButton* makeIconButton(const QString& iconName, const QString& fallback, QWidget* parent) {
    auto* button = new QToolButton(parent);
    const QIcon icon = QIcon::fromTheme(iconName);
    // fromTheme() gives a null icon when the theme lacks the name; the button would then be blank
    // without the text.
    if (icon.isNull()) {
        button->setText(fallback);
    } else {
        button->setIcon(icon);
    }
    // Set in both cases, because a button with only an icon has no text for a screen reader to
    // speak.
    button->setAccessibleName(fallback);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

DocumentWindowController::DocumentWindowController(std::shared_ptr<LogDocument> document)
    : logDocument_(std::move(document)),
      logView_(new LogTextView),
      multiSearch_(new MultiFileSearch(this)) {
    // Closing must leave the object alive: its deletion is up to its owner, and closeEvent() still
    // works on the members after the base class has handled the event.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(PlainText::windowTitle(logDocument_->displayName()));
    // A pod stream and an untitled window have no file on disk to stand behind the title.
    if (!logDocument_->isK8s() && !logDocument_->isUntitled()) {
        setWindowFilePath(logDocument_->path());
    }
    logView_->setDocument(logDocument_);

    // The order matters: buildContent() puts findBar_, filterBar_ and statusLabel_ into its
    // layouts, so all three must exist by then.
    buildFindBar();
    buildFilterBar();
    buildStatusBar();
    buildContent();
    if (!logDocument_->isUntitled()) {
        // Focus given to the window goes on to the log view, so keys reach the text. In an
        // untitled window the log view is hidden under the empty state and gets no focus.
        setFocusProxy(logView_);
        logView_->setFocus();
    }

    // An untitled window has nothing to follow, so the preference is ignored there.
    const bool follows = Preferences::followOnOpen() && !logDocument_->isUntitled();
    logDocument_->following = follows;
    heldPaintForFollow_ = follows;

    // Comes before placeWindow(), which adds the toolbar's height hint to the window's size.
    setupToolbar();
    connect(&NotificationHub::shared(), &NotificationHub::preferencesChanged, this,
            &DocumentWindowController::applyPreferencesChanged);
    installViewCallbacks();
    installDocumentCallbacks();
    installResultsCallbacks();

    refreshTimer_ = new QTimer(this);
    // The periodic refresh runs from here until tearDown() stops the timer.
    refreshTimer_->setInterval(kRefreshIntervalMs);
    connect(refreshTimer_, &QTimer::timeout, this, &DocumentWindowController::refresh);
    refreshTimer_->start();
    // The first lines show as soon as the window is up and its file indexed, not at a timer tick
    // up to a period later.
    QMetaObject::invokeMethod(
        this, [this] { refreshOnceIndexed(kIndexChecks); }, Qt::QueuedConnection);

    placeWindow();
    updateStatus();
}

// Polls the index without blocking the GUI thread, and refreshes once it is complete or the checks
// run out. With checksLeft = 2 and an index that stays incomplete, the calls see 2, 1 and 0: two
// waits, then a refresh anyway. Without the count, a very long indexing run would keep this
// polling going beside the regular timer.
void DocumentWindowController::refreshOnceIndexed(int checksLeft) {
    // No line shows before the index is complete (a pod stream's always is).
    ox_source* source = logDocument_->source();
    // A document without a source has no index to wait for, so it is refreshed at once.
    if (!source || ox_index_complete(source) == 1 || checksLeft <= 0) return refresh();
    // With the window as context object, a pending check is dropped when the window is destroyed.
    QTimer::singleShot(kIndexCheckIntervalMs, this,
                       [this, checksLeft] { refreshOnceIndexed(checksLeft - 1); });
}

// After a normal close closed_ is already set and nothing is left to do here.
DocumentWindowController::~DocumentWindowController() {
    // A window destroyed without being closed did not close: its searches and its result set
    // end, but the application controller, which may be the one deleting it, is not told.
    if (!closed_) tearDown();
}

void DocumentWindowController::buildFindBar() {
    findBar_ = makeBar(this);
    findField_ = new SearchField(QStringLiteral("Find in file"), findBar_);
    findField_->setMinimumWidth(kFindFieldMinWidth);
    findField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The signal's flag is passed on to findFieldChanged(); the filter field drops the same flag
    // and calls filterChanged() without it.
    connect(findField_, &SearchField::triggered, this, &DocumentWindowController::findFieldChanged);

    findRegexToggle_ = new QCheckBox(QStringLiteral("Regex"), findBar_);
    findRegexToggle_->setToolTip(
        QStringLiteral("Treat the search text as a regular expression (RE2). Off: the text is "
                       "matched literally."));
    findRegexToggle_->setAccessibleName(QStringLiteral("Regular expression"));
    // clicked, unlike toggled, is not emitted by setChecked(), so code can set the box without
    // starting the handler.
    connect(findRegexToggle_, &QCheckBox::clicked, this,
            &DocumentWindowController::toggleFindRegex);

    scopeControl_ = new SegmentedControl(
        {QStringLiteral("This File"), QStringLiteral("All Open Files")}, findBar_);
    scopeControl_->setToolTip(QStringLiteral("Search only this file, or every file you have open"));
    scopeControl_->setAccessibleName(QStringLiteral("Search scope"));
    scopeControl_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(scopeControl_, &SegmentedControl::segmentClicked, this,
            &DocumentWindowController::scopeChanged);

    findCountLabel_ = makeCountLabel(findBar_);

    // Both step buttons start disabled, since no search has run when the bar is built.
    QToolButton* previous =
        makeIconButton(QStringLiteral("go-up"), QStringLiteral("Previous"), findBar_);
    previous->setToolTip(QStringLiteral("Previous match (%1)").arg(shortcutText("Ctrl+Shift+G")));
    previous->setEnabled(false);
    connect(previous, &QToolButton::clicked, this, &DocumentWindowController::findPrevious);
    findPrevButton_ = previous;
    QToolButton* next = makeIconButton(QStringLiteral("go-down"), QStringLiteral("Next"), findBar_);
    next->setToolTip(QStringLiteral("Next match (%1)").arg(shortcutText("Ctrl+G")));
    next->setEnabled(false);
    connect(next, &QToolButton::clicked, this, &DocumentWindowController::findNext);
    findNextButton_ = next;

    auto* done = new QPushButton(QStringLiteral("Done"), findBar_);
    // A shortcut of a hidden button does not fire, so Escape acts only while the bar shows.
    done->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(done, &QPushButton::clicked, this, &DocumentWindowController::hideFindBar);

    auto* row = new QHBoxLayout(findBar_);
    row->setContentsMargins(kBarInset, 0, kBarInset, 0);
    row->setSpacing(kRowSpacing);
    row->addWidget(findField_, 1);
    row->addWidget(findRegexToggle_);
    row->addWidget(scopeControl_);
    row->addWidget(findCountLabel_);
    row->addWidget(findPrevButton_);
    // The spacer adds to the row's own spacing: 4 - 8 = -4 takes back half of the usual 8 pixels,
    // so the two step buttons sit together as a pair.
    row->addSpacing(4 - kRowSpacing);
    row->addWidget(findNextButton_);
    row->addWidget(done);
    // The bar starts collapsed, with no height and hidden. Hiding it also keeps its Escape
    // shortcut from firing.
    findBar_->setFixedHeight(0);
    findBar_->hide();
}

void DocumentWindowController::buildFilterBar() {
    filterBar_ = makeBar(this);
    levelControl_ = new LevelFilterView(filterBar_);
    // onToggle is a plain callback, not a connection that Qt cuts when the receiver dies, so it
    // has to check that the window still exists.
    QPointer<DocumentWindowController> self(this);
    levelControl_->onToggle = [self](int, bool) {
        if (self) self->applyLevelFilters();
    };

    filterField_ = new SearchField(QString(), filterBar_);
    filterField_->setMinimumWidth(kFilterFieldMinWidth);
    filterField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(filterField_, &SearchField::triggered, this, [this](bool) { filterChanged(); });

    filterRegexToggle_ = new QCheckBox(QStringLiteral("Regex"), filterBar_);
    filterRegexToggle_->setToolTip(
        QStringLiteral("Treat the filter text as a regular expression (RE2). Off: the text is "
                       "matched literally."));
    filterRegexToggle_->setAccessibleName(QStringLiteral("Regular expression"));
    connect(filterRegexToggle_, &QCheckBox::clicked, this,
            &DocumentWindowController::toggleFilterRegex);

    filterCountLabel_ = makeCountLabel(filterBar_);
    auto* clear = new QPushButton(QStringLiteral("Clear"), filterBar_);
    clear->setFlat(true);
    clear->setFont(systemFontOfSize(kSmallFontSize));
    connect(clear, &QPushButton::clicked, this, &DocumentWindowController::clearFilters);

    auto* row = new QHBoxLayout(filterBar_);
    row->setContentsMargins(kBarInset, 0, kBarInset, 0);
    row->setSpacing(kRowSpacing);
    row->addWidget(levelControl_);
    // The layout already adds kRowSpacing, so only the rest is inserted: 8 + (20 - 8) gives the
    // intended 20 pixels.
    row->addSpacing(kPillsToFilterRow - kRowSpacing);
    row->addWidget(filterField_, 1);
    row->addWidget(filterRegexToggle_);
    row->addWidget(filterCountLabel_);
    row->addWidget(clear);
    syncRegexWording();
    filterBar_->setFixedHeight(0);
    filterBar_->hide();
}

void DocumentWindowController::buildStatusBar() {
    // The window is only a temporary parent; buildContent() moves the label into the status bar
    // through its layout.
    statusLabel_ = makeCountLabel(this);
}

// Stacks the parts from top to bottom. Only the log area has a stretch factor, so when a bar or
// the results pane gets a fixed height, the room comes out of the log and the window keeps its
// size.
void DocumentWindowController::buildContent() {
    auto* content = new QWidget(this);

    // The log view and, over it, the empty-state view of the untitled window.
    auto* logArea = new QWidget(content);
    auto* logGrid = new QGridLayout(logArea);
    logGrid->setContentsMargins(0, 0, 0, 0);
    logGrid->addWidget(logView_, 0, 0);
    if (logDocument_->isUntitled()) {
        emptyStateView_ = new EmptyStateView(logArea);
        logGrid->addWidget(emptyStateView_, 0, 0);
        logView_->hide();
        // Must follow the creation of emptyStateView_, whose signals it connects.
        connectEmptyState();
    }

    // Divider and pane start collapsed, which has to agree with resultsVisible_:
    // setResultsVisible() returns early when the state it is asked for is already recorded.
    resultsDivider_ = new ResultsDivider(content);
    resultsDivider_->setFixedHeight(0);
    resultsDivider_->hide();
    QPointer<DocumentWindowController> self(this);
    // With a pane 200 pixels high, a drag of -15 asks for 215 and one of +15 for 185;
    // setResultsHeight() then applies the limits.
    resultsDivider_->onDrag = [self](double deltaY) {
        // A hidden pane ignores drags; dragging up (a negative delta) makes the pane taller.
        if (self && self->resultsVisible_) self->setResultsHeight(self->resultsHeight() - deltaY);
    };

    resultsPane_ = new QWidget(content);
    resultsPane_->setFixedHeight(0);
    resultsPane_->hide();
    resultsView_ = new SearchResultsView(resultsPane_);
    auto* paneLayout = new QVBoxLayout(resultsPane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(resultsView_);

    auto* statusBar = makeBar(content);
    statusBar->setFixedHeight(kStatusBarHeight);
    auto* statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(kBarInset, 0, kBarInset, 0);
    statusRow->addWidget(statusLabel_, 1);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(findBar_);
    column->addWidget(filterBar_);
    column->addWidget(logArea, 1);
    column->addWidget(resultsDivider_);
    column->addWidget(resultsPane_);
    column->addWidget(statusBar);
    setCentralWidget(content);
}

void DocumentWindowController::installViewCallbacks() {
    QPointer<DocumentWindowController> self(this);
    if (!logDocument_->isUntitled()) {
        // Bookmarks are stored under the file's path, so an untitled window neither loads nor
        // saves any. The callback keeps its own copy of the path.
        const QString path = logDocument_->path();
        // The stored set is loaded before the callback below is installed, so loading cannot write
        // it straight back.
        logView_->adoptBookmarks(Preferences::bookmarks(path));
        logView_->onBookmarksChanged = [self, path](const std::set<std::uint64_t>& lines) {
            if (self) Preferences::setBookmarks(lines, path);
        };
    }
    // Navigating on purpose ends following whatever the preferences say; scrolling away from the
    // bottom does so only if the user chose that.
    logView_->onExplicitNavigation = [self] {
        if (self) self->stopFollowing();
    };
    // The preference is read at each scroll, so a change to it applies without reinstalling the
    // callback.
    logView_->onUserScrolledAwayFromBottom = [self] {
        if (self && Preferences::scrollPausesFollow()) self->stopFollowing();
    };
    logView_->onUserScrolled = [self] {
        if (self) self->userDidLiveScroll();
    };
}

void DocumentWindowController::installDocumentCallbacks() {
    // The document is shared and can outlive the window, so these callbacks test the pointer
    // first. tearDown() also clears them.
    QPointer<DocumentWindowController> self(this);
    logDocument_->onNewLines = [self] {
        if (self) self->handleNewLines();
    };
    logDocument_->onSearchDone = [self](std::int64_t count) {
        if (self) self->searchDone(count);
    };
    logDocument_->onSearchExtended = [self](std::int64_t count) {
        if (self) self->searchExtended(count);
    };
}

void DocumentWindowController::placeWindow() {
    resize(kContentWidth, kContentHeight + (toolbar_ ? toolbar_->sizeHint().height() : 0));
    const QString name = QString::fromLatin1(kFrameAutosaveName);
    QPointer<DocumentWindowController>& holder = frameNameHolder();
    // A holder that has closed but is not yet deleted no longer counts, so its name can pass to
    // this window.
    if (holder && holder != this && !holder->closed_) {
        WindowFrameAutosave::centerOnScreen(this);
        return;
    }
    holder = this;
    // Where attach() returns false, the window is centered at the default size set above.
    if (!WindowFrameAutosave::attach(this, name)) WindowFrameAutosave::centerOnScreen(this);
}

void DocumentWindowController::applyPreferencesChanged() {
    logView_->applyPreferences();
    // Has to come after the log view has applied the preferences, because resultFontSize() is
    // derived from the log view's current size.
    resultsView_->setResultFontSize(resultFontSize());
}

// Results are set one point smaller than the log, but not below the minimum: a log at 13 gives 12,
// and a log at kMinFontSize gives kMinFontSize.
double DocumentWindowController::resultFontSize() const {
    return std::max(kMinFontSize, logView_->fontSize() - 1);
}

// ---- Results pane ----------------------------------------------------------------------------

void DocumentWindowController::setResultsVisible(bool visible) {
    // An unchanged state returns before the reload, so repeated calls to show the pane cost
    // nothing.
    if (visible == resultsVisible_) return;
    resultsVisible_ = visible;
    // The pane reopens at the last height asked for, even if that was set while it was hidden.
    resultsPane_->setFixedHeight(visible ? int(std::lround(lastResultsHeight_)) : 0);
    resultsDivider_->setFixedHeight(visible ? kDividerHeight : 0);
    resultsPane_->setVisible(visible);
    resultsDivider_->setVisible(visible);
    if (visible) resultsView_->reload();
}

// setFixedHeight() changes the maximum height at once, while height() follows only when the layout
// runs. Reading the maximum keeps quick successive drags from starting at an outdated value.
double DocumentWindowController::resultsHeight() const {
    return resultsVisible_ ? resultsPane_->maximumHeight() : 0;
}

// Limits the height and remembers it; a hidden pane stays collapsed and uses the value when next
// shown.
void DocumentWindowController::setResultsHeight(double height) {
    const QWidget* content = centralWidget();
    // With content 1000 pixels high the limit is 700. In a very low window the share could fall
    // under kMinResultsHeight; the outer max keeps the limit from going below the minimum, so the
    // minimum wins.
    const double limit = content ? std::max(kMinResultsHeight, content->height() * kMaxResultsShare)
                                 : kResultsLimitWithoutWindow;
    const double newHeight = std::min(limit, std::max(kMinResultsHeight, height));
    lastResultsHeight_ = newHeight;
    if (resultsVisible_) resultsPane_->setFixedHeight(int(std::lround(newHeight)));
}

void DocumentWindowController::toggleResultsPane() {
    setResultsVisible(!resultsVisible_);
}

// ---- View toggles and fonts --------------------------------------------------------------------

void DocumentWindowController::toggleWordWrapAction() {
    logView_->wordWrap = !logView_->wordWrap;
    // Wrapping changes how many rows a line takes, so a repaint alone would leave the old layout
    // in place; the line numbers below need the same.
    logView_->relayout();
}

void DocumentWindowController::toggleLineNumbersAction() {
    logView_->showLineNumbers = !logView_->showLineNumbers;
    logView_->relayout();
}

void DocumentWindowController::toggleColorizeAction() {
    logView_->colorizeLevels = !logView_->colorizeLevels;
    // Colors do not move any text, so repainting is enough. The viewport is updated because a
    // scroll area draws its content there, not on itself.
    logView_->viewport()->update();
    Preferences::setColorizeLevels(logView_->colorizeLevels);
}

void DocumentWindowController::increaseFontAction() {
    // Steps from the size the view shows now, and persistFont() keeps the result in range.
    persistFont(logView_->fontSize() + 1);
}
void DocumentWindowController::decreaseFontAction() {
    persistFont(logView_->fontSize() - 1);
}
void DocumentWindowController::resetFontAction() {
    persistFont(Preferences::kDefaultFontSize);
}

// Does not touch the view: the size is saved and announced, and applyPreferencesChanged() picks it
// up here and in other open document windows. A size of 12.5 becomes 13 before the limits are
// applied.
void DocumentWindowController::persistFont(double points) {
    // std::round rounds halves away from zero.
    const double size = std::clamp(std::round(points), kMinFontSize, kMaxFontSize);
    // Saved before the post, so a receiver that reads the preferences on the notification finds
    // the new size.
    Preferences::setFontSize(size);
    NotificationHub::post(Notification::PreferencesChanged);
}

// ---- Closing -----------------------------------------------------------------------------------

void DocumentWindowController::closeEvent(QCloseEvent* event) {
    // The base class goes first because the event may end up ignored, and then the window stays
    // open and must keep working. The closed_ test keeps a second close event from reporting the
    // window again.
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && !closed_) windowWillClose();
}

void DocumentWindowController::windowWillClose() {
    // Tears down first, so that by the time the application controller hears of the close, the
    // timer and searches are stopped and the callbacks gone.
    tearDown();
    reportClosed();
}

// Shared by closing and destruction; both callers make sure through closed_ that it runs once. It
// cuts what could still call into the window: timer, searches, document callbacks and
// notifications.
void DocumentWindowController::tearDown() {
    closed_ = true;
    refreshTimer_->stop();
    multiSearch_->cancel();
    // The result set is found by its document, so this needs logDocument_ to be still alive.
    SearchResultsStore::shared().closeSet(SearchResultSet::Scope::file(*logDocument_));
    // A search still running keeps the document alive; its completion must not reach a window
    // that is going.
    logDocument_->onNewLines = nullptr;
    logDocument_->onSearchDone = nullptr;
    logDocument_->onSearchExtended = nullptr;
    disconnect(&NotificationHub::shared(), nullptr, this, nullptr);
    // Gives up the autosave name so the next window placed can take it. A window that never held
    // the name must leave the real holder alone.
    if (frameNameHolder() == this) frameNameHolder().clear();
}

// ---- The application controller ---------------------------------------------------------------

void DocumentWindowController::reportClosed() {
    AppController::shared().documentClosed(this);
}

void DocumentWindowController::connectEmptyState() {
    // The window is the context object of these connections, so they end with it even though the
    // lambdas use nothing from it.
    connect(emptyStateView_, &EmptyStateView::openRequested, this,
            [] { AppController::shared().openDocumentAction(); });
    connect(emptyStateView_, &EmptyStateView::openRecentRequested, this,
            [](const QString& path) { AppController::shared().openRecent(path, true); });
    connect(emptyStateView_, &EmptyStateView::openPathRequested, this,
            [](const QString& path) { AppController::shared().openDocumentsLater({path}); });
}

// ---- Commands ----------------------------------------------------------------------------------

bool DocumentWindowController::respondsToCommand(std::string_view command) const {
    // Tells only whether the name belongs to document windows at all; whether it can be used right
    // now is up to validateCommand().
    return std::find(Command::documentWindowCommands.begin(), Command::documentWindowCommands.end(),
                     command) != Command::documentWindowCommands.end();
}

bool DocumentWindowController::validateCommand(std::string_view command) const {
    // An untitled window has no log to act on, so all commands are off, whatever their name.
    if (logDocument_->isUntitled()) return false;
    // A pod stream has no local file to reveal.
    if (command == Command::revealInFinder) return !logDocument_->isK8s();
    return true;
}

// No value means the command has no check mark; false means it has one that is currently off.
std::optional<bool> DocumentWindowController::commandCheckState(std::string_view command) const {
    if (command == Command::toggleWordWrap) return logView_->wordWrap;
    if (command == Command::toggleLineNumbers) return logView_->showLineNumbers;
    if (command == Command::toggleColorize) return logView_->colorizeLevels;
    if (command == Command::toggleFilterBar) return filterBarVisible_;
    if (command == Command::toggleResultsPane) return resultsVisible_;
    return std::nullopt;
}

void DocumentWindowController::performCommand(std::string_view command) {
    using Action = void (DocumentWindowController::*)();
    // The table is built once, on first use. A new command needs a row here as well as an entry in
    // documentWindowCommands, and a line in commandCheckState() if it shows a check mark.
    static const std::pair<std::string_view, Action> kActions[] = {
        {Command::goToLine, &DocumentWindowController::goToLine},
        {Command::exportFiltered, &DocumentWindowController::exportFiltered},
        {Command::revealInFinder, &DocumentWindowController::revealInFinder},
        {Command::toggleBookmark, &DocumentWindowController::toggleBookmarkAction},
        {Command::nextBookmark, &DocumentWindowController::nextBookmarkAction},
        {Command::previousBookmark, &DocumentWindowController::previousBookmarkAction},
        {Command::clearBookmarks, &DocumentWindowController::clearBookmarksAction},
        {Command::increaseFont, &DocumentWindowController::increaseFontAction},
        {Command::decreaseFont, &DocumentWindowController::decreaseFontAction},
        {Command::resetFont, &DocumentWindowController::resetFontAction},
        {Command::toggleLineNumbers, &DocumentWindowController::toggleLineNumbersAction},
        {Command::toggleWordWrap, &DocumentWindowController::toggleWordWrapAction},
        {Command::toggleColorize, &DocumentWindowController::toggleColorizeAction},
        {Command::goToStart, &DocumentWindowController::goToStartAction},
        {Command::goToEnd, &DocumentWindowController::goToEndAction},
        {Command::toggleFilterBar, &DocumentWindowController::toggleFilterBar},
        {Command::toggleResultsPane, &DocumentWindowController::toggleResultsPane},
        {Command::focusFilter, &DocumentWindowController::focusFilterField},
        {Command::focusSearch, &DocumentWindowController::showFindBar},
        {Command::focusSearchAllFiles, &DocumentWindowController::showFindBarAllFiles},
        {Command::findNext, &DocumentWindowController::findNext},
        {Command::findPrevious, &DocumentWindowController::findPrevious},
    };
    // Handled apart because it is a method of the log view, and the table holds only methods of
    // this class.
    if (command == Command::inspectJSON) {
        logView_->inspectJSON();
        return;
    }
    // Names are unique keys in practice, as the first match wins and ends the search; an unknown
    // name falls through and does nothing.
    for (const auto& [name, action] : kActions) {
        if (name == command) {
            (this->*action)();
            return;
        }
    }
}
