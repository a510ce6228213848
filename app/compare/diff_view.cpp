#include "app/compare/diff_view.h"

#include "app/logview/line_decoding.h"
#include "app/logview/log_text_view.h"
#include "app/logview/log_text_view_colors.h"
#include "app/support/preferences.h"
#include "engine/bridge/engine_bridge.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Wider than any laid-out line, which never wraps.
constexpr double kUnwrappedLineWidth = 1e7;
// Space between a half's left edge and its widest line number, between a number and the
// gutter's edge, and between the gutter's edge and the text.
constexpr double kNumberLeftInset = 8;
constexpr double kNumberRightInset = 8;
constexpr double kTextGap = 8;
// Room after the end of the widest line when scrolled all the way.
constexpr double kTextTrailing = 16;
// From the top of a row to the top of its text.
constexpr double kTextTopInset = 2;

}  // namespace

// The colours of the rows, from the widget's palette so that a dark theme gets dark-theme tints.
struct DiffView::Palette {
    QColor background;
    QColor text;
    QColor lineNumber;
    QColor separator;
    QColor modifiedTint;
    QColor removedTint;
    QColor addedTint;
    QColor change;  // background of the changed bytes of a modified row

    static Palette from(const QPalette& palette) {
        // The same ground, text, numbers and hairlines as the log view.
        const LogViewColors log = LogViewColors::from(palette, true);
        Palette c;
        c.background = log.background;
        c.text = log.text;
        c.lineNumber = log.lineNumber;
        c.separator = log.separator;
        const bool dark = c.background.lightnessF() < 0.5;
        const QColor yellow = dark ? QColor(0xff, 0xd6, 0x0a) : QColor(0xff, 0xcc, 0x00);
        const QColor red = dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
        const QColor green = dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x34, 0xc7, 0x59);
        c.modifiedTint = withAlpha(yellow, 0.12);
        c.removedTint = withAlpha(red, 0.14);
        c.addedTint = withAlpha(green, 0.14);
        c.change = withAlpha(yellow, 0.35);
        return c;
    }
};

DiffView::DiffView(QWidget* parent) : QAbstractScrollArea(parent), buffer_(kBufferSize, 0) {
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPointSizeF(Preferences::fontSize());
    font_.setWeight(QFont::Normal);
    font_.setStyleHint(QFont::Monospace);
    const QFontMetricsF metrics(font_);
    lineHeight_ =
        std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
    charWidth_ = metrics.horizontalAdvance(QLatin1Char('0'));
    if (!(charWidth_ > 0)) charWidth_ = 7;

    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    updateScrollBar();
}

void DiffView::setDiff(ox_diff* diff) {
    diff_ = diff;
    rowCount_ = ox_diff_row_count(diff);
    // No line number is larger than the row count; its digits, in a fixed-pitch font, are as wide
    // as that many zeros.
    const QString widest(QString::number(rowCount_).size(), QLatin1Char('0'));
    gutterWidth_ = std::max(
        kGutterWidth, std::ceil(kNumberLeftInset + QFontMetricsF(font_).horizontalAdvance(widest) +
                                kNumberRightInset));
    widestColumns_ = 0;
    scrollX_ = 0;
    updateScrollBar();
    updateHorizontalScrollBar();
    viewport()->update();
}

std::optional<DiffView::RowSide> DiffView::rowSide(std::uint64_t row, int side) {
    if (diff_ == nullptr) return std::nullopt;
    std::uint64_t lineNumber = kNoLine;
    const std::int32_t kind =
        ox_diff_row(diff_, side, row, &lineNumber, buffer_.data(), buffer_.size());
    if (kind < 0) return std::nullopt;

    RowSide result;
    result.kind = RowKind(kind);
    result.lineNumber = lineNumber;
    // The text ends at the first NUL, whether the engine put it there or the line holds one.
    const std::size_t length = strnlen(buffer_.data(), buffer_.size() - 1);
    result.text = LineDecoding::string(std::span<const char>(buffer_.data(), length + 1),
                                       std::int64_t(length), SourceEncoding::utf8);
    if (result.kind != RowKind::modified) return result;

    std::array<std::uint64_t, kMaxWordChanges> offsets{};
    std::array<std::uint64_t, kMaxWordChanges> lengths{};
    const int count =
        ox_diff_row_word_changes(diff_, side, row, offsets.data(), lengths.data(), kMaxWordChanges);
    for (int i = 0; i < count; ++i) {
        const auto range = LogTextView::utf16Range(result.text, offsets[i], lengths[i]);
        // A span past the end of a line the engine cut short has nothing to highlight.
        if (!range || range->first < 0 ||
            std::int64_t(range->first) + range->second > result.text.size()) {
            continue;
        }
        result.changes.push_back(*range);
    }
    return result;
}

