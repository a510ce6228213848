#pragma once
// LevelFilterView: four capsule-shaped toggle pills, ERR, WRN, INF and DBG, with which the user
// chooses which log levels a document window shows. It draws itself, toggles a pill on a click, on
// Space or Return over the focused pill (Left and Right move the focus) and on an accessibility
// press, and calls onToggle after each change. Each pill is a checkbox to accessibility. All pills
// may be off. GUI thread only.
//
// Pill i stands for these levels of the document's level mask (bit n shows level n):
// ERR bits 4 and 5 (ERROR, FATAL), WRN bit 3, INF bit 2, DBG bits 0 and 1 (TRACE, DEBUG); no pill
// changes bit 6 (lines without a level).

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class LevelFilterView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kPillCount = 4;
    static constexpr qreal kPillWidth = 42;
    static constexpr qreal kPillHeight = 20;
    static constexpr qreal kGap = 3;    // between pills
    static constexpr qreal kInset = 3;  // around the row

    struct Level {
        QString title;
        QColor color;
        QString tooltip;
        std::uint32_t maskBits;  // the level-mask bits the pill shows
    };
    // In pill order: ERR, WRN, INF, DBG.
    static const std::array<Level, kPillCount>& levels();

    explicit LevelFilterView(QWidget* parent = nullptr);

    // Called after a pill changed state through the control (not after `enabled` is assigned).
    std::function<void(int index, bool enabled)> onToggle;
    // The pills' states, all on at first. Assigning changes the drawing at the next repaint and
    // calls nothing.
    std::array<bool, kPillCount> enabled{true, true, true, true};

    // Sets pill `index` and calls onToggle; nothing for an index out of range or an unchanged
    // state. (QWidget::setEnabled(bool) still enables the whole control.)
    void setEnabled(int index, bool value);
    using QWidget::setEnabled;

    // `mask` with the bits of every pill set or cleared by its state; bit 6 and higher as given.
    std::uint32_t applyToMask(std::uint32_t mask) const;

    // The pill under the mouse, and the pill with the keyboard focus (-1 while the control does
    // not have the focus).
    int hovered() const { return hovered_; }
    int focused() const { return focused_; }

    // In widget coordinates.
    static QRectF pillRect(int index);
    // The pill containing `point`, else -1 (the gaps and the margin belong to no pill).
    static int indexAt(const QPointF& point);

    QSize sizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void toggle(int index);
    void moveFocus(int newFocus);
    void drawPill(QPainter& painter, int index) const;
    void drawFocusRing(QPainter& painter) const;

    int hovered_ = -1;
    int focused_ = -1;
};
