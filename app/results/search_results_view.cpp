/*
 * Shows the searches of the shared SearchResultsStore as a header bar above a table of rows, and
 * turns clicks into folding, discarding and navigation. Folding and discarding change the store;
 * reload() then brings the model up to date, run by the hub's searchResultsDidChange or called
 * from within. Row numbers can shift at that point, so the selection is kept as an anchor:
 * captureSelectionAnchor() records it when the selection changes and restoreSelection() finds its
 * row again. Left clicks on header rows, note rows and discard buttons are taken in the viewport's
 * event filter before the table sees them.
 */
#include "app/results/search_results_view.h"

// Reaches up on purpose: a chosen result is revealed by the window of its file, which the pane
// drives as the user would.
#include "app/document/document_window_controller.h"
#include "app/logview/log_document.h"
#include "app/results/search_results_delegate.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_table.h"
// Reaches up on purpose: the pane finds the window of a chosen result's file through the
// application controller.
#include "app/shell/app_controller.h"
#include "app/support/feedback.h"
#include "app/support/notification_hub.h"
#include "app/support/selection_debug.h"
#include "app/support/system_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

using Kind = SearchResultsRow::Kind;

constexpr int kHeaderLeading = 16;
constexpr int kHeaderTrailing = 16;
constexpr int kHeaderSpacing = 8;
constexpr int kCloseButtonSize = 16;

SearchResultsStore& store() {
    return SearchResultsStore::shared();
}

// The position of the set named `id` in the store, or -1.
int setIndex(const QUuid& id) {
    const auto& sets = store().sets();
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (sets[i]->id == id) return static_cast<int>(i);
    }
    return -1;
}

QString describe(const std::optional<SearchResultsView::SelectionAnchor>& anchor) {
    if (!anchor) return QStringLiteral("nil");
    auto part = [](const std::optional<int>& value) {
        return value ? QString::number(*value) : QStringLiteral("nil");
    };
    return QStringLiteral("{set %1, file %2, match %3}")
        .arg(anchor->setID.toString(QUuid::WithoutBraces), part(anchor->file), part(anchor->match));
}

QString describe(const std::optional<SearchResultsRow>& row) {
    if (!row) return QStringLiteral("nil");
    switch (row->kind) {
        case Kind::setHeader:
            return QStringLiteral("setHeader(%1)").arg(row->set);
        case Kind::fileHeader:
            return QStringLiteral("fileHeader(%1, %2)").arg(row->set).arg(row->file);
        case Kind::match:
            return QStringLiteral("match(%1, %2, %3)").arg(row->set).arg(row->file).arg(row->match);
        case Kind::note:
            return QStringLiteral("note(%1)").arg(row->note);
    }
    return QStringLiteral("nil");
}

