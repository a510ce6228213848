#pragma once
// ResultsDivider: the thin horizontal handle between a document window's log view and its results
// pane. It draws a one-pixel separator across its middle, shows the up-down resize cursor while it
// has a height, and reports every mouse drag over it to its owner, which resizes the pane. The
// owner gives it its height (5 while the pane shows, 0 while it is hidden). GUI thread only.

#include <QPointF>
#include <QWidget>

#include <functional>

class ResultsDivider : public QWidget {
    Q_OBJECT

  public:
    explicit ResultsDivider(QWidget* parent = nullptr);

    // Called once for every drag event with the vertical movement since the previous event of the
    // same drag, in pixels, positive when the mouse moves down. Set by the window.
    std::function<void(double deltaY)> onDrag;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void updateCursor();

    // Where the mouse was at the previous event of the drag, in global coordinates: the divider
    // itself moves while the owner resizes the pane, so widget coordinates would drift.
    QPointF lastDragPosition_;
};
