/*
 * Places, scrolls, selects and paints result rows without storing anything per row. rowTop() turns
 * a row into a 64-bit content position and rowAtContent() does the reverse, both by walking just
 * the rows of fixed height in the model's layout. offset_ is the scroll position that painting and
 * hit testing rely on; the scroll bar is a scaled copy of it, written by syncScrollBar() and read
 * back in scrollContentsBy(). A change of the row count, a row height or the viewport size must
 * reach updateGeometries(), which fits offset_ and the bar to the new contents.
 */
#include "app/results/search_results_table.h"

#include "app/results/search_results_accessible.h"
#include "app/results/search_results_delegate.h"
#include "app/results/search_results_model.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

using Kind = SearchResultsRow::Kind;

// The most the scroll bar counts to; taller contents are mapped onto it proportionally.
constexpr std::int64_t kMaxScrollBarValue = 1 << 30;
// Viewport coordinates of rows far off screen are kept within int.
constexpr std::int64_t kFarOffScreen = 1 << 29;

// Calls `visit(row, height)` for every row of fixed height (the notes, the set headers and the
// file headers) in ascending row order, until it returns false. Every other row is a match row.
template <typename Visit>
void forEachFixedRow(const SearchResultsLayout& layout, Visit&& visit) {
    // The notes take rows 0 to noteCount - 1, ahead of the first set, so visiting them first keeps
    // the order ascending. rowTop() and rowAtContent() stop at the first fixed row past their
    // target and would go wrong if an earlier one came later.
    for (int note = 0; note < layout.noteCount; ++note) {
        if (!visit(note, SearchResultsDelegate::kNoteHeight)) return;
    }
    for (std::size_t set = 0; set < layout.setStart.size(); ++set) {
        if (!visit(layout.setStart[set], SearchResultsDelegate::kSetHeaderHeight)) return;
        if (set >= layout.fileStart.size()) continue;
        for (int fileRow : layout.fileStart[set]) {
            if (!visit(fileRow, SearchResultsDelegate::kFileHeaderHeight)) return;
        }
    }
}

}  // namespace

SearchResultsTable::SearchResultsTable(SearchResultsModel& model, QWidget* parent)
    : QAbstractItemView(parent), model_(model) {
    SearchResultsTableAccessible::install();
    // setModel() connects the signals that lead to rowsInserted() and reset(), while the geometry
    // reads model_ directly, so both must be the same model.
    setModel(&model);
}

// ---- Geometry ----------------------------------------------------------------------------------

void SearchResultsTable::setMatchRowHeight(int pixels) {
    // rowAtContent() divides by this height, so it must not be zero.
    matchRowHeight_ = std::max(1, pixels);
    updateGeometries();
    viewport()->update();
}

// These heights must match those forEachFixedRow() reports: rowTop() adds up the latter, while
// paintEvent() steps down by the former, and a difference would make painted rows drift from where
// clicks find them.
int SearchResultsTable::rowHeight(int row) const {
    const std::optional<SearchResultsRow> shown = model_.row(row);
    if (!shown) return matchRowHeight_;
    switch (shown->kind) {
        case Kind::setHeader:
            return SearchResultsDelegate::kSetHeaderHeight;
        case Kind::fileHeader:
            return SearchResultsDelegate::kFileHeaderHeight;
        case Kind::note:
            return SearchResultsDelegate::kNoteHeight;
        case Kind::match:
            break;
    }
    return matchRowHeight_;
}

std::int64_t SearchResultsTable::rowTop(int row) const {
    const std::int64_t height = matchRowHeight_;
    // Each row above is first counted as a match row, then the fixed rows among them correct the
    // sum by their difference. With match rows of 17 and one header of, say, 24 at row 0,
    // rowTop(3) is 3 * 17 + 7 = 58. The product is taken in 64 bits: 130 million rows of 17 pixels
    // already pass the int range.
    std::int64_t top = std::int64_t(std::max(row, 0)) * height;
    forEachFixedRow(model_.layout(), [&](int fixedRow, int fixedHeight) {
        if (fixedRow >= row) return false;
        top += fixedHeight - height;
        return true;
    });
    return top;
}

std::int64_t SearchResultsTable::contentHeight() const {
    return rowTop(model_.rowCount());
}

