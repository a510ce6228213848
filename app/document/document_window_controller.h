#pragma once
// DocumentWindowController: the window that shows one LogDocument (a log file, a followed pod
// stream, or the untitled placeholder that the application keeps while nothing is open). The
// controller is the window itself. It builds the find bar, the filter bar with its level pills,
// the log view, the results pane under a draggable divider, the status line and the toolbar,
// wires every callback of the document, the view, the all-files search and the results pane, and
// answers the document commands of the menus (CommandTarget). A 0.25 s timer keeps the window
// current: it re-reads the line count (scrolling to the end while following), notices a rotated
// file, redraws while a filter pass or a search runs, opens the results pane when a search finds
// something, and rebuilds the status line. GUI thread only; nothing here waits for the engine.
//
// Life: the application controller makes one per window, keeps it, shows it and places it. When
// the window closes, the controller stops its timer and searches, drops its result sets and
// reports to AppController::documentClosed(); the receiver forgets it and deletes it later
// (deleteLater()), not inside that call. Every closure handed to another object holds the window
// through a QPointer and does nothing once it is gone.

#include "app/results/search_result_records.h"
#include "app/support/command_router.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class EmptyStateView;
class GoToLineSheet;
class LevelFilterView;
class LogDocument;
class LogTextView;
class MultiFileSearch;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolBar;
class QToolButton;
struct ox_search;
class ResultsDivider;
class SearchEngineRef;
class SearchField;
class SearchResultsView;
class SegmentedControl;

// The commands a document window performs; the main menu binds its items to them. The window
// also performs the log view's toggleBookmark, nextBookmark, previousBookmark and inspectJSON, so
// that they work while the focus is in one of its fields.
namespace Command {
inline constexpr std::string_view goToLine = "goToLine";
inline constexpr std::string_view exportFiltered = "exportFiltered";
inline constexpr std::string_view revealInFinder = "revealInFinder";
inline constexpr std::string_view clearBookmarks = "clearBookmarks";
inline constexpr std::string_view increaseFont = "increaseFont";
inline constexpr std::string_view decreaseFont = "decreaseFont";
inline constexpr std::string_view resetFont = "resetFont";
inline constexpr std::string_view toggleLineNumbers = "toggleLineNumbers";
inline constexpr std::string_view toggleWordWrap = "toggleWordWrap";
inline constexpr std::string_view toggleColorize = "toggleColorize";
inline constexpr std::string_view goToStart = "goToStart";
inline constexpr std::string_view goToEnd = "goToEnd";
inline constexpr std::string_view toggleFilterBar = "toggleFilterBar";
inline constexpr std::string_view toggleResultsPane = "toggleResultsPane";
inline constexpr std::string_view focusFilter = "focusFilter";
inline constexpr std::string_view focusSearch = "focusSearch";
inline constexpr std::string_view focusSearchAllFiles = "focusSearchAllFiles";
inline constexpr std::string_view findNext = "findNext";
inline constexpr std::string_view findPrevious = "findPrevious";

// Every command a document window responds to: its own and the four log-view commands named above.
// The application forwards these to the key document window when another kind of window is active.
inline constexpr std::array<std::string_view, 23> documentWindowCommands{
    goToLine,         exportFiltered,  revealInFinder,
    inspectJSON,      toggleBookmark,  nextBookmark,
    previousBookmark, clearBookmarks,  increaseFont,
    decreaseFont,     resetFont,       toggleLineNumbers,
    toggleWordWrap,   toggleColorize,  goToStart,
    goToEnd,          toggleFilterBar, toggleResultsPane,
    focusFilter,      focusSearch,     focusSearchAllFiles,
    findNext,         findPrevious,
};
}  // namespace Command

class DocumentWindowController : public QMainWindow, public CommandTarget {
    Q_OBJECT

