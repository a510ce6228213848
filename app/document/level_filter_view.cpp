/*
 * Draws a row of toggle pills and turns mouse, keyboard and tooltip events into changes of their
 * states. The table from levels() supplies the colours, titles, tooltips and mask bits, and
 * pillRect is the one source of geometry for painting, hit testing and tooltips, so a layout
 * change there reaches them all. A click or key goes through toggle to setEnabled, which stores
 * the state, schedules a repaint and then calls onToggle. The hovered and focused pills are
 * tracked separately, each as an index or -1 for none, and affect only drawing and keys, not the
 * mask.
 */
#include "app/document/level_filter_view.h"

#include "app/document/level_filter_accessible.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace {

// Opacities from 0 to 1. Hovering strengthens the fill of an on pill but the outline of an off
// one, which has no fill.
constexpr qreal kEnabledFillAlpha = 0.18;
constexpr qreal kHoveredFillAlpha = 0.28;
constexpr qreal kEnabledStrokeAlpha = 0.55;
constexpr qreal kDisabledStrokeAlpha = 0.5;
constexpr qreal kHoveredDisabledStrokeAlpha = 1.0;
// The title of an off pill is drawn as faint as a tertiary label.
constexpr qreal kDisabledTitleAlpha = 0.26;
constexpr int kTitlePixelSize = 11;

// Works on its own copy of the colour, so the shared table and the palette stay as they are.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The capsule of a pill, drawn half a pixel inside its rectangle so that a 1-pixel outline
// covers whole pixels.
QPainterPath capsule(const QRectF& rect) {
    // A radius of half the height makes the ends semicircles: a 42 by 20 pill has an inner
    // rectangle of 41 by 19 and a radius of 9.5.
    QPainterPath path;
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    return path;
}

}  // namespace

const std::array<LevelFilterView::Level, LevelFilterView::kPillCount>& LevelFilterView::levels() {
    // Built on the first call and kept, so the tooltips stay in the language in force at that
    // moment. The row order must match the indexes of `enabled`, and no two rows share a bit,
    // otherwise a later pill would overwrite an earlier one in applyToMask.
    static const std::array<Level, kPillCount> table{{
        {QStringLiteral("ERR"), QColor(255, 59, 48), tr("Show ERROR and FATAL lines"), 0x30},
        {QStringLiteral("WRN"), QColor(255, 149, 0), tr("Show WARN lines"), 0x08},
        {QStringLiteral("INF"), QColor(0, 122, 255),
         tr("Show %1 lines").arg(QStringLiteral("INFO")), 0x04},
        {QStringLiteral("DBG"), QColor(142, 142, 147), tr("Show DEBUG and TRACE lines"), 0x03},
    }};
    return table;
}

LevelFilterView::LevelFilterView(QWidget* parent) : QWidget(parent) {
    LevelFilterAccessible::install();
    setAccessibleName(tr("Log level filters"));
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without tracking, move events come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    // Tab gives the focus; a click takes it only on a pill, which mousePressEvent decides.
    setFocusPolicy(Qt::TabFocus);
}

QSize LevelFilterView::sizeHint() const {
    // Four pills, three gaps and two margins: 4 * 42 + 3 * 3 + 2 * 3 = 183 wide, and 20 + 2 * 3 =
    // 26 high.
    const qreal width = kPillCount * kPillWidth + (kPillCount - 1) * kGap + 2 * kInset;
    return QSize(static_cast<int>(width), static_cast<int>(kPillHeight + 2 * kInset));
}

QRectF LevelFilterView::pillRect(int index) {
    // Pills start 45 apart: pill 0 spans x 3 to 45, pill 1 starts at 48 and pill 3 ends at 180.
    return QRectF(kInset + index * (kPillWidth + kGap), kInset, kPillWidth, kPillHeight);
}

int LevelFilterView::indexAt(const QPointF& point) {
    for (int i = 0; i < kPillCount; ++i) {
        if (pillRect(i).contains(point)) return i;
    }
    return -1;
}

void LevelFilterView::setEnabled(int index, bool value) {
    if (index < 0 || index >= kPillCount || enabled[index] == value) return;
    // The new state is stored before the callback runs, so onToggle may read `enabled` or call
    // applyToMask and see the change.
    enabled[index] = value;
    update();
    if (onToggle) onToggle(index, value);
}

std::uint32_t LevelFilterView::applyToMask(std::uint32_t mask) const {
    for (int i = 0; i < kPillCount; ++i) {
        const std::uint32_t bits = levels()[i].maskBits;
        // An on pill sets its bits even if `mask` lacked them. With INF and DBG off, 0x7F loses
        // 0x04 to become 0x7B, then 0x03 to become 0x78.
        mask = enabled[i] ? (mask | bits) : (mask & ~bits);
    }
    return mask;
}