double DiffView::contentHeight() const {
    return std::max(kMinContentHeight, double(rowCount_) * lineHeight_);
}

double DiffView::maxScrollY() const {
    return std::max(0.0, contentHeight() - viewport()->height());
}

void DiffView::scrollToContentY(double contentY) {
    scrollY_ = std::clamp(contentY, 0.0, maxScrollY());
    movingBar_ = true;
    verticalScrollBar()->setValue(barValue(scrollY_, maxScrollY()));
    movingBar_ = false;
    viewport()->update();
}

namespace {

// Bar units per content pixel: 1 while the content's scroll range fits the bar.
double barScale(double maxContentY) {
    return maxContentY <= DiffView::kMaxBarValue ? 1.0 : DiffView::kMaxBarValue / maxContentY;
}

}  // namespace

int DiffView::barMaximum(double maxContentY) {
    return barValue(maxContentY, maxContentY);
}

int DiffView::barValue(double contentY, double maxContentY) {
    if (!(maxContentY > 0)) return 0;
    const double clamped = std::clamp(contentY, 0.0, maxContentY);
    return int(std::min<double>(kMaxBarValue, std::ceil(clamped * barScale(maxContentY))));
}

double DiffView::contentY(int barValue, double maxContentY) {
    if (!(maxContentY > 0)) return 0;
    // The bar's end is the content's end, whatever the rounding of the scale.
    if (barValue >= barMaximum(maxContentY)) return maxContentY;
    return std::clamp(double(barValue) / barScale(maxContentY), 0.0, maxContentY);
}

void DiffView::updateScrollBar() {
    const double maxY = maxScrollY();
    const double scale = barScale(maxY);
    scrollY_ = std::clamp(scrollY_, 0.0, maxY);
    QScrollBar* bar = verticalScrollBar();
    movingBar_ = true;
    bar->setRange(0, barMaximum(maxY));
    bar->setSingleStep(std::max(1, int(std::lround(lineHeight_ * scale))));
    bar->setPageStep(std::max(1, int(std::lround(viewport()->height() * scale))));
    bar->setValue(barValue(scrollY_, maxY));
    movingBar_ = false;
}

double DiffView::textAreaWidth() const {
    return std::max(0.0, viewport()->width() * 0.5 - gutterWidth_ - kTextGap);
}

void DiffView::updateHorizontalScrollBar() {
    horizontalUpdatePending_ = false;
    const double widest = widestColumns_ > 0 ? widestColumns_ * charWidth_ + kTextTrailing : 0;
    const int maximum = int(std::ceil(std::max(0.0, widest - textAreaWidth())));
    QScrollBar* bar = horizontalScrollBar();
    movingBar_ = true;
    bar->setRange(0, maximum);
    bar->setSingleStep(std::max(1, int(std::lround(charWidth_ * 4))));
    bar->setPageStep(std::max(1, int(std::lround(textAreaWidth()))));
    movingBar_ = false;
    scrollX_ = bar->value();
    viewport()->update();
}

void DiffView::noteTextColumns(int columns) {
    if (columns <= widestColumns_) return;
    widestColumns_ = columns;
    // Not from inside the paint: a scroll bar that appears resizes the viewport.
    if (horizontalUpdatePending_) return;
    horizontalUpdatePending_ = true;
    QMetaObject::invokeMethod(this, &DiffView::updateHorizontalScrollBar, Qt::QueuedConnection);
}

void DiffView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
    updateHorizontalScrollBar();
}

void DiffView::scrollContentsBy(int dx, int dy) {
    (void)dx;
    (void)dy;
    if (!movingBar_) {
        scrollY_ = contentY(verticalScrollBar()->value(), maxScrollY());
        scrollX_ = horizontalScrollBar()->value();
    }
    viewport()->update();
}

