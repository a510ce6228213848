#pragma once
// DiffWindowController: the window that compares two log files side by side. It asks the engine
// for a line diff of the two files, shows the aligned rows in a DiffView, the counts of added,
// removed and modified rows and of hunks in a status line under them, and steps from hunk to hunk
// with two toolbar buttons. A comparison reads both files whole into memory, so a pair whose
// estimated memory is above the engine's budget is refused before any work starts, and one that
// passes the budget while the engine reads it is refused then; the comparison itself runs
// synchronously while the window is made. Neither file is watched: the
// window shows the files as they were when it opened. GUI thread only.
//
// Life: create() gives a complete, hidden window over a live comparison, or nothing (and
// lastRefusal() says why). The caller keeps the controller, shows it and connects closing(). When
// the window closes, the controller frees the comparison, stores its frame and emits closing();
// the receiver drops it from its list and deletes it later (deleteLater()), not inside the signal.

#include <QMainWindow>
#include <QString>
#include <QStyle>

#include <cstdint>
#include <memory>
#include <optional>

class DiffView;
class QAction;
class QLabel;
class QToolBar;
struct ox_diff;

class DiffWindowController : public QMainWindow {
    Q_OBJECT

  public:
    // Why a comparison was not opened.
    struct Refusal {
        enum class Kind {
            unreadable,  // a file cannot be opened or read
            tooLarge,    // the memory estimate, or what the files read needed, is above the budget
        };
        Kind kind = Kind::unreadable;
        // Only for tooLarge, in MiB.
        std::uint64_t estimateMB = 0;
        std::uint64_t budgetMB = 0;

        static Refusal unreadable() { return {}; }
        static Refusal tooLarge(std::uint64_t estimateMB, std::uint64_t budgetMB) {
            return {Kind::tooLarge, estimateMB, budgetMB};
        }
        // The explanation of the "Could not compare these files" alert.
        QString message() const;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };

    static constexpr const char* kFrameAutosaveName = "OmbrixDiffWindow";
    static constexpr const char* kToolbarIdentifier = "ombrix-diff-toolbar";
    static constexpr const char* kPreviousHunkIdentifier = "previous-hunk";
    static constexpr const char* kNextHunkIdentifier = "next-hunk";
    // The first row of a hunk navigated to lands this far below the top of the rows.
    static constexpr double kHunkTopMargin = 60;

    // Compares the two files and builds the hidden window, or gives nothing when the pair is
    // refused or the engine cannot read them. Sets lastRefusal() either way.
    static std::unique_ptr<DiffWindowController> create(const QString& leftPath,
                                                        const QString& rightPath);
    // Why the last create() gave nothing; none after one that succeeded.
    static const std::optional<Refusal>& lastRefusal();

    // Checks the two files against the memory budget: unreadable when either cannot be opened,
    // tooLarge when the estimate is above the budget; an estimate equal to it passes.
    static std::optional<Refusal> refusalReason(const QString& leftPath, const QString& rightPath);
    // The same decision from the numbers (an estimate of 0 means a file cannot be opened).
    static std::optional<Refusal> refusalFor(std::uint64_t estimateMB, std::uint64_t budgetMB);
    // The memory budget of a comparison, in MiB: the engine's, unless a test replaced it.
    static std::uint64_t memoryBudget();
    // Replaces the engine's memory budget for the comparisons of this process; none restores it.
    static void setMemoryBudgetForTest(std::optional<std::uint64_t> budgetMB);

    // The status line's text for these counts, numbers in the user's locale.
    static QString statusText(std::uint64_t added, std::uint64_t removed, std::uint64_t modified,
                              std::uint64_t hunks);
    // The status line's text when two files of this many lines do not differ.
    static QString identicalText(std::uint64_t lines);

    ~DiffWindowController() override;

    DiffView* diffView() const { return diffView_; }
    // The comparison, until the window closes.
    ox_diff* diff() const { return diff_.get(); }
    // Index of the hunk last navigated to; -1 before the first navigation.
    std::int64_t currentHunk() const { return currentHunk_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* previousHunkAction() const { return previousHunkAction_; }
    QAction* nextHunkAction() const { return nextHunkAction_; }

  public slots:
    // Step to the next hunk (wrapping to the first) or the previous one (wrapping to the last)
    // and scroll its first row into view. Nothing without hunks.
    void nextHunk();
    void prevHunk();

  signals:
    // The window closed and the comparison is freed; emitted once.
    void closing(DiffWindowController* controller);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    using DiffHandle = std::unique_ptr<ox_diff, void (*)(ox_diff*)>;

    DiffWindowController(DiffHandle diff, const QString& leftPath, const QString& rightPath);

    void buildContent();
    void buildToolbar();
    QAction* makeHunkAction(const QString& title, const char* identifier, const QString& iconName,
                            QStyle::StandardPixmap fallback);
    void showStatus();
    void placeWindow();
    void goToHunk(std::int64_t hunk);
    // The number of hunks, as far as hunks can be addressed.
    std::int64_t hunkCount() const;
    void windowWillClose();

    DiffView* diffView_;
    DiffHandle diff_;
    std::int64_t currentHunk_ = -1;
    QLabel* statusLabel_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* previousHunkAction_ = nullptr;
    QAction* nextHunkAction_ = nullptr;
    bool closed_ = false;
};
