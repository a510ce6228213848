#pragma once
// DiffView: the rows of one comparison side by side. Each aligned row of the engine's line diff is
// one band of lineHeight() pixels: the left file's line in the left half, the right file's line in
// the right half, each half with its own line-number gutter. Removed, added and modified rows are
// tinted, and the changed bytes of a modified row are highlighted. Rows are read from the engine
// while painting, and only those the painted area touches; nothing but the line height is cached.
// The comparison is borrowed: whoever sets it keeps it alive until it sets another one (or null).
// GUI thread only.
//
// Coordinate spaces. Content coordinates (double) are those of all rows stacked: row r owns the
// band y = r × lineHeight() ... (r + 1) × lineHeight(), and x runs across the viewport, whose
// width the two halves share. Viewport coordinates are the widget's pixels. The view keeps its
// scroll position in content coordinates (scrollY()) and maps it onto the vertical scroll bar,
// which is an int and cannot span every comparison. Both halves scroll sideways together by
// scrollX() pixels, their gutters staying put; the sideways range is that of the widest line the
// view has painted so far, so it grows as longer lines come into view.

#include <QAbstractScrollArea>
#include <QFont>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
struct ox_diff;

class DiffView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    static constexpr std::uint64_t kNoLine = std::numeric_limits<std::uint64_t>::max();
    // Width of each half's line-number gutter, unless the longest line number needs more.
    static constexpr double kGutterWidth = 64;
    // The engine cuts a longer line to this size minus the NUL.
    static constexpr std::size_t kBufferSize = 65536;
    // At most this many changed spans are highlighted per row side.
    static constexpr int kMaxWordChanges = 32;
    // The content is never shorter than this, even with no rows.
    static constexpr double kMinContentHeight = 100;

    // The engine's row kinds.
    enum class RowKind { unchanged = 0, added = 1, removed = 2, modified = 3 };

    // One side of one row as it is drawn.
    struct RowSide {
        RowKind kind = RowKind::unchanged;
        std::uint64_t lineNumber = kNoLine;  // 0-based line of that side's file
        QString text;                        // decoded; empty for the side without a line
        // The changed spans of a modified row as UTF-16 ranges {start, length} of `text`.
        std::vector<std::pair<int, int>> changes;
    };

    // Reads the font size setting once; later changes of the setting do not reach this view.
    explicit DiffView(QWidget* parent = nullptr);

    // The comparison shown (borrowed), or null; setting it re-reads the row count and redraws.
    void setDiff(ox_diff* diff);
    ox_diff* diff() const { return diff_; }
    std::uint64_t rowCount() const { return rowCount_; }

    QFont rowFont() const { return font_; }
    // Wide enough for the line numbers of this comparison; at least kGutterWidth.
    double gutterWidth() const { return gutterWidth_; }
    double lineHeight() const { return lineHeight_; }

    // One side (0 left, 1 right) of a row, read from the engine; none when the engine does not
    // know that side of the row (no comparison, no such row, an unknown kind).
    std::optional<RowSide> rowSide(std::uint64_t row, int side);

    // Height of all rows, content coordinates.
    double contentHeight() const;
    double scrollY() const { return scrollY_; }
    // The largest scrollY(): the content height less the viewport's, at least 0.
    double maxScrollY() const;
    // Scrolls the top of the viewport to content y, clamped into the content.
    void scrollToContentY(double contentY);
    // How far both halves' text is scrolled sideways, in pixels.
    double scrollX() const { return scrollX_; }

    // The scroll bar's range for a content scroll range, and the conversions between a bar value
    // and a content y. The bar counts pixels while they fit in kMaxBarValue, else proportionally.
    static constexpr int kMaxBarValue = 1 << 30;
    static int barMaximum(double maxContentY);
    static int barValue(double contentY, double maxContentY);
    static double contentY(int barValue, double maxContentY);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct Palette;

    void updateScrollBar();
    void updateHorizontalScrollBar();
    // Width of a half's text area.
    double textAreaWidth() const;
    // Notes a row's text about to be painted; a longer one than seen before widens the sideways
    // range, once the paint is over.
    void noteTextColumns(int columns);
    // Draws both sides of row `row`, whose band starts at viewport y `top`.
    void drawRow(QPainter& painter, const Palette& colors, std::uint64_t row, double top,
                 double half);
    // `sideIndex`: 0 the left half, 1 the right; `band` the half's part of the row.
    void drawSide(QPainter& painter, const Palette& colors, const RowSide& side, QRectF band,
                  int sideIndex);
    void drawText(QPainter& painter, const Palette& colors, const RowSide& side, QRectF band);
    void drawSeparators(QPainter& painter, const Palette& colors, QRect dirty, double half);
    // How many UTF-16 units of a line can show in a text area `width` wide; the rest is not laid
    // out.
    int visibleColumns(double width) const;

    // Constant after construction.
    QFont font_;
    double lineHeight_ = 0;
    double charWidth_ = 0;

    ox_diff* diff_ = nullptr;
    std::uint64_t rowCount_ = 0;
    double gutterWidth_ = kGutterWidth;
    double scrollY_ = 0;
    double scrollX_ = 0;
    // The most UTF-16 units of any row side painted since the comparison was set.
    int widestColumns_ = 0;
    bool horizontalUpdatePending_ = false;
    // Set while the view moves the scroll bar itself, so that the move is not taken for the
    // user's.
    bool movingBar_ = false;
    // Receives one row side's text from the engine; reused for every row side.
    std::vector<char> buffer_;
};
