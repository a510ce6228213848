#include "app/support/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void GuiThread::post(std::function<void()> task) {
    post(QCoreApplication::instance(), std::move(task));
}

void GuiThread::post(QObject* guard, std::function<void()> task) {
    if (guard == nullptr || !task) return;
    // A queued call runs in the thread of `guard` and is discarded with the object's pending
    // events when it is deleted first.
    QMetaObject::invokeMethod(guard, std::move(task), Qt::QueuedConnection);
}

bool GuiThread::isCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