void DiffView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const Palette colors = Palette::from(palette());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, colors.background);
    if (diff_ == nullptr || rowCount_ == 0) return;

    const double contentTop = scrollY_ + dirty.top();
    const double contentBottom = contentTop + dirty.height();
    const std::int64_t first =
        std::max<std::int64_t>(0, std::int64_t(std::floor(contentTop / lineHeight_)));
    const std::int64_t last = std::min<std::int64_t>(
        std::int64_t(std::floor(contentBottom / lineHeight_)) + 1, std::int64_t(rowCount_) - 1);
    if (last < first) return;

    const double half = viewport()->width() * 0.5;
    for (std::int64_t row = first; row <= last; ++row) {
        drawRow(painter, colors, std::uint64_t(row), double(row) * lineHeight_ - scrollY_, half);
    }
    drawSeparators(painter, colors, dirty, half);
}

void DiffView::drawRow(QPainter& painter, const Palette& colors, std::uint64_t row, double top,
                       double half) {
    for (int side = 0; side < 2; ++side) {
        const std::optional<RowSide> rowSide = this->rowSide(row, side);
        if (!rowSide) continue;
        noteTextColumns(int(rowSide->text.size()));
        drawSide(painter, colors, *rowSide, QRectF(side * half, top, half, lineHeight_), side);
    }
}

void DiffView::drawSide(QPainter& painter, const Palette& colors, const RowSide& side, QRectF band,
                        int sideIndex) {
    // A removed line exists only on the left and an added one only on the right, so only that
    // half is tinted; a modified row changed on both.
    switch (side.kind) {
        case RowKind::modified:
            painter.fillRect(band, colors.modifiedTint);
            break;
        case RowKind::removed:
            if (sideIndex == 0) painter.fillRect(band, colors.removedTint);
            break;
        case RowKind::added:
            if (sideIndex == 1) painter.fillRect(band, colors.addedTint);
            break;
        case RowKind::unchanged:
            break;
    }
    if (side.lineNumber != kNoLine) {
        painter.setFont(font_);
        painter.setPen(colors.lineNumber);
        const QRectF numberBox(band.left(), band.top() + kTextTopInset,
                               gutterWidth_ - kNumberRightInset, lineHeight_);
        painter.drawText(numberBox, Qt::AlignRight | Qt::AlignTop,
                         QString::number(side.lineNumber + 1));
    }
    if (!side.text.isEmpty()) drawText(painter, colors, side, band);
}

void DiffView::drawText(QPainter& painter, const Palette& colors, const RowSide& side,
                        QRectF band) {
    const QRectF clip(band.left() + gutterWidth_, band.top(), band.width() - gutterWidth_,
                      band.height());
    if (clip.width() <= 0) return;
    // Only the part of a long line that can show is laid out: from the first column scrolled to,
    // placed where a fixed-pitch font puts that column.
    const int first = std::clamp(int(std::floor(scrollX_ / charWidth_)), 0, int(side.text.size()));
    const int shown =
        std::min<int>(int(side.text.size()) - first, visibleColumns(clip.width() - kTextGap));
    QTextLayout layout(side.text.mid(first, shown), font_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : side.changes) {
        const int from = std::max(start, first) - first;
        const int to = std::min(start + length, first + shown) - first;
        if (to <= from) continue;
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(colors.change);
        formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(kUnwrappedLineWidth);
    layout.endLayout();

    painter.save();
    painter.setClipRect(clip);
    painter.setPen(colors.text);
    const double left = band.left() + gutterWidth_ + kTextGap + first * charWidth_ - scrollX_;
    layout.draw(&painter, QPointF(left, band.top() + kTextTopInset));
    painter.restore();
}

void DiffView::drawSeparators(QPainter& painter, const Palette& colors, QRect dirty, double half) {
    // One device pixel wide; drawn last, over the tints.
    const double ratio = devicePixelRatioF();
    const double width = 1.0 / (ratio > 0 ? ratio : 2.0);
    for (const double x : {half, gutterWidth_, half + gutterWidth_}) {
        painter.fillRect(QRectF(x, dirty.top(), width, dirty.height()), colors.separator);
    }
}

int DiffView::visibleColumns(double width) const {
    // Twice the columns that fit, so that zero-width marks never cut visible text.
    const double columns = std::ceil(width / charWidth_);
    return int(std::clamp(columns, 0.0, double(kBufferSize))) * 2 + 16;
}
