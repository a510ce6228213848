/*
 * Clicks on the arrows and the Up and Down keys all end in step(), the one place that emits
 * stepped(). setValue() shares its clamping but stays silent, so a handler may write a value back
 * without a loop.
 */
#include "app/support/stepper.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QToolButton* makeArrow(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFixedSize(18, 12);
    // The arrows refuse focus so that the Stepper keeps it and keyPressEvent() gets the keys.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(name);
    return button;
}

}  // namespace

Stepper::Stepper(double minimum, double maximum, double increment, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(maximum),
      increment_(increment),
      up_(makeArrow(Qt::UpArrow, tr("Increment"), this)),
      down_(makeArrow(Qt::DownArrow, tr("Decrement"), this)),
      value_(minimum) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    setFocusPolicy(Qt::TabFocus);
    connect(up_, &QToolButton::clicked, this, [this] { step(increment_); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-increment_); });
}

void Stepper::setValue(double value) {
    value_ = std::clamp(value, minimum_, maximum_);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        step(increment_);
    } else if (event->key() == Qt::Key_Down) {
        step(-increment_);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void Stepper::step(double delta) {
    // With a maximum of 10 and an increment of 1, 9.5 moves to 10 and signals; the next step gives
    // 10 again and returns silently. The minimum must not exceed the maximum, as std::clamp
    // requires.
    const double next = std::clamp(value_ + delta, minimum_, maximum_);
    if (next == value_) return;
    value_ = next;
    emit stepped(value_);
}
