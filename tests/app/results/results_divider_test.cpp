#include "app/results/results_divider.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

void sendMouse(QWidget* widget, QEvent::Type type, double globalY, Qt::MouseButtons buttons) {
    const QPointF local(10, 2);
    const Qt::MouseButton button =
        type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButton(buttons.toInt());
    QMouseEvent event(type, local, QPointF(100, globalY), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// The rows of the divider that hold any painted pixel, as a string like "..#..".
std::string paintedRows(ResultsDivider& divider) {
    QImage image(divider.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    divider.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    std::string rows;
    for (int y = 0; y < image.height(); ++y) {
        bool painted = false;
        for (int x = 0; x < image.width(); ++x) painted |= qAlpha(image.pixel(x, y)) != 0;
        rows += painted ? '#' : '.';
    }
    return rows;
}

}  // namespace

TEST(ResultsDivider, DrawsOneLineAcrossItsMiddle) {
    ResultsDivider divider;
    divider.resize(40, 5);
    EXPECT_EQ(paintedRows(divider), "..#..");
    divider.resize(40, 1);
    EXPECT_EQ(paintedRows(divider), "#");
}

TEST(ResultsDivider, ShowsTheResizeCursorOnlyWhileItHasAHeight) {
    // A child, as in a window: a top-level widget cannot be 0 high. Shown, because a hidden widget
    // gets its resize events only when it is shown.
    QWidget window;
    auto& divider = *new ResultsDivider(&window);
    window.show();
    divider.resize(40, 0);
    EXPECT_FALSE(divider.testAttribute(Qt::WA_SetCursor));
    divider.resize(40, 5);
    ASSERT_TRUE(divider.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(divider.cursor().shape(), Qt::SizeVerCursor);
    divider.resize(40, 0);
    EXPECT_FALSE(divider.testAttribute(Qt::WA_SetCursor)) << "hidden pane keeps the cursor alone";
}

TEST(ResultsDivider, ReportsEveryDragEventWithItsVerticalMovement) {
    ResultsDivider divider;
    divider.resize(40, 5);
    std::vector<double> deltas;
    divider.onDrag = [&](double deltaY) { deltas.push_back(deltaY); };

    sendMouse(&divider, QEvent::MouseMove, 50, Qt::NoButton);  // hovering is no drag
    sendMouse(&divider, QEvent::MouseButtonPress, 100, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseMove, 103, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseMove, 103, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseMove, 97, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseButtonRelease, 97, Qt::NoButton);
    EXPECT_EQ(deltas, (std::vector<double>{3, 0, -6}));

    // A new drag measures from its own press, not from where the last one ended.
    deltas.clear();
    sendMouse(&divider, QEvent::MouseButtonPress, 200, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseMove, 190, Qt::LeftButton);
    EXPECT_EQ(deltas, (std::vector<double>{-10}));
}

TEST(ResultsDivider, DragWithoutAnOwnerChangesNothing) {
    ResultsDivider divider;
    divider.resize(40, 5);
    sendMouse(&divider, QEvent::MouseButtonPress, 100, Qt::LeftButton);
    sendMouse(&divider, QEvent::MouseMove, 120, Qt::LeftButton);
    EXPECT_EQ(divider.height(), 5);
}