  public:
    static constexpr int kContentWidth = 1150;
    static constexpr int kContentHeight = 780;
    static constexpr const char* kFrameAutosaveName = "OmbrixDocumentWindow";
    static constexpr const char* kToolbarIdentifier = "ombrix-toolbar-v2";
    // Toolbar items, by the names the toolbar gives their widgets (objectName).
    static constexpr const char* kSearchItemID = "search";
    static constexpr const char* kFilterItemID = "filter";
    static constexpr const char* kLiveItemID = "live";
    static constexpr const char* kNowItemID = "now";
    static constexpr const char* kFollowItemID = "follow";

    static constexpr int kBarHeight = 36;  // the find bar and the filter bar, while shown
    static constexpr int kStatusBarHeight = 24;
    static constexpr int kDividerHeight = 5;
    static constexpr double kInitialResultsHeight = 200;
    static constexpr double kMinResultsHeight = 80;
    static constexpr double kMaxFontSize = 28;
    static constexpr double kMinFontSize = 9;
    static constexpr int kRefreshIntervalMs = 250;
    static constexpr int kIndexCheckIntervalMs = 10;
    static constexpr int kIndexChecks = 500;
    // Stepping to a visible match examines at most this many candidates per request, so that a
    // filter hiding nearly every match cannot hang the window.
    static constexpr int kMaxStepCandidates = 100000;

    // Builds the whole window over `document` (which must not be null); the window is not shown.
    explicit DocumentWindowController(std::shared_ptr<LogDocument> document);
    ~DocumentWindowController() override;

    // --- What other parts of the application read -----------------------------------------------
    const std::shared_ptr<LogDocument>& logDocument() const { return logDocument_; }
    LogTextView* logView() const { return logView_; }
    // The empty-state view over the log view of the untitled window; null for any other document.
    EmptyStateView* emptyStateView() const { return emptyStateView_; }
    SearchResultsView* resultsView() const { return resultsView_; }
    ResultsDivider* resultsDivider() const { return resultsDivider_; }
    // The window's search over all open files.
    MultiFileSearch& multiSearch() const { return *multiSearch_; }
    // The last result of that search, its counts kept as the results store keeps them while the
    // files change; none after a new search started.
    const std::optional<SearchRunResult>& multiResult() const { return multiResult_; }
    // The note the results pane shows for a refused search; none when nothing was refused.
    const std::optional<QString>& refusal() const { return refusal_; }
    // Names this window's all-open-files result set in the results store.
    const QUuid& allFilesToken() const { return allFilesToken_; }

    // --- Results pane ---------------------------------------------------------------------------
    bool resultsVisible() const { return resultsVisible_; }
    // Shows or hides the pane and its divider; showing reloads the pane.
    void setResultsVisible(bool visible);
    // Resizes the shown pane to `height`, within 80 and 70 % of the window's content height.
    void setResultsHeight(double height);
    // The pane's height while shown (0 while hidden).
    double resultsHeight() const;
    // The height the pane takes when shown next; follows every resize.
    double lastResultsHeight() const { return lastResultsHeight_; }
    void toggleResultsPane();
    // The pane's close button: ends this window's searches and closes its all-files result set.
    void closeResults();
    // The pane's Stop button: stops the searches of every document window.
    void stopAllSearches();
    // The pane chose a match: shows source line `sourceLine` in the window of `document`,
    // highlighted with the matches of `engine`; beeps when no window shows the document.
    void selectInFile(const std::shared_ptr<LogDocument>& document, std::uint64_t sourceLine,
                      const std::shared_ptr<SearchEngineRef>& engine);

    // --- View toggles and fonts -----------------------------------------------------------------
    // Word wrap and line numbers of this window only (the settings are not written).
    void toggleWordWrapAction();
    void toggleLineNumbersAction();
    // This window's level colours; the setting is written for windows opened later.
    void toggleColorizeAction();
    void increaseFontAction();
    void decreaseFontAction();
    void resetFontAction();
    // Rounds `points` to a whole size within 9 ... 28, stores it and tells every window.
    static void persistFont(double points);

