// The application's icon: the built-in mark, shown by every window that has no icon of its own.

#include "app/shell/app_controller.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

TEST(AppIcon, EveryWindowShowsTheMarkAtEverySize) {
    AppController::shared().applyDockIcon();
    QWidget window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 48, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.width(), size);
        // A rounded square: the corners are see-through, the middle is painted.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
}
