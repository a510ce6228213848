#pragma once
// Stepper: a pair of up and down arrow buttons over a number in [minimum, maximum], moved by a
// fixed increment without wrapping, with no text of its own. setValue() clamps into the range and
// signals nothing; only a user's step that changes the value emits stepped(). GUI thread only.

#include <QWidget>

class QToolButton;

class Stepper : public QWidget {
    Q_OBJECT

  public:
    Stepper(double minimum, double maximum, double increment, QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

  signals:
    void stepped(double value);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void step(double delta);

    // Constant after construction.
    double minimum_;
    double maximum_;
    double increment_;
    QToolButton* up_;
    QToolButton* down_;

    double value_;
};