    // --- Find -----------------------------------------------------------------------------------
    bool findBarVisible() const { return findBarVisible_; }
    void showFindBar();
    // Shows the find bar scoped to all open files, under a new all-files result set.
    void showFindBarAllFiles();
    // Hides the find bar and ends the document's own search; the all-files search stays.
    void hideFindBar();
    // The find field's action; `jumpToFirst` when it was Return or keypad Enter.
    void findFieldChanged(bool jumpToFirst);
    void scopeChanged();
    void toggleFindRegex();
    // Searches for `text` (literal unless the Regex box is on) in this file or in every open file.
    void runSearch(const QString& text, bool jumpToFirst);
    // Step to the next or previous match shown by the filtered view, wrapping once; beep when
    // there is none.
    void findNext();
    void findPrevious();
    // This window's document first, then every other open document in opening order.
    std::vector<std::shared_ptr<LogDocument>> documentsInScope() const;

    // --- Filter ---------------------------------------------------------------------------------
    bool filterBarVisible() const { return filterBarVisible_; }
    // Hiding removes the text filter (keeping the typed text and the level mask); showing
    // applies the text again.
    void toggleFilterBar();
    void focusFilterField();
    void toggleFilterFromToolbar();
    // Applies the filter field's text (checked first in regex mode).
    void filterChanged();
    void toggleFilterRegex();
    void clearFilters();
    // Turns the filter bar's pills into the document's level mask and applies it.
    void applyLevelFilters();
    // The filter field's placeholder and tooltips, by the Regex box.
    void syncRegexWording();

    // --- Status ---------------------------------------------------------------------------------
    // Rebuilds the status line, the two count labels and the state of the navigation and
    // streaming controls.
    void updateStatus();
    QString allFilesSummary() const;
    // " · N in file" when the filter hides some of the document's matches; else empty.
    QString outsideTheFilter(LogDocument& document) const;
    // Records (or, without an active search, closes) this document's own result set.
    void recordOwnSearch(bool running);
    // Shows source line `sourceLine` as the third visible row and selects it (results pane
    // navigation); a line the filter hides lands on the nearest shown line before it.
    void reveal(std::uint64_t sourceLine);
    const std::optional<QString>& searchError() const { return searchError_; }
    const std::optional<QString>& filterError() const { return filterError_; }

    // --- Toolbar, export, go to line ------------------------------------------------------------
    // Asks for a line number in a sheet and goes there.
    void goToLine();
    // Goes to 1-based line `number`: the last shown line at or before it becomes the top row and
    // is selected; beeps on an empty view.
    void goToLineNumber(std::uint64_t number);
    // Asks for a destination and writes the rows the filtered view shows, off the GUI thread.
    void exportFiltered();
    bool exportInProgress() const { return exportInProgress_; }
    void revealInFinder();
    void nextBookmarkAction();
    void previousBookmarkAction();
    void toggleBookmarkAction();
    void clearBookmarksAction();
    void goToStartAction();
    void goToEndAction();
    void jumpToNow();
    // The open Go to Line sheet, or null.
    GoToLineSheet* goToLineSheet() const;

    // --- Follow and live refresh ----------------------------------------------------------------
    // The Follow toggle: follow when `on`, scrolling to the end at once when the index is complete.
    void toggleFollow(bool on);
    void syncFollowButton();
    // The Streaming toggle: start or stop reading new lines.
    void toggleLiveToolbar(bool on);
    // The user scrolled: stops following when the setting allows and the view left the end by
    // more than a line.
    void userDidLiveScroll();
    // The new-lines handler: line count, follow scroll, one search extension at a time, the
    // all-files result sets, status.
    void handleNewLines();
    // One tick of the refresh timer.
    void refresh();
    bool heldPaintForFollow() const { return heldPaintForFollow_; }

