/*
 * Paints the rows of a results pane, gives them their heights and places their discard buttons.
 * paint() asks the model for the kind of a row and sends headers and notes to paintHeader(),
 * everything else to paintMatch(). discardRect() alone decides whether a header has a discard
 * button and where, both for drawing and for the tooltip. Nothing is remembered about rows: each
 * call reads the model again, and discardRect() also the number of sets in the store, so the font
 * size is the only setting held here.
 */
#include "app/results/search_results_delegate.h"

#include "app/logview/log_text_view_colors.h"
#include "app/results/search_results_model.h"
#include "app/results/search_results_store.h"
#include "app/support/system_font.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace {

using Kind = SearchResultsRow::Kind;

constexpr int kChevronSize = 18;
constexpr int kLabelGap = 2;
constexpr int kLabelTrailingGap = 6;
constexpr int kCellPadding = 4;
const char* const kDiscardToolTip = "Discard these results";

// Where a header row's chevron starts, from the row's left edge: by kind and whether it shows.
int chevronLeading(Kind kind, bool shown) {
    switch (kind) {
        case Kind::setHeader:
            // The label starts 18 + 2 = 20 pixels after the chevron's left edge. Without a chevron
            // that edge moves 20 to the left, so the label takes the chevron's place: -12 + 20 = 8
            // for a set, 6 + 20 = 26 for a file.
            return shown ? 8 : -12;
        case Kind::fileHeader:
            return shown ? 26 : 6;
        default:
            return -12;
    }
}

QFont headerFont(Kind kind) {
    if (kind == Kind::setHeader) return systemFontOfSize(12, QFont::DemiBold);
    if (kind == Kind::fileHeader) return systemFontOfSize(11, QFont::Medium);
    return systemFontOfSize(11);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Lays `text` out on one line, with `spans` painted as highlighted, cut at the tail with "…" to
// fit `width`.
void layOutHighlighted(QTextLayout& layout, const QString& text,
                       const std::vector<std::pair<int, int>>& spans, double width) {
    QTextCharFormat highlight;
    highlight.setBackground(LogViewColors::from(QApplication::palette(), true).findHighlight);
    highlight.setForeground(Qt::black);
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : spans) {
        // A span may reach past the end once the text has been cut: in 10 units, a span of 5 from
        // 8 is trimmed to 2, and one from 10 on is dropped.
        if (start < text.size()) {
            formats.append(
                {start, std::min<int>(length, static_cast<int>(text.size()) - start), highlight});
        }
    }
    layout.setText(text);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The line never gets a width below 1, even when the caller has no room.
    if (line.isValid()) line.setLineWidth(std::max(width, 1.0));
    layout.endLayout();
    // Text that fits is finished here; the rest of the function only runs to shorten it.
    if (!line.isValid() || line.naturalTextWidth() <= width) return;

    const QString ellipsis(QChar(0x2026));
    const double room = width - QFontMetricsF(layout.font()).horizontalAdvance(ellipsis);
    // Finds the character at the point where the ellipsis has to begin and cuts before it, so a
    // character that only partly fits goes too. With no room even for the ellipsis, the cut is 0
    // and the ellipsis stands alone.
    const int cut = std::max(0, line.xToCursor(std::max(0.0, room), QTextLine::CursorOnCharacter));
    // The huge width makes the second pass end at the check above, so this recurses once at most.
    // Spans are passed unchanged and trimmed again: after a cut at 20, a span of 6 from 18 covers
    // the last two characters and the ellipsis.
    layOutHighlighted(layout, text.left(cut) + ellipsis, spans, width + 1e6);
}

}  // namespace

SearchResultsDelegate::SearchResultsDelegate(const SearchResultsModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QColor SearchResultsDelegate::secondaryColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::Text), 0.55);
}

QColor SearchResultsDelegate::tertiaryColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::Text), 0.3);
}

int SearchResultsDelegate::matchRowHeight() const {
    // Halves round up: 11 points give 17 pixels, 11.5 give 18.
    return static_cast<int>(std::lround(fontSize_ + 6));
}

QFont SearchResultsDelegate::matchFont() const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(fontSize_);
    return font;
}

