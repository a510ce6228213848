#include "app/results/results_divider.h"

#include <QMouseEvent>
#include <QPainter>

ResultsDivider::ResultsDivider(QWidget* parent) : QWidget(parent) {
    updateCursor();
}

void ResultsDivider::paintEvent(QPaintEvent*) {
    if (height() <= 0) return;
    QPainter painter(this);
    const QRectF line(0, (height() - 1) / 2.0, width(), 1);
    painter.fillRect(line, palette().color(QPalette::Mid));
}

void ResultsDivider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateCursor();
}

// A hidden pane leaves the divider at height 0, where it must not change the cursor of whatever
// lies under the mouse.
void ResultsDivider::updateCursor() {
    if (height() > 0) {
        setCursor(Qt::SizeVerCursor);
    } else {
        unsetCursor();
    }
}

void ResultsDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    lastDragPosition_ = event->globalPosition();
    event->accept();
}

void ResultsDivider::mouseMoveEvent(QMouseEvent* event) {
    // Without a button held this is a hover, not a drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF position = event->globalPosition();
    const double deltaY = position.y() - lastDragPosition_.y();
    lastDragPosition_ = position;
    if (onDrag) onDrag(deltaY);
    event->accept();
}
