// The shot of capture mode: placing the window, choosing the canvas, rendering the application's
// windows into the PNG and reporting the result.

#include "app/capture/capture_mode.h"

#include "app/support/window_frame_autosave.h"

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Every PNG is rendered at twice the size in points, whatever the screens' scale.
constexpr double kPixelsPerPoint = 2;
// The PNG's resolution says so: 144 dots per inch.
constexpr int kDotsPerMeter = 5669;

// The first screen whose frame starts at the origin, else the first screen; null without one.
const QScreen* primaryScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (screen->geometry().topLeft() == QPoint(0, 0)) return screen;
    }
    // Null is a valid answer here; stage() handles it by leaving the window where it is.
    return screens.isEmpty() ? nullptr : screens.first();
}

// Front-to-back rank: popups are always on top, windows over a parent come next, then the active
// window, then the rest.
int stackingRank(const QWidget* window) {
    // The type is tested before the parent because popups usually have a parent too and would
    // otherwise get rank 1. In the same way an active dialog with a parent ranks 1, in front of
    // its main window, and not 2.
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip) return 0;
    if (window->parentWidget() != nullptr) return 1;
    if (window == QApplication::activeWindow()) return 2;
    return 3;
}

void activate(QWidget* window) {
    // A hidden window cannot become the active one, so it is shown before it is raised and
    // activated.
    if (!window->isVisible()) window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void CaptureMode::stage(QWidget* window) {
    if (window == nullptr) return fail(QStringLiteral("scene produced no window"));
    // The staged frame is not the one the next ordinary window should open at.
    WindowFrameAutosave::detach(window);
    // Without a screen there is nowhere to centre: the window keeps its place.
    const QScreen* screen = primaryScreen();
    // The window's own geometry only stands in here so that stagedFrame() has an area to work
    // with; the position it yields is undone below.
    const QRectF visible =
        screen != nullptr ? QRectF(screen->availableGeometry()) : QRectF(window->geometry());
    QRect frame = stagedFrame(visible, size);
    // Moves the frame without resizing it, so the requested size holds even without a screen.
    if (screen == nullptr) frame.moveTopLeft(window->geometry().topLeft());
    window->setGeometry(frame);
    // Set on the window itself from the palette that applyAppearance() installed; readyText()
    // later reads the effective appearance back from the window.
    window->setPalette(QApplication::palette());
    activate(window);
}

QRect CaptureMode::stagedFrame(const QRectF& visible, const QSizeF& size) {
    // Halves go away from zero: 37.5 becomes 38.
    const int x = int(std::lround(visible.center().x() - size.width() / 2));
    // For 1280 x 800 in an area of 1440 x 875 that starts at y 25, the centre is 720, 462.5. The
    // corner comes to 80, 62.5 and is rounded to 80, 63.
    const int y = int(std::lround(visible.center().y() - size.height() / 2));
    return QRect(x, y, int(std::lround(size.width())), int(std::lround(size.height())));
}

void CaptureMode::ready(QWidget* window) {
    if (window == nullptr) return fail(QStringLiteral("no window to capture"));
    activate(window);
    // The window can be closed during the delay; shoot() then receives null and fails there.
    const QPointer<QWidget> target(window);
    settle(1.4, [this, target] { shoot(target); });
}

void CaptureMode::shoot(QWidget* window) {
    if (window == nullptr || !window->isActiveWindow()) {
        return fail(QStringLiteral(
            "window lost focus before the shot — something else is raising windows on this "
            "computer"));
    }
    // Worked out at the moment of the shot, so popups and dialogs that the scene opened are
    // included.
    const QRectF canvas = canvasBounds(QRectF(window->geometry()));
    QString pixels = QStringLiteral("0x0");
    if (outPath) {
        const std::optional<QString> written = writePNG(canvas, *outPath);
        // writePNG() has already called fail(), so neither a ready file nor any output follows a
        // picture that was not written.
        if (!written) return;
        pixels = *written;
    }
    const QByteArray text = readyText(window, canvas, pixels).toUtf8();
    if (readyPath) {
        // Written whole or not at all; a ready file that cannot be written is not a failure.
        QSaveFile file(*readyPath);
        // commit() is what puts the file in place; if the write falls short, the QSaveFile is
        // dropped uncommitted and an existing file stays as it was.
        if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size()) file.commit();
    }
    // Comes last, so whoever waits for this text finds the PNG and, if it could be written, the
    // ready file already there.
    if (writeOutput) writeOutput(text);
}