QSize SearchResultsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const std::optional<SearchResultsRow> row = model_.row(index.row());
    // A row the model cannot resolve gets the height of a match row, just as paint() treats it as
    // one.
    int height = matchRowHeight();
    if (row && row->kind == Kind::setHeader) height = kSetHeaderHeight;
    if (row && row->kind == Kind::fileHeader) height = kFileHeaderHeight;
    if (row && row->kind == Kind::note) height = kNoteHeight;
    return {0, height};
}

std::optional<QRect> SearchResultsDelegate::discardRect(const QRect& rowRect, int row) const {
    const std::optional<SearchResultsRow> shown = model_.row(row);
    if (!shown) return std::nullopt;
    if (shown->kind == Kind::setHeader) {
        // With fewer than two sets the header has no button of its own; the same rule holds for
        // the files of a set below.
        if (SearchResultsStore::shared().sets().size() < 2) return std::nullopt;
    } else if (shown->kind == Kind::fileHeader) {
        if (model_.filesInSet(row) < 2) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // QRect::right() is the last pixel inside, hence the + 1. In a row 300 wide from 0 the button
    // starts at 299 + 1 - 16 - 16 = 268. In a set header 22 high it starts at 10 - 8 + 1 = 3,
    // which leaves 3 pixels above and below.
    return QRect(rowRect.right() + 1 - kDiscardTrailing - kDiscardSize,
                 rowRect.center().y() - kDiscardSize / 2 + 1, kDiscardSize, kDiscardSize);
}

QRect SearchResultsDelegate::lineNumberRect(const QRect& rowRect, std::int64_t shownNumber) const {
    // The model's widest number dates from its last reload, so the number being drawn is compared
    // too and is never cut off.
    const std::int64_t widest = std::max(model_.widestLineNumber(), shownNumber);
    // Digits are all as wide as a zero in the fixed-pitch font.
    const QString zeros(QString::number(std::max<std::int64_t>(widest, 1)).size(), u'0');
    const int needed = static_cast<int>(
        std::ceil(QFontMetricsF(matchFont()).horizontalAdvance(zeros)) + kCellPadding);
    QRect number = rowRect;
    // The column is at least 70 - 4 = 66 wide and grows only when the digits plus padding need
    // more.
    number.setWidth(std::max(kLineColumnWidth - kCellPadding, needed));
    return number;
}

void SearchResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const std::optional<SearchResultsRow> row = model_.row(index.row());
    // The paint methods change font, pen, clip and render hints freely; restoring here keeps that
    // from leaking into the next row.
    painter->save();
    if (row && row->kind != Kind::match) {
        paintHeader(painter, option, index.row());
    } else {
        paintMatch(painter, option, index.row());
    }
    painter->restore();
}

void SearchResultsDelegate::paintHeader(QPainter* painter, const QStyleOptionViewItem& option,
                                        int row) const {
    const QPalette& palette = option.palette;
    // Dereferenced without a check because paint() comes here only with a row the model has
    // resolved.
    const Kind kind = model_.row(row)->kind;
    painter->fillRect(option.rect, palette.color(QPalette::Window));

    const std::optional<bool> collapsed = model_.isCollapsed(row);
    // The + 1 centres an even-sized chevron in an even-height row: in 22 pixels, 11 - 9 = 2 leaves
    // 2 above and 2 below.
    const int centerY = option.rect.center().y() + 1;
    const QRect chevron(option.rect.left() + chevronLeading(kind, collapsed.has_value()),
                        centerY - kChevronSize / 2, kChevronSize, kChevronSize);
    if (collapsed) paintChevron(*painter, chevron, *collapsed, secondaryColor(palette));

    const std::optional<QRect> discard = discardRect(option.rect, row);
    // The button's space is reserved even when there is no button, so all header labels end at the
    // same edge and do not shift when one appears. The sum must match the one in discardRect().
    const int labelRight = option.rect.right() + 1 - kDiscardTrailing - kDiscardSize;
    QRect label(chevron.right() + 1 + kLabelGap, option.rect.top(), 0, option.rect.height());
    label.setRight(labelRight - kLabelTrailingGap);

    QColor color = palette.color(QPalette::Text);
    if (kind != Kind::setHeader) color = secondaryColor(palette);
    if (kind == Kind::fileHeader) {
        const SearchFileResult* file = model_.file(row);
        // A file without matches, or one the model cannot find, recedes further than the others.
        if (!file || file->totalMatches <= 0) color = tertiaryColor(palette);
    }
    const QFont font = headerFont(kind);
    painter->setFont(font);
    painter->setPen(color);
    const QString text = QFontMetrics(font).elidedText(model_.displayedText(row), Qt::ElideRight,
                                                       std::max(0, label.width()));
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text);

    if (discard) {
        // paintCloseGlyph() leaves antialiasing to its caller, unlike paintChevron(). The x is
        // drawn in the colour the row was filled with, which makes it look cut out.
        painter->setRenderHint(QPainter::Antialiasing);
        paintCloseGlyph(*painter, *discard, tertiaryColor(palette),
                        palette.color(QPalette::Window));
    }
}

