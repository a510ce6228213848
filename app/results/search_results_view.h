#pragma once
// SearchResultsView: a document window's results pane. It shows every result set of the shared
// SearchResultsStore, newest first, as a foldable tree: a header per set, a header per file and
// one row per matching line (its line number and its text, the matches highlighted), with notes
// above the sets (the window's refusal message, or a hint while nothing was searched). A header
// bar sums the sets up and offers Stop while a search runs, and Close. Clicking a header folds it
// in every window's pane (the fold state lives in the store); double-clicking a match asks the
// window to open that line; a header's discard button removes its file or set.
//
// The pane owns no result data: it re-reads the store inside every change notification, and only
// the rows on screen read their lines. Its selection is remembered by meaning (set id, file,
// match), so the same match stays selected while newer sets push it down.
//
// GUI thread only. The window fills the callbacks; a missing one makes its action do nothing.

#include "app/results/search_results_model.h"

#include <QUuid>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class LogDocument;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class SearchEngineRef;
class SearchResultsDelegate;
class SearchResultsTable;

class SearchResultsView : public QWidget {
    Q_OBJECT

  public:
    using Row = SearchResultsRow;

    static constexpr int kHeaderBarHeight = 24;
    static constexpr double kInitialFontSize = 11;

    // A row kept selected across reloads, named by meaning rather than by number.
    struct SelectionAnchor {
        QUuid setID;
        std::optional<int> file;
        std::optional<int> match;
        friend bool operator==(const SelectionAnchor&, const SelectionAnchor&) = default;
    };

    explicit SearchResultsView(QWidget* parent = nullptr);
    ~SearchResultsView() override;

    // Opens a match: its document, its source line and the ref whose handle holds the matches.
    std::function<void(const std::shared_ptr<LogDocument>&, std::uint64_t,
                       const std::shared_ptr<SearchEngineRef>&)>
        onSelectInFile;
    // The Close button, and a discard that left the store without sets.
    std::function<void()> onClose;
    // The Stop button.
    std::function<void()> onStop;

    // Brings the rows up to date with the store. When the tree kept its shape (counts, titles
    // and running states changed, or matches were added at the very end) the rows keep their
    // numbers and only the visible ones are redrawn; otherwise every row is renumbered and the
    // remembered selection is selected again.
    void reload();
    // Selects the row that the remembered selection names, when it is there.
    void restoreSelection();

    // The size of the match text, in points (11 at first); match rows are the whole number
    // nearest to it + 6 high.
    double resultFontSize() const { return resultFontSize_; }
    void setResultFontSize(double points);
    // The window's message (an invalid pattern), shown as the first note; none for no message.
    const std::optional<QString>& refusal() const { return refusal_; }
    void setRefusal(const std::optional<QString>& refusal);

    // --- Rows, by the current numbering ---------------------------------------------------------
    std::optional<Row> row(int row) const { return model_->row(row); }
    QString displayedText(int row) const { return model_->displayedText(row); }
    // A set header: the set is folded; a file header: the file is; none for other rows.
    std::optional<bool> isCollapsed(int row) const { return model_->isCollapsed(row); }
    int rowCount() const;
    // The height of a row in pixels: 22 for a set header, 18 for a file header or a note, the
    // match height for a match.
    int rowHeight(int row) const;
    // Whether the row shows a discard button: a set header while the store holds two sets or
    // more, a file header while its set holds two files or more.
    bool hasDiscardButton(int row) const;

    // --- Actions --------------------------------------------------------------------------------
    // A click on `row`: folds or unfolds a set or file header, selects a match.
    void handleClick(int row);
    // A double click on `row`, or on no row (-1): opens that match, or the selected one.
    void rowDoubleClicked(int row);
    // Opens the match at `row`; beeps when its document has closed.
    void navigate(int row);
    // The discard button of the header at `row`.
    void discardClicked(int row);
    void stopClicked();
    void closeClicked();

    // --- Parts, for the window and the tests -----------------------------------------------------
    SearchResultsTable* table() const { return table_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QPushButton* stopButton() const { return stopButton_; }
    QToolButton* closeButton() const { return closeButton_; }
    SearchResultsModel* model() const { return model_; }
    const std::optional<SelectionAnchor>& selectionAnchor() const { return selectionAnchor_; }
    // The selected row, or -1.
    int selectedRow() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void build();
    void buildHeaderBar();
    void buildTable();
    void updateHeaderSummary();
    // Keeps the close button clear of a vertical scroll bar.
    void syncHeaderInset();
    void captureSelectionAnchor();
    void rowClicked(int row);
    // Selects exactly `row`, without taking it as the remembered selection when `restoring`.
    void selectRow(int row);
    // Handles a mouse event of the table's viewport; true when it was a discard button's.
    bool handleViewportMouse(QEvent* event);

    SearchResultsModel* model_ = nullptr;
    SearchResultsDelegate* delegate_ = nullptr;
    SearchResultsTable* table_ = nullptr;
    QWidget* header_ = nullptr;
    QHBoxLayout* headerLayout_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    std::optional<QString> refusal_;
    std::optional<SelectionAnchor> selectionAnchor_;
    bool restoringSelection_ = false;
    double resultFontSize_ = kInitialFontSize;
    // The row whose discard button took the last press, until its release.
    int pressedDiscardRow_ = -1;
    // The header or note row that took the last press, until its release.
    int pressedHeaderRow_ = -1;
};