// The close button's glyph, drawn once per size and colour.
QIcon closeIcon(const QColor& fill, const QColor& mark) {
    // Twice the pixels at a device pixel ratio of 2: the painter keeps working in a square of 16
    // units while the pixmap holds 32 by 32 pixels, so the glyph stays sharp on high-density
    // screens.
    QPixmap pixmap(kCloseButtonSize * 2, kCloseButtonSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    SearchResultsDelegate::paintCloseGlyph(
        painter, QRectF(0, 0, kCloseButtonSize, kCloseButtonSize), fill, mark);
    return QIcon(pixmap);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

SearchResultsView::SearchResultsView(QWidget* parent) : QWidget(parent) {
    // build() must come first, since reload() uses the model, the table and the header. The
    // reload() at the end shows searches the store already holds, without waiting for a
    // notification.
    build();
    connect(&NotificationHub::shared(), &NotificationHub::searchResultsDidChange, this,
            &SearchResultsView::reload);
    reload();
}

SearchResultsView::~SearchResultsView() = default;

void SearchResultsView::build() {
    model_ = new SearchResultsModel(this);
    delegate_ = new SearchResultsDelegate(*model_, this);
    // The font size has to be set before buildTable(), which takes the match row height from the
    // delegate.
    delegate_->setFontSize(resultFontSize_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeaderBar();
    buildTable();
    column->addWidget(header_);
    column->addWidget(table_, 1);
}

void SearchResultsView::buildHeaderBar() {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("resultsHeader"));
    header_->setFixedHeight(kHeaderBarHeight);
    header_->setAutoFillBackground(true);
    header_->setBackgroundRole(QPalette::Window);

    summaryLabel_ = new QLabel(header_);
    summaryLabel_->setFont(systemFontOfSize(QApplication::font().pointSizeF() - 2));
    QPalette labelPalette = summaryLabel_->palette();
    labelPalette.setColor(QPalette::WindowText,
                          SearchResultsDelegate::secondaryColor(labelPalette));
    summaryLabel_->setPalette(labelPalette);
    // Ignored keeps the width of the summary text from setting a minimum width for the pane; a
    // long text is cut instead.
    summaryLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    stopButton_ = new QPushButton(QStringLiteral("Stop"), header_);
    stopButton_->setFlat(true);
    stopButton_->setFont(systemFontOfSize(QApplication::font().pointSizeF() - 2));
    stopButton_->setToolTip(QStringLiteral("Stop this search"));
    stopButton_->hide();
    connect(stopButton_, &QPushButton::clicked, this, &SearchResultsView::stopClicked);

    closeButton_ = new QToolButton(header_);
    closeButton_->setAutoRaise(true);
    closeButton_->setFixedSize(kCloseButtonSize, kCloseButtonSize);
    closeButton_->setIconSize(QSize(kCloseButtonSize, kCloseButtonSize));
    closeButton_->setIcon(closeIcon(SearchResultsDelegate::secondaryColor(palette()),
                                    palette().color(QPalette::Window)));
    closeButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    closeButton_->setToolTip(QStringLiteral("Close the results list"));
    closeButton_->setAccessibleName(QStringLiteral("Close results"));
    connect(closeButton_, &QToolButton::clicked, this, &SearchResultsView::closeClicked);

    headerLayout_ = new QHBoxLayout(header_);
    headerLayout_->setContentsMargins(kHeaderLeading, 0, kHeaderTrailing, 0);
    headerLayout_->setSpacing(kHeaderSpacing);
    headerLayout_->addWidget(summaryLabel_, 1);
    headerLayout_->addWidget(stopButton_, 0, Qt::AlignVCenter);
    headerLayout_->addWidget(closeButton_, 0, Qt::AlignVCenter);
}

void SearchResultsView::buildTable() {
    table_ = new SearchResultsTable(*model_, this);
    table_->setItemDelegate(delegate_);
    table_->setMatchRowHeight(delegate_->matchRowHeight());
    table_->setAlternatingRowColors(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setFrameShape(QFrame::NoFrame);
    // The filter sees the viewport's mouse events before the table does, which lets
    // handleViewportMouse() swallow those on headers and discard buttons.
    table_->viewport()->installEventFilter(this);
    table_->viewport()->setMouseTracking(true);
    table_->verticalScrollBar()->installEventFilter(this);

    // With the left button this arrives for match rows: clicks on the other rows are consumed by
    // the event filter, which calls rowClicked() itself.
    connect(table_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { rowClicked(index.row()); });
    // Resetting a selection model emits no selectionChanged, so after a model reset the anchor
    // still names the row selected before, ready for restoreSelection().
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { captureSelectionAnchor(); });
}

// ---- Settings from the window ------------------------------------------------------------------

void SearchResultsView::setResultFontSize(double points) {
    if (points == resultFontSize_) return;
    resultFontSize_ = points;
    // The order matters: the delegate gets the font first, the table then reads the match row
    // height from it, and last the rows are reset and the selection is put back from the anchor.
    delegate_->setFontSize(points);
    table_->setMatchRowHeight(delegate_->matchRowHeight());
    model_->resetAll();
    restoreSelection();
}

void SearchResultsView::setRefusal(const std::optional<QString>& refusal) {
    if (refusal == refusal_) return;
    refusal_ = refusal;
    model_->setRefusal(refusal);
    reload();
}

// ---- Reloading ---------------------------------------------------------------------------------

void SearchResultsView::reload() {
    const int tableRows = model_->rowCount();
    const SearchResultsModel::ReloadOutcome outcome = model_->reload();
    if (!outcome.renumbered && tableRows == outcome.oldTotalRows) {
        // Rows kept their numbers: redraw the visible ones, which may show other counts now.
        const int first = table_->rowAt(0);
        if (first >= 0) {
            int last = table_->rowAt(table_->viewport()->height() - 1);
            // -1 means here that the rows end above the viewport's bottom edge, so the last row is
            // visible. The refresh stops at the old total, which leaves out rows appended by this
            // reload.
            if (last < 0) last = model_->rowCount() - 1;
            model_->refreshRows(first, std::min(last, outcome.oldTotalRows - 1));
        }
    } else {
        restoreSelection();
    }
    updateHeaderSummary();
    syncHeaderInset();
}

int SearchResultsView::rowCount() const {
    return model_->rowCount();
}

int SearchResultsView::rowHeight(int row) const {
    return table_->rowHeight(row);
}

bool SearchResultsView::hasDiscardButton(int row) const {
    // The rectangle is a dummy: what is asked for is the presence of a button, not its place.
    return delegate_->discardRect(QRect(0, 0, 100, 20), row).has_value();
}

void SearchResultsView::updateHeaderSummary() {
    const auto& sets = store().sets();
    const bool running =
        std::any_of(sets.begin(), sets.end(), [](const auto& set) { return set->isRunning; });
    // Set before the early return, so that the button also disappears when the store has become
    // empty.
    stopButton_->setVisible(running);
    if (sets.empty()) {
        summaryLabel_->setText(QStringLiteral("Search results"));
        return;
    }
    std::int64_t total = 0;
    for (const auto& set : sets) total += set->totalMatches();
    const auto count = static_cast<qulonglong>(sets.size());
    summaryLabel_->setText(QString::number(count) +
                           (count == 1 ? QStringLiteral(" search") : QStringLiteral(" searches")) +
                           QStringLiteral(" \u00b7 ") + SearchResultSet::count(total));
}

void SearchResultsView::syncHeaderInset() {
    // A vertical scroll bar takes room from the rows: the close button moves in by as much, so
    // that it stays above the rows' discard buttons.
    const int scrollBar = std::max(0, width() - table_->viewport()->width());
    // A pane 600 wide with a viewport of 585 leaves 15 for the scroll bar, so the right margin
    // becomes 15 + 16 = 31. Returning when the margin is unchanged spares the header a new layout.
    const int trailing = scrollBar + kHeaderTrailing;
    QMargins margins = headerLayout_->contentsMargins();
    if (margins.right() == trailing) return;
    margins.setRight(trailing);
    headerLayout_->setContentsMargins(margins);
}

void SearchResultsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncHeaderInset();
}

// ---- Selection ---------------------------------------------------------------------------------

int SearchResultsView::selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Rebuilds selectionAnchor_ from the selected row. The set is remembered by id, as its position in
// the store may change, the file and the match by their positions within it. An emptied selection
// empties the anchor too, so a later reload selects nothing.
void SearchResultsView::captureSelectionAnchor() {
    const int selected = selectedRow();
    if (restoringSelection_) {
        SelectionDebug::log([&] {
            return QStringLiteral("pane capture SKIPPED (restoring) selectedRow=%1").arg(selected);
        });
        return;
    }
    const std::optional<Row> shown = row(selected);
    SelectionDebug::log([&] {
        return QStringLiteral("pane capture selectedRow=%1 entry=%2")
            .arg(selected)
            .arg(describe(shown));
    });
    selectionAnchor_.reset();
    if (!shown || shown->kind == Kind::note) return;
    const auto& sets = store().sets();
    // The row comes from the model's last layout and the store may have changed since, so the set
    // number is checked before use.
    if (shown->set < 0 || shown->set >= static_cast<int>(sets.size())) return;
    SelectionAnchor anchor{sets[static_cast<std::size_t>(shown->set)]->id, std::nullopt,
                           std::nullopt};
    if (shown->kind != Kind::setHeader) anchor.file = shown->file;
    if (shown->kind == Kind::match) anchor.match = shown->match;
    selectionAnchor_ = anchor;
}

// Turns the anchor back into a row number by way of the model's current layout: the start of the
// set, then the start of the file, then the match within it. If a stage cannot be found it returns
// without touching the selection, and the anchor stays for a later reload.
void SearchResultsView::restoreSelection() {
    if (!selectionAnchor_) return;
    const int set = setIndex(selectionAnchor_->setID);
    const SearchResultsLayout& layout = model_->layout();
    if (set < 0 || set >= static_cast<int>(layout.setStart.size())) return;
    int target = layout.setStart[static_cast<std::size_t>(set)];
    if (selectionAnchor_->file) {
        const int file = *selectionAnchor_->file;
        if (static_cast<std::size_t>(set) >= layout.fileStart.size()) return;
        const std::vector<int>& files = layout.fileStart[static_cast<std::size_t>(set)];
        if (file < 0 || file >= static_cast<int>(files.size())) return;
        target = files[static_cast<std::size_t>(file)];
        if (const std::optional<int> match = selectionAnchor_->match) {
            // A match that is folded away or no longer there selects nothing rather than
            // whatever row happens to stand at its number.
            const SearchResultSet& holder = *store().sets()[static_cast<std::size_t>(set)];
            if (file >= static_cast<int>(holder.files.size())) return;
            const SearchFileResult& result = holder.files[static_cast<std::size_t>(file)];
            const bool folded = result.key && holder.collapsedFileKeys.contains(*result.key);
            if (folded || *match < 0 || *match >= result.totalMatches) return;
            // The matches follow their file header directly: with the header at row 5, match 2
            // stands at row 5 + 2 + 1 = 8.
            target += *match + 1;
        }
    }
    if (target < 0 || target >= layout.totalRows) return;
    SelectionDebug::log(
        [&] {
            return QStringLiteral("pane RESTORE to row %1 (was selectedRow=%2) anchor=%3")
                .arg(target)
                .arg(selectedRow())
                .arg(describe(selectionAnchor_));
        },
        true);
    // selectionChanged is delivered while selectRow() runs; the flag makes
    // captureSelectionAnchor() leave the anchor alone during that time.
    restoringSelection_ = true;
    selectRow(target);
    restoringSelection_ = false;
}

// Sets the current index along with the selection, because the table's moveCursor() starts the
// arrow keys from the current index.
void SearchResultsView::selectRow(int row) {
    const QModelIndex index = model_->index(row, 0);
    table_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- Clicks ------------------------------------------------------------------------------------

void SearchResultsView::rowClicked(int clicked) {
    SelectionDebug::log([&] {
        return QStringLiteral("pane rowClicked clickedRow=%1 selectedRow=%2 entry=%3")
            .arg(clicked)
            .arg(selectedRow())
            .arg(describe(row(clicked)));
    });
    handleClick(clicked);
}

// Folding goes through the store: the state is flipped there and postChange() is called, so
// nothing here touches the model's rows. A header whose set number lies outside the store is
// ignored.
void SearchResultsView::handleClick(int clicked) {
    const std::optional<Row> shown = row(clicked);
    if (!shown) return;
    const auto& sets = store().sets();
    const bool inStore = shown->set >= 0 && shown->set < static_cast<int>(sets.size());
    switch (shown->kind) {
        case Kind::setHeader:
            if (!inStore) return;
            sets[static_cast<std::size_t>(shown->set)]->isCollapsed =
                !sets[static_cast<std::size_t>(shown->set)]->isCollapsed;
            store().postChange();
            return;
        case Kind::fileHeader:
            if (!inStore) return;
            sets[static_cast<std::size_t>(shown->set)]->toggleFileCollapsed(shown->file);
            store().postChange();
            return;
        case Kind::match:
            if (selectedRow() != clicked) selectRow(clicked);
            return;
        case Kind::note:
            return;
    }
}

void SearchResultsView::rowDoubleClicked(int clicked) {
    // A double click below the rows passes -1 and acts on the selected row.
    navigate(clicked >= 0 ? clicked : selectedRow());
}

void SearchResultsView::navigate(int target) {
    const std::optional<Row> shown = row(target);
    if (!shown || shown->kind != Kind::match) return;
    const SearchFileResult* file = model_->file(target);
    if (!file) return;
    // The result holds its document weakly, so it can be gone by now; the beep tells that there is
    // nothing to reveal. Once locked, the document stays alive until onSelectInFile returns.
    const std::shared_ptr<LogDocument> document = file->document.lock();
    if (!document) {
        Feedback::beep();
        return;
    }
    // An owning copy, so the engine outlives the callback even if that changes the results.
    const std::shared_ptr<SearchEngineRef> engine = file->engineRef;
    const std::int64_t line = model_->matchLine(target);
    // This check must precede the cast to unsigned below, which would turn -1 into a huge line
    // number.
    if (line < 0) return;
    if (onSelectInFile) onSelectInFile(document, static_cast<std::uint64_t>(line), engine);
}

void SearchResultsView::discardClicked(int clicked) {
    const std::optional<Row> shown = row(clicked);
    if (!shown || (shown->kind != Kind::setHeader && shown->kind != Kind::fileHeader)) return;
    const auto& sets = store().sets();
    if (shown->set < 0 || shown->set >= static_cast<int>(sets.size())) return;
    // A copy of the pointer, not a reference into `sets`: close() may change that list, and the
    // set's scope and files are still read afterwards.
    const SearchResultsStore::SetPtr set = sets[static_cast<std::size_t>(shown->set)];
    if (shown->kind == Kind::fileHeader) {
        store().removeFile(set, shown->file);
    } else {
        store().close(set);
        // Discarding a document's own search ends that search, in whichever window shows it.
        if (set->scope.isFile() && !set->files.empty()) {
            if (const std::shared_ptr<LogDocument> document = set->files.front().document.lock()) {
                document->runSearchAsync(QString(), true);
                if (DocumentWindowController* window =
                        AppController::shared().controller(document.get())) {
                    window->recordOwnSearch(false);
                    window->updateStatus();
                }
            }
        }
    }
    // Asked anew, as the discard may have removed the last set: an empty store closes the pane
    // instead of reloading it.
    if (!store().sets().empty()) {
        reload();
    } else if (onClose) {
        onClose();
    }
}

void SearchResultsView::stopClicked() {
    if (onStop) onStop();
}

void SearchResultsView::closeClicked() {
    if (onClose) onClose();
}

// ---- Mouse on the rows -------------------------------------------------------------------------

bool SearchResultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->verticalScrollBar()) {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) syncHeaderInset();
        return false;
    }
    if (watched == table_->viewport()) {
        // The viewport narrows only after the scroll bar has shown.
        if (event->type() == QEvent::Resize) syncHeaderInset();
        if (handleViewportMouse(event)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Handles left clicks on header rows, note rows and discard buttons, and lets the table have the
// rest. A press just remembers its row; the action runs on release, provided the pointer is still
// on the same row or button. Moving off before letting go cancels it, yet the release is still
// consumed, because the table never saw its press.
bool SearchResultsView::handleViewportMouse(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint position = mouse->position().toPoint();
    const int at = table_->rowAt(position.y());
    const QRect rowRect = table_->visualRect(model_->index(at, 0));
    const std::optional<QRect> discard =
        at >= 0 ? delegate_->discardRect(rowRect, at) : std::nullopt;
    const bool onDiscard = discard && discard->contains(position);

    // Header and note rows cannot be selected: their clicks are handled here, so that the table
    // neither clears the selection on them nor reports them.
    const std::optional<Row> shown = row(at);
    const bool onHeader = shown && shown->kind != Kind::match;

    if (type == QEvent::MouseButtonRelease) {
        // Both are cleared before anything runs, since discardClicked() and rowClicked() can lead
        // to new row numbers, and a remembered one would then name another row.
        const int discardRow = std::exchange(pressedDiscardRow_, -1);
        const int headerRow = std::exchange(pressedHeaderRow_, -1);
        if (discardRow >= 0) {
            if (onDiscard && at == discardRow) discardClicked(discardRow);
            return true;
        }
        if (headerRow >= 0) {
            if (at == headerRow) rowClicked(headerRow);
            return true;
        }
        return false;
    }
    // Tested before the header case, as the buttons sit on header rows and a press on one would
    // otherwise fold the row.
    if (onDiscard) {
        pressedDiscardRow_ = at;
        return true;
    }
    // Qt sends press, release, double click, release: the double click stands in for the second
    // press. On a match it navigates and still goes on to the table; on a header navigate() does
    // nothing and the second release toggles again, so a double click folds and unfolds.
    if (type == QEvent::MouseButtonDblClick) rowDoubleClicked(at);
    if (onHeader) {
        pressedHeaderRow_ = at;
        return true;
    }
    return false;
}
