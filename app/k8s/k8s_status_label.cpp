#include "app/k8s/k8s_status_label.h"

#include "app/k8s/kubectl_text.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

K8sStatusLabel::K8sStatusLabel(QWidget* parent) : QLabel(parent) {
    // The label takes the width the buttons leave it and never widens the sheet; it grows in
    // height instead.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setTextFormat(Qt::PlainText);
}

void K8sStatusLabel::setStatus(const QString& status, const QString& reason) {
    setText(status);
    setToolTip(KubectlText::toolTip(reason));
}

qreal K8sStatusLabel::layOut(QTextLayout& layout, qreal width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

QStringList K8sStatusLabel::shownLines() const {
    QTextLayout layout;
    layOut(layout, contentsRect().width());
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << text().mid(line.textStart(), line.textLength());
    }
    return lines;
}

bool K8sStatusLabel::hasHeightForWidth() const {
    return true;
}

int K8sStatusLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    const qreal height = layOut(layout, width - margins.left() - margins.right());
    // An empty status keeps the height of one line, so the row does not jump when one comes.
    return std::max(int(std::ceil(height)), fontMetrics().height()) + margins.top() +
           margins.bottom();
}

QSize K8sStatusLabel::sizeHint() const {
    // Layouts ask heightForWidth() for the height at the width they give; before they have given
    // one, a single line.
    const QMargins margins = contentsMargins();
    return {0, fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize K8sStatusLabel::minimumSizeHint() const {
    return sizeHint();
}

void K8sStatusLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout;
    const QRect room = contentsRect();
    const qreal height = layOut(layout, room.width());
    // Centred on the row's buttons like a one-line label, and drawn in the label's (faint) colour.
    const qreal top = room.top() + std::max<qreal>(0, (room.height() - height) / 2);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(room.left(), top));
}