QString CaptureMode::readyText(QWidget* window, const QRectF& canvas, const QString& pixels) const {
    const QRect frame = window->geometry();
    QString text;
    text += QStringLiteral("scene=%1\n").arg(scene);
    text += QStringLiteral("window=%1\n").arg(quint64(window->winId()));
    text += QStringLiteral("frame=%1x%2\n").arg(frame.width()).arg(frame.height());
    text +=
        QStringLiteral("canvas=%1x%2\n").arg(qint64(canvas.width())).arg(qint64(canvas.height()));
    text += QStringLiteral("pixels=%1\n").arg(pixels);
    text += QStringLiteral("scale=%1\n").arg(scaleText(window->devicePixelRatioF()));
    // This is the appearance that was asked for, while the next line gives the one the window's
    // palette shows; a difference between them reveals that the request did not take effect.
    text += QStringLiteral("appearance=%1\n")
                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    text += QStringLiteral("effective=%1\n").arg(effectiveAppearance(window));
    return text;
}

QString CaptureMode::effectiveAppearance(const QWidget* window) {
    const QColor background = window->palette().color(QPalette::Window);
    // The window colour of the dark palette (0x26, 0x26, 0x28) has a lightness of about 0.15 and
    // counts as dark; exactly 0.5 counts as light.
    return background.lightnessF() < 0.5 ? QStringLiteral("dark") : QStringLiteral("light");
}

QString CaptureMode::scaleText(double scale) {
    QString text = QString::number(scale, 'g', QLocale::FloatingPointShortest);
    // A whole number such as 2 prints as "2" and gets its ".0" here. Text in exponent form is left
    // alone, since a suffix after the exponent would spoil the number.
    if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

std::vector<CaptureMode::OwnWindow> CaptureMode::ownWindowsOnScreen() {
    std::vector<OwnWindow> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->isMinimized() || widget->windowType() == Qt::Desktop) {
            continue;
        }
        // geometry() leaves out the title bar and borders, which matches render(): that draws the
        // widget's content and no window frame.
        const QRectF frame = widget->geometry();
        if (frame.width() <= 1 || frame.height() <= 1) continue;
        windows.push_back({std::uint32_t(widget->winId()), frame, widget});
    }
    // Stable, so windows of equal rank keep the order in which topLevelWidgets() listed them.
    std::stable_sort(windows.begin(), windows.end(), [](const OwnWindow& a, const OwnWindow& b) {
        return stackingRank(a.widget) < stackingRank(b.widget);
    });
    return windows;
}

QRectF CaptureMode::canvasBounds(const QRectF& frame) {
    return canvasBounds(frame, ownWindowsOnScreen());
}

QRectF CaptureMode::canvasBounds(const QRectF& frame, const std::vector<OwnWindow>& windows) {
    QRectF all = frame;
    for (const OwnWindow& window : windows) all = all.united(window.frame);
    // The larger overhang of the two sides is used for both, which keeps the main window in the
    // middle. If the frame spans x 100 to 1380 and a popup reaches 1400.5, the overhang of 20.5
    // becomes 21, and the canvas runs from 79 to 1401, 1322 points wide.
    const double padX =
        std::max(0.0, std::ceil(std::max(frame.left() - all.left(), all.right() - frame.right())));
    const double padY =
        std::max(0.0, std::ceil(std::max(frame.top() - all.top(), all.bottom() - frame.bottom())));
    return frame.adjusted(-padX, -padY, padX, padY);
}

