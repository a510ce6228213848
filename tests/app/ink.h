#pragma once
// Helpers of the rendering tests: where a grabbed image holds ink, to tell a number drawn whole
// from one whose leading digits were cut off.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <optional>

// The leftmost and rightmost columns that hold ink.
struct InkColumns {
    int left = 0;
    int right = 0;
    int width() const { return right - left + 1; }
};

// The columns of `area` in `image` with a pixel that stands out from `background` by more than a
// faint anti-aliasing step; none when the area is blank.
inline std::optional<InkColumns> inkColumns(const QImage& image, const QRect& area,
                                            const QColor& background) {
    const QRect inside = area.intersected(image.rect());
    std::optional<InkColumns> ink;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            const int difference = std::abs(pixel.red() - background.red()) +
                                   std::abs(pixel.green() - background.green()) +
                                   std::abs(pixel.blue() - background.blue());
            if (difference <= 60) continue;
            if (!ink) ink = InkColumns{x, x};
            ink->right = x;
            break;
        }
    }
    return ink;
}

// The ink of `text` drawn alone in `font`, black on white, with room on every side.
inline InkColumns inkOfText(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(20, 10 + metrics.ascent(), text);
    painter.end();
    return inkColumns(image, image.rect(), Qt::white).value_or(InkColumns{});
}