// Reads the array before setEnabled checks the range, so callers must pass an index from 0 to 3.
void LevelFilterView::toggle(int index) {
    setEnabled(index, !enabled[index]);
}

void LevelFilterView::moveFocus(int newFocus) {
    if (newFocus == focused_) return;
    focused_ = newFocus;
    update();
}

bool LevelFilterView::event(QEvent* event) {
    // One widget holds four tooltips, so the text is picked by position here instead of being set
    // on the widget.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        if (index < 0) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The rectangle ties the tip to its pill: it disappears once the mouse leaves that
            // area.
            QToolTip::showText(help->globalPos(), levels()[index].tooltip, this,
                               pillRect(index).toAlignedRect());
        }
        return true;
    }
    return QWidget::event(event);
}

void LevelFilterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kPillCount; ++i) drawPill(painter, i);
    // Drawn after all pills so that none of them covers the ring.
    if (hasFocus() && focused_ >= 0) drawFocusRing(painter);
}

void LevelFilterView::drawPill(QPainter& painter, int index) const {
    const Level& level = levels()[index];
    const QRectF rect = pillRect(index);
    const QPainterPath path = capsule(rect);
    const bool isHovered = hovered_ == index;
    QColor stroke;
    if (enabled[index]) {
        painter.fillPath(path,
                         withAlpha(level.color, isHovered ? kHoveredFillAlpha : kEnabledFillAlpha));
        stroke = withAlpha(level.color, kEnabledStrokeAlpha);
    } else {
        stroke = withAlpha(palette().color(QPalette::Mid),
                           isHovered ? kHoveredDisabledStrokeAlpha : kDisabledStrokeAlpha);
    }
    painter.strokePath(path, QPen(stroke, 1));

    QFont font = this->font();
    font.setPixelSize(kTitlePixelSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(enabled[index]
                       ? level.color
                       : withAlpha(palette().color(QPalette::WindowText), kDisabledTitleAlpha));
    painter.drawText(rect, Qt::AlignCenter, level.title);
}

void LevelFilterView::drawFocusRing(QPainter& painter) const {
    // The ring's line is centred 1.5 outside the pill and 2 wide, so it reaches 2.5 out and fits
    // within the 3-pixel gap and margin. A larger offset or pen would touch the next pill or be
    // cut off at the edge.
    const QRectF ring = pillRect(focused_).adjusted(-1.5, -1.5, 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
}

void LevelFilterView::mousePressEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    if (event->button() != Qt::LeftButton || index < 0) {
        event->ignore();
        return;
    }
    // Must come before focused_ is set: gaining the focus runs focusInEvent, which picks pill 0
    // when none is focused, and the clicked pill then replaces it.
    setFocus(Qt::MouseFocusReason);
    focused_ = index;
    toggle(index);
    update();
}

void LevelFilterView::mouseMoveEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    // Moves within the same pill or gap cause no repaint.
    if (index == hovered_) return;
    hovered_ = index;
    update();
}

void LevelFilterView::leaveEvent(QEvent*) {
    if (hovered_ == -1) return;
    // No move event arrives once the mouse is outside, so the highlight has to be cleared here.
    hovered_ = -1;
    update();
}

void LevelFilterView::keyPressEvent(QKeyEvent* event) {
    // With no focused pill the arrows count from pill 0, so Right goes to pill 1.
    const int current = std::max(0, focused_);
    if (event->text() == QLatin1String(" ")) {
        if (focused_ >= 0) toggle(focused_);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left:
            // The focus stops at the ends instead of wrapping: Left on pill 0 stays at 0, and
            // Right on pill 3 stays at 3.
            moveFocus(std::max(0, std::min(kPillCount, current) - 1));
            return;
        case Qt::Key_Right:
            moveFocus(std::max(0, std::min(kPillCount - 1, current + 1)));
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (focused_ >= 0) toggle(focused_);
            return;
        default:
            // Other keys (letters, shortcuts) belong to the window.
            event->ignore();
    }
}

void LevelFilterView::focusInEvent(QFocusEvent* event) {
    if (focused_ < 0) focused_ = 0;
    update();
    QWidget::focusInEvent(event);
}

void LevelFilterView::focusOutEvent(QFocusEvent* event) {
    // Forgetting the pill means that the focus starts at pill 0 when it returns by Tab.
    focused_ = -1;
    update();
    QWidget::focusOutEvent(event);
}