int SearchResultsTable::rowAtContent(std::int64_t contentY) const {
    const int rows = model_.rowCount();
    if (rows == 0) return -1;
    const std::int64_t height = matchRowHeight_;
    const std::int64_t y = std::max<std::int64_t>(contentY, 0);
    // Between two fixed rows lie match rows of one height.
    std::int64_t runTop = 0;  // content y of row `next`
    int next = 0;
    int found = -1;
    // runTop and next describe the run of match rows after the last fixed row passed. With one
    // 24-pixel header at row 0 and match rows of 17, y = 60 passes the header, leaving runTop 24
    // and next 1; (60 - 24) / 17 = 2 then gives row 3, whose band is 58 to 74.
    forEachFixedRow(model_.layout(), [&](int fixedRow, int fixedHeight) {
        const std::int64_t fixedTop = runTop + std::int64_t(fixedRow - next) * height;
        if (y < fixedTop) {
            found = next + int((y - runTop) / height);
            return false;
        }
        if (y < fixedTop + fixedHeight) {
            found = fixedRow;
            return false;
        }
        runTop = fixedTop + fixedHeight;
        next = fixedRow + 1;
        return true;
    });
    if (found < 0) {
        const std::int64_t after = (y - runTop) / height;
        found = int(std::min<std::int64_t>(next + after, rows - 1));
    }
    return std::clamp(found, 0, rows - 1);
}

int SearchResultsTable::rowAt(int viewportY) const {
    const std::int64_t y = offset_ + viewportY;
    // rowAtContent() clamps into the rows, so a point above or below them has to be turned away
    // here.
    if (y < 0 || y >= contentHeight()) return -1;
    return rowAtContent(y);
}

QRect SearchResultsTable::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != &model_) return {};
    const std::int64_t top =
        std::clamp(rowTop(index.row()) - offset_, -kFarOffScreen, kFarOffScreen);
    return QRect(0, int(top), viewport()->width(), rowHeight(index.row()));
}

QModelIndex SearchResultsTable::indexAt(const QPoint& point) const {
    const int row = rowAt(point.y());
    return row < 0 ? QModelIndex() : model_.index(row, 0);
}

int SearchResultsTable::horizontalOffset() const {
    return 0;
}

int SearchResultsTable::verticalOffset() const {
    return int(std::min<std::int64_t>(offset_, std::numeric_limits<int>::max()));
}

bool SearchResultsTable::isIndexHidden(const QModelIndex&) const {
    return false;
}

// ---- Scrolling ---------------------------------------------------------------------------------

void SearchResultsTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const std::int64_t top = rowTop(index.row());
    const std::int64_t height = rowHeight(index.row());
    const std::int64_t visible = viewport()->height();
    switch (hint) {
        case PositionAtTop:
            scrollToContent(top);
            return;
        case PositionAtBottom:
            scrollToContent(top + height - visible);
            return;
        case PositionAtCenter:
            scrollToContent(top - (visible - height) / 2);
            return;
        case EnsureVisible:
            // A row in full view leaves the contents where they are; one cut off above goes to the
            // top edge, one cut off below to the bottom edge. Targets outside the scroll range may
            // be passed on, as syncScrollBar() clamps them.
            if (top < offset_) {
                scrollToContent(top);
            } else if (top + height > offset_ + visible) {
                scrollToContent(top + height - visible);
            }
            return;
    }
}

void SearchResultsTable::scrollToContent(std::int64_t top) {
    // offset_ is set first because syncScrollBar() clamps it and derives the bar's value from it.
    // The repaint is requested here because scrollContentsBy() returns early for a bar moved by
    // the table.
    offset_ = top;
    syncScrollBar();
    viewport()->update();
}

void SearchResultsTable::syncScrollBar() {
    const std::int64_t maximum = std::max<std::int64_t>(0, contentHeight() - viewport()->height());
    offset_ = std::clamp<std::int64_t>(offset_, 0, maximum);
    QScrollBar* bar = verticalScrollBar();
    // setRange() and setValue() can call back into scrollContentsBy(), which would replace offset_
    // by the bar's rounded value. With a maximum of 2^31 the scale is 0.5: offset 101 becomes bar
    // value 50, which would read back as 100.
    syncingScrollBar_ = true;
    if (maximum == 0) {
        bar->setRange(0, 0);
    } else {
        const std::int64_t barMaximum = std::min(maximum, kMaxScrollBarValue);
        const double scale = double(barMaximum) / double(maximum);
        bar->setRange(0, int(barMaximum));
        // Both steps shrink with the scale and would reach 0 in very tall contents, leaving the
        // arrows and page clicks without effect.
        bar->setPageStep(std::max(1, int(viewport()->height() * scale)));
        bar->setSingleStep(std::max(1, int(matchRowHeight_ * scale)));
        bar->setValue(int(double(offset_) * scale));
    }
    syncingScrollBar_ = false;
}

void SearchResultsTable::scrollContentsBy(int, int dy) {
    // dy counts in bar units, not content pixels, so it just tells that the bar moved; the new
    // offset is worked out from the bar's value.
    if (syncingScrollBar_ || dy == 0) return;
    // The user moved the scroll bar.
    const QScrollBar* bar = verticalScrollBar();
    const std::int64_t maximum = std::max<std::int64_t>(0, contentHeight() - viewport()->height());
    offset_ = bar->maximum() <= 0
                  ? 0
                  : std::int64_t(double(bar->value()) * double(maximum) / double(bar->maximum()));
    viewport()->update();
}

