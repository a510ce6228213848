#pragma once
// SearchResultsTable: the rows of a results pane, each painted by the pane's delegate across the
// whole width. It keeps nothing per row: a stock table or list view holds a record for every row
// (a header section, a layout position), which for millions of matches grows the pane by tens of
// bytes per match, while here a row's place follows from the model's numbering alone: the notes
// and headers have fixed heights, and every match row is as high as the others. Only match rows
// can be selected, one at a time, and the arrow keys step from match to match.
//
// Positions are in content pixels (std::int64_t, from the top of the first row) or viewport
// pixels (int); the vertical scroll bar maps the content onto its int range.
//
// GUI thread only.

#include <QAbstractItemView>

#include <cstdint>

class SearchResultsModel;

class SearchResultsTable : public QAbstractItemView {
    Q_OBJECT

  public:
    // `model` must outlive the table; the table shows it.
    SearchResultsTable(SearchResultsModel& model, QWidget* parent);

    // The height of a match row in pixels.
    void setMatchRowHeight(int pixels);
    int matchRowHeight() const { return matchRowHeight_; }
    // The height of `row` in pixels; a row outside the numbering counts as a match row.
    int rowHeight(int row) const;
    // The row at viewport y `viewportY`, or -1 below the last row or above the first.
    int rowAt(int viewportY) const;
    // The content y of the top of `row`, and the height of all rows together.
    std::int64_t rowTop(int row) const;
    std::int64_t contentHeight() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

  private:
    // The row whose band holds content y `contentY` (clamped into the rows), or -1 without rows.
    int rowAtContent(std::int64_t contentY) const;
    bool isMatch(int row) const;
    // The nearest match row from `row` in the direction `step` (+1 or -1), or -1.
    int matchFrom(int row, int step) const;
    // Scrolls so that content y `top` is at the viewport's top edge, within the rows.
    void scrollToContent(std::int64_t top);
    void syncScrollBar();

    SearchResultsModel& model_;
    int matchRowHeight_ = 17;
    // The content y at the viewport's top edge.
    std::int64_t offset_ = 0;
    // Set while the table itself moves the scroll bar, whose change then is no scroll of the user.
    bool syncingScrollBar_ = false;
};