std::optional<QString> CaptureMode::bitmapRefusal(const QSizeF& points, int maxSide) {
    // Stays in double, because converting a huge value to int is undefined. A width of 1280 needs
    // 2560 pixels and fits into 16384; 8193 needs 16386 and is refused. A size that is not a
    // number fails both comparisons and is refused as well.
    const double width = std::trunc(points.width() * kPixelsPerPoint);
    const double height = std::trunc(points.height() * kPixelsPerPoint);
    if (width <= maxSide && height <= maxSide) return std::nullopt;
    return QStringLiteral("could not allocate a %1x%2 bitmap")
        .arg(QString::number(width, 'f', 0), QString::number(height, 'f', 0));
}

std::optional<QString> CaptureMode::writePNG(const QRectF& bounds, const QString& path) {
    // Sizes come from the command line unchecked: one too large for an int is no bitmap either.
    const double width = std::trunc(bounds.width() * kPixelsPerPoint);
    const double height = std::trunc(bounds.height() * kPixelsPerPoint);
    QImage image;
    // Tested again although run() checked the window's size: the canvas may have grown beyond it
    // to hold other windows. Refused sizes and failed allocations both leave a null image, so one
    // branch below reports them.
    if (width >= 1 && height >= 1 && !bitmapRefusal(bounds.size(), kMaxBitmapSide)) {
        image = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) {
        fail(QStringLiteral("could not allocate a %1x%2 bitmap")
                 .arg(QString::number(width, 'f', 0), QString::number(height, 'f', 0)));
        return std::nullopt;
    }
    image.setColorSpace(QColorSpace::SRgb);
    // This colour shows wherever the canvas extends past the windows.
    QColor background = QApplication::palette().color(QPalette::Window).toRgb();
    if (!background.isValid()) background = Qt::black;
    image.fill(background);

    int drawn = 0;
    {
        // The painter lives in its own block so that it has finished with the image before the
        // resolution is set and the picture is encoded.
        QPainter painter(&image);
        const std::vector<OwnWindow> windows = ownWindowsOnScreen();
        // Back to front, so that the front window ends on top.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            const QSize pixelSize(int(it->frame.width() * kPixelsPerPoint),
                                  int(it->frame.height() * kPixelsPerPoint));
            QImage shot(pixelSize, QImage::Format_ARGB32_Premultiplied);
            // A window that gets no bitmap is left out and not counted; the run fails only if none
            // at all could be drawn.
            if (shot.isNull()) continue;
            shot.fill(Qt::transparent);
            // With this ratio render() works in points and fills the bitmap at double resolution.
            shot.setDevicePixelRatio(kPixelsPerPoint);
            it->widget->render(&shot);
            // Back to 1 so that drawImage() copies pixel for pixel; at ratio 2 the picture would
            // land at half its size. The offset is in pixels too: a window at x 100 on a canvas
            // starting at 79 is drawn at 42.
            shot.setDevicePixelRatio(1);
            painter.drawImage(QPointF((it->frame.left() - bounds.left()) * kPixelsPerPoint,
                                      (it->frame.top() - bounds.top()) * kPixelsPerPoint),
                              shot);
            ++drawn;
        }
    }
    if (drawn == 0) {
        fail(QStringLiteral("no window images were produced — is this a headless session?"));
        return std::nullopt;
    }

    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    QByteArray png;
    QBuffer buffer(&png);
    // Encoded in memory first, so an encoding failure gets its own message and the target file is
    // not touched until the whole picture exists.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        fail(QStringLiteral("could not encode PNG"));
        return std::nullopt;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        fail(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // The pixel size, which goes into the ready text: a canvas of 1280 x 800 points gives
    // "2560x1600".
    return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}