    // --- Commands ------------------------------------------------------------------------------
    bool respondsToCommand(std::string_view command) const override;
    bool validateCommand(std::string_view command) const override;
    void performCommand(std::string_view command) override;
    // The check mark of a toggling command (word wrap, line numbers, level colours, filter bar,
    // results pane); none for a command without one.
    std::optional<bool> commandCheckState(std::string_view command) const;

    // --- Controls, for the capture mode and the tests -------------------------------------------
    SearchField* findField() const { return findField_; }
    SearchField* filterField() const { return filterField_; }
    SegmentedControl* scopeControl() const { return scopeControl_; }
    QCheckBox* findRegexToggle() const { return findRegexToggle_; }
    QCheckBox* filterRegexToggle() const { return filterRegexToggle_; }
    QAbstractButton* findPrevButton() const { return findPrevButton_; }
    QAbstractButton* findNextButton() const { return findNextButton_; }
    QLabel* findCountLabel() const { return findCountLabel_; }
    QLabel* filterCountLabel() const { return filterCountLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }
    LevelFilterView* levelControl() const { return levelControl_; }
    QWidget* findBar() const { return findBar_; }
    QWidget* filterBar() const { return filterBar_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The toolbar's buttons; any may be null.
    QToolButton* followButton() const { return followButton_; }
    QToolButton* liveToolbarButton() const { return liveToolbarButton_; }
    QToolButton* filterToolbarButton() const { return filterToolbarItemView_; }
    QTimer* refreshTimer() const { return refreshTimer_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Construction (document_window_controller.cpp).
    void buildFindBar();
    void buildFilterBar();
    void buildStatusBar();
    void buildContent();
    void installDocumentCallbacks();
    void installViewCallbacks();
    void placeWindow();
    // The first refresh of a new window, as soon as its file is indexed: checked every
    // kIndexCheckIntervalMs for at most kIndexChecks times, then left to the refresh timer.
    void refreshOnceIndexed(int checksLeft);
    // Hands the empty-state view's Open button and rows to the application controller.
    void connectEmptyState();
    // Tells the application controller that the window closed.
    void reportClosed();
    void applyPreferencesChanged();
    // The results pane's text size: a point below the log's, at least 9.
    double resultFontSize() const;
    // The close sequence: tearDown(), then the application controller is told.
    void windowWillClose();
    // Stops the timer and the searches, closes the document's result set and detaches the
    // document's callbacks.
    void tearDown();

    // Find and filter (document_window_controller_find.cpp).
    using StepFunction = std::int64_t (*)(ox_search*, std::uint64_t);
    using WrapFunction = std::int64_t (*)(ox_search*);
    bool searchesAllFiles() const;
    void stepMatch(StepFunction step, WrapFunction wrap);
    // The first match after `from` in the direction of `step` that the document's view shows,
    // wrapping once through `wrap`; none when no shown match turns up within the candidate limit.
    static std::optional<std::uint64_t> visibleMatchFrom(LogDocument& document, ox_search* engine,
                                                         std::uint64_t from, StepFunction step,
                                                         WrapFunction wrap);
    // After a search that moves the view: reveals its first match that the view shows.
    void revealFirstMatch();
    void searchDone(std::int64_t count);
    void searchExtended(std::int64_t count);
    QString filterPatternFromField() const;
    void showFilterError(const QString& message);
    void clearFilterError();
    void refreshAfterFilterChange();
    // The row of `sourceLine`, or of the last shown line before it; -1 on an empty view.
    std::int64_t rowAtOrBefore(std::uint64_t sourceLine) const;

    // Results pane and all-files search (document_window_controller_results.cpp).
    void installResultsCallbacks();
    void multiSearchProgress(const SearchRunResult& result);
    void multiSearchFinished(const SearchRunResult& result);
    void setSearchError(std::optional<QString> error);
    // Gives the results pane the note of a refused search, when it changed.
    void updateRefusal();
    // Cancels this window's searches; `recordOwn` records the own search as finished.
    void stopSearches(bool recordOwn);
    // Records the own search again when its result changed since it was last recorded (a filter
    // scoped it anew, an extension took in new lines), so that the results pane lists what the
    // find bar counts. A set the store no longer holds is not brought back.
    void keepOwnSearchRecorded();

    // Takes the counts of this window's all-files set into multiResult_: the store keeps them
    // current while the files grow or are replaced, and the find bar must say what the pane says.
    // A set the store no longer holds, or one of another pattern, leaves the result as it was.
    void keepAllFilesResultCurrent();

    // Status texts (document_window_controller_status.cpp).
    // The file size as the status line shows it.
    static QString formattedFileSize(std::uint64_t bytes);
    // The document's match count in its filtered view (after scoping it again when needed); 0
    // without an active search.
    static std::uint64_t scopedMatchCount(LogDocument& document);
    QString statusLineText();
    QString searchStatusPart(LogDocument& document);
    QString filterCountText();
    QString findCountText(LogDocument& document);
    void updateNavigationButtons(LogDocument& document);
    void updateStreamingControls();

    // Toolbar and export (document_window_controller_toolbar.cpp).
    void setupToolbar();
    void exportTo(const QString& destination);
    void exportFinished(const QString& destination, std::uint64_t lines,
                        const std::optional<QString>& error);

    // Follow (document_window_controller_follow.cpp).
    void stopFollowing();
    // Re-reads the line count (unless held while a followed file is still indexed); true when it
    // stayed held.
    bool refreshLineCount();
    void handleRotation();
    void showResultsForRunningSearch();

    // Constant after construction.
    std::shared_ptr<LogDocument> logDocument_;
    LogTextView* logView_ = nullptr;
    MultiFileSearch* multiSearch_ = nullptr;

    // Widgets, made by construction and owned by the window.
    QTimer* refreshTimer_ = nullptr;
    LevelFilterView* levelControl_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QToolButton* followButton_ = nullptr;
    QToolButton* liveToolbarButton_ = nullptr;
    QToolButton* filterToolbarItemView_ = nullptr;
    QAbstractButton* findPrevButton_ = nullptr;
    QAbstractButton* findNextButton_ = nullptr;
    EmptyStateView* emptyStateView_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QWidget* findBar_ = nullptr;
    SearchField* findField_ = nullptr;
    QLabel* findCountLabel_ = nullptr;
    SegmentedControl* scopeControl_ = nullptr;
    QCheckBox* findRegexToggle_ = nullptr;
    QWidget* filterBar_ = nullptr;
    SearchField* filterField_ = nullptr;
    QCheckBox* filterRegexToggle_ = nullptr;
    QLabel* filterCountLabel_ = nullptr;
    // Holds the results view; its height is the pane's.
    QWidget* resultsPane_ = nullptr;
    SearchResultsView* resultsView_ = nullptr;
    ResultsDivider* resultsDivider_ = nullptr;
    QPointer<GoToLineSheet> goToLineSheet_;

    // State.
    std::optional<bool> lastNavigable_;
    bool findBarVisible_ = false;
    bool findUsesRegex_ = false;
    bool filterUsesRegex_ = false;
    bool filterBarVisible_ = false;
    bool resultsVisible_ = false;
    double lastResultsHeight_ = kInitialResultsHeight;
    QUuid allFilesToken_ = QUuid::createUuid();
    bool exportInProgress_ = false;
    std::optional<SearchRunResult> multiResult_;
    std::optional<QString> searchError_;
    std::optional<QString> refusal_;
    std::optional<QString> filterError_;
    // The document's searchResultVersion() when its own search was last recorded in the store.
    std::optional<std::uint64_t> recordedSearchVersion_;
    bool heldPaintForFollow_ = false;
    bool closed_ = false;
};