void SearchResultsDelegate::paintMatch(QPainter* painter, const QStyleOptionViewItem& option,
                                       int row) const {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style's panel goes first, since it brings the selection background on which number and
    // text are drawn.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const std::int64_t line = model_.matchLine(row);
    // A match whose line can no longer be read, for instance because its document is gone, keeps
    // only its background.
    if (line < 0) return;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QFont font = matchFont();
    painter->setFont(font);

    // Engine lines count from 0, shown ones from 1.
    const QRect number = lineNumberRect(option.rect, line + 1);
    painter->setPen(selected ? palette.color(QPalette::HighlightedText) : secondaryColor(palette));
    painter->drawText(number, Qt::AlignRight | Qt::AlignVCenter, QString::number(line + 1));

    QRect text = option.rect;
    // With the narrowest column of 66 pixels the text starts 66 + 8 = 74 from the row's left edge.
    text.setLeft(number.right() + 1 + 2 * kCellPadding);
    text.setRight(option.rect.right() - kCellPadding);
    if (text.width() <= 0) return;
    // The model has already shortened a long line to a stretch around its first match; the layout
    // then cuts that to the pixel width.
    const HighlightedMatch match = model_.highlighted(row);
    QTextLayout layout;
    layout.setFont(font);
    layOutHighlighted(layout, match.shown, match.spans, text.width());
    const double lineHeight = layout.lineCount() > 0 ? layout.lineAt(0).height() : 0;
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setClipRect(text);
    layout.draw(painter, QPointF(text.left(), text.top() + (text.height() - lineHeight) / 2));
}

bool SearchResultsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event && index.isValid()) {
        // Asks for the same rectangle that was painted, so the tooltip appears exactly over the
        // button; elsewhere the default help applies.
        const std::optional<QRect> discard = discardRect(option.rect, index.row());
        if (discard && discard->contains(event->pos())) {
            QToolTip::showText(event->globalPos(), QString::fromLatin1(kDiscardToolTip), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void SearchResultsDelegate::paintCloseGlyph(QPainter& painter, const QRectF& rect,
                                            const QColor& fill, const QColor& mark) {
    const QRectF circle = rect.adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // For a 16-pixel button the circle is 14 wide, so each arm of the x reaches 2.8 from the
    // centre in both directions.
    const double arm = circle.width() * 0.2;
    const QPointF c = circle.center();
    painter.setPen(QPen(mark, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
}

void SearchResultsDelegate::paintChevron(QPainter& painter, const QRectF& rect, bool collapsed,
                                         const QColor& color) {
    const QPointF c = rect.center();
    const double arm = 3.5;
    QPainterPath path;
    if (collapsed) {
        // Folded, the path is 3.5 wide and 7 high; unfolded, the two are swapped. Either way it is
        // centred on c.
        path.moveTo(c + QPointF(-arm / 2, -arm));
        path.lineTo(c + QPointF(arm / 2, 0));
        path.lineTo(c + QPointF(-arm / 2, arm));
    } else {
        path.moveTo(c + QPointF(-arm, -arm / 2));
        path.lineTo(c + QPointF(0, arm / 2));
        path.lineTo(c + QPointF(arm, -arm / 2));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}