void SearchResultsTable::updateGeometries() {
    // Qt calls this after a resize as well; a taller viewport lowers the highest allowed offset_,
    // which syncScrollBar() enforces.
    syncScrollBar();
    QAbstractItemView::updateGeometries();
}

void SearchResultsTable::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

void SearchResultsTable::reset() {
    QAbstractItemView::reset();
    SearchResultsTableAccessible::rowsRenumbered(this);
    // offset_ survives a reset and is merely clamped to the new height, so the pane does not jump
    // to the top.
    updateGeometries();
    viewport()->update();
}

// ---- Selection and keys ------------------------------------------------------------------------

bool SearchResultsTable::isMatch(int row) const {
    const std::optional<SearchResultsRow> shown = model_.row(row);
    return shown && shown->kind == Kind::match;
}

int SearchResultsTable::matchFrom(int row, int step) const {
    // Headers come in short runs (a set's files), so the walk is short.
    const int rows = model_.rowCount();
    while (row >= 0 && row < rows && !isMatch(row)) row += step;
    return row >= 0 && row < rows ? row : -1;
}

QModelIndex SearchResultsTable::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const QModelIndex current = currentIndex();
    const int rows = model_.rowCount();
    int target = -1;
    switch (action) {
        case MoveUp:
        case MoveDown: {
            const int step = action == MoveDown ? 1 : -1;
            target = current.isValid() ? matchFrom(current.row() + step, step)
                                       : (step > 0 ? matchFrom(0, 1) : -1);
            break;
        }
        case MovePageUp:
        case MovePageDown: {
            const int step = action == MovePageDown ? 1 : -1;
            // A page is one viewport height measured from the current row's top, or from the top
            // edge when nothing is current. rowAtContent() clamps, so near the ends the landing
            // row may be a header with no match beyond it; the search then turns back the other
            // way.
            const std::int64_t from = current.isValid() ? rowTop(current.row()) : offset_;
            const int row = rowAtContent(from + step * std::int64_t(viewport()->height()));
            target = matchFrom(row, step);
            if (target < 0) target = matchFrom(row, -step);
            break;
        }
        case MoveHome:
            target = matchFrom(0, 1);
            break;
        case MoveEnd:
            target = matchFrom(rows - 1, -1);
            break;
        default:
            break;
    }
    return target < 0 ? current : model_.index(target, 0);
}

void SearchResultsTable::setSelection(const QRect& rect,
                                      QItemSelectionModel::SelectionFlags command) {
    const QRect area = rect.normalized();
    int first = rowAt(area.top());
    int last = rowAt(area.bottom());
    // Nothing lies under the rectangle: the command still runs with an empty selection, so a
    // clearing command clears.
    if (first < 0 && last < 0) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    if (first < 0) first = 0;
    if (last < 0) last = model_.rowCount() - 1;
    QItemSelection selection;
    // Only match rows can be selected.
    if (first != last || isMatch(first)) {
        selection.select(model_.index(first, 0), model_.index(last, 0));
    }
    selectionModel()->select(selection, command);
}

QRegion SearchResultsTable::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const std::int64_t height = viewport()->height();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid()) continue;
        // Each range is cut to one pixel beyond the viewport before the narrowing to int, since it
        // may span more content than int can hold. The top of the row after the range is the
        // range's bottom edge.
        const std::int64_t top = std::max<std::int64_t>(rowTop(range.top()) - offset_, -1);
        const std::int64_t bottom =
            std::min<std::int64_t>(rowTop(range.bottom() + 1) - offset_, height + 1);
        if (bottom > top) region += QRect(0, int(top), viewport()->width(), int(bottom - top));
    }
    return region;
}

// ---- Painting ----------------------------------------------------------------------------------

void SearchResultsTable::paintEvent(QPaintEvent* event) {
    const QRect dirty = event->rect();
    int row = rowAt(dirty.top());
    if (row < 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    const int rows = model_.rowCount();
    // rowTop() walks the fixed rows, so it is called once and the following tops are reached by
    // adding heights.
    std::int64_t top = rowTop(row) - offset_;
    for (; row < rows && top <= dirty.bottom(); ++row) {
        const int height = rowHeight(row);
        const QModelIndex index = model_.index(row, 0);
        QStyleOptionViewItem option = base;
        option.rect = QRect(0, int(top), viewport()->width(), height);
        option.index = index;
        if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        if (hasFocus() && index == current) option.state |= QStyle::State_HasFocus;
        if (alternatingRowColors() && (row & 1)) {
            option.features |= QStyleOptionViewItem::Alternate;
        }
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
        itemDelegateForIndex(index)->paint(&painter, option, index);
        top += height;
    }
}
