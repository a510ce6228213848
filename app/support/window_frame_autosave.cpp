#include "app/support/window_frame_autosave.h"

#include "app/support/preferences.h"

#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

// Lives as a child of the window it watches, so it goes when the window goes.
class FrameWatcher : public QObject {
  public:
    static constexpr const char* kObjectName = "WindowFrameAutosave";

    FrameWatcher(QWidget* window, QString name) : QObject(window), name_(std::move(name)) {
        setObjectName(QLatin1String(kObjectName));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr) return false;
        const QEvent::Type type = event->type();
        const bool frameEvent =
            type == QEvent::Move || type == QEvent::Resize || type == QEvent::Close;
        // A window that was never shown has no frame the user chose; a closing one is still shown.
        // A full-screen window keeps the frame it had before, so that the next window does not
        // open in full screen.
        if (frameEvent && window->isVisible() && !window->isFullScreen()) {
            WindowFrameAutosave::save(window, name_);
        }
        return false;
    }

  private:
    const QString name_;
};

}  // namespace

bool WindowFrameAutosave::attach(QWidget* window, const QString& name) {
    if (window == nullptr) return false;
    const bool restored = restore(window, name);
    window->installEventFilter(new FrameWatcher(window, name));
    return restored;
}

void WindowFrameAutosave::detach(QWidget* window) {
    if (window == nullptr) return;
    const QString name = QLatin1String(FrameWatcher::kObjectName);
    for (QObject* watcher : window->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        window->removeEventFilter(watcher);
        delete watcher;
    }
}

void WindowFrameAutosave::save(const QWidget* window, const QString& name) {
    if (window == nullptr) return;
    Preferences::store().setValue(name, window->saveGeometry());
}

bool WindowFrameAutosave::restore(QWidget* window, const QString& name) {
    if (window == nullptr) return false;
    const QVariant stored = Preferences::store().value(name);
    // An INI file written by hand may hold any text here; only a byte array is a frame.
    if (stored.typeId() != QMetaType::QByteArray) return false;
    const QByteArray frame = stored.toByteArray();
    return !frame.isEmpty() && window->restoreGeometry(frame);
}

void WindowFrameAutosave::centerOnScreen(QWidget* window) {
    const QScreen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (window == nullptr || screen == nullptr) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
