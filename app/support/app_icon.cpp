#include "app/support/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace AppIcon {

QIcon make() {
    QSvgRenderer renderer(QStringLiteral(":/icons/ombrix.svg"));
    QIcon icon;
    if (!renderer.isValid()) return icon;
    // Rendered once per size rather than scaled from one bitmap, so small sizes stay sharp;
    // these cover title bars, task bars and window switchers.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace AppIcon
