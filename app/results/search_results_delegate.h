#pragma once
// SearchResultsDelegate: paints the rows of a results pane and gives them their heights. Header
// rows (a set, a file, a note) show a fold chevron, a one-line label and a discard button; match
// rows show the line number right-aligned in a column as wide as the pane's widest number, and the
// line's text with its matches highlighted. GUI thread only.

#include <QRect>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>

class SearchResultsModel;

class SearchResultsDelegate : public QStyledItemDelegate {
  public:
    // Row heights of the header rows, in pixels.
    static constexpr int kSetHeaderHeight = 22;
    static constexpr int kFileHeaderHeight = 18;
    static constexpr int kNoteHeight = 18;
    // The narrowest line-number column of a match row.
    static constexpr int kLineColumnWidth = 70;
    static constexpr int kDiscardSize = 16;
    static constexpr int kDiscardTrailing = 16;

    // `model` must outlive the delegate.
    SearchResultsDelegate(const SearchResultsModel& model, QObject* parent);

    // The size of the match text; match rows are the whole number nearest to it + 6 high.
    void setFontSize(double points) { fontSize_ = points; }
    int matchRowHeight() const;

    // Where the discard button of header row `row` lies, in the coordinates of `rowRect`; none
    // when the row shows none (a single set or a set's single file, a note, a match).
    std::optional<QRect> discardRect(const QRect& rowRect, int row) const;
    // Where a match row draws its line number `shownNumber`, right-aligned, in the coordinates of
    // `rowRect`: wide enough for the widest number of the pane, so that the texts line up, and
    // never narrower than this number.
    QRect lineNumberRect(const QRect& rowRect, std::int64_t shownNumber) const;
    // The font of the match rows: the fixed-pitch system font at the match text's size.
    QFont matchFont() const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A filled circle of `fill` with an x cut out of it in `mark`: the close and discard glyph.
    static void paintCloseGlyph(QPainter& painter, const QRectF& rect, const QColor& fill,
                                const QColor& mark);
    // A chevron pointing right (folded) or down (unfolded), centred in `rect`.
    static void paintChevron(QPainter& painter, const QRectF& rect, bool collapsed,
                             const QColor& color);
    // The label colours that recede: secondary for headers and line numbers, tertiary for what is
    // empty or gone.
    static QColor secondaryColor(const QPalette& palette);
    static QColor tertiaryColor(const QPalette& palette);

  private:
    void paintHeader(QPainter* painter, const QStyleOptionViewItem& option, int row) const;
    void paintMatch(QPainter* painter, const QStyleOptionViewItem& option, int row) const;

    const SearchResultsModel& model_;
    double fontSize_ = 11;
};
