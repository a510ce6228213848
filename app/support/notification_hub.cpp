/*
 * Turns a posted notification into Qt signals on the GUI thread: both ways through post() end in
 * emitNow() on the one shared hub.
 */
#include "app/support/notification_hub.h"

#include "app/support/gui_thread.h"

NotificationHub& NotificationHub::shared() {
    static NotificationHub hub;
    return hub;
}

QString NotificationHub::name(Notification notification) {
    switch (notification) {
        case Notification::PreferencesChanged:
            return QStringLiteral("OmbrixPreferencesChanged");
        case Notification::RecentFilesChanged:
            return QStringLiteral("ombrixRecentFilesChanged");
        case Notification::SearchResultsDidChange:
            return QStringLiteral("ombrix.searchResults.didChange");
    }
    return {};
}

void NotificationHub::post(Notification notification) {
    if (GuiThread::isCurrent()) {
        shared().emitNow(notification);
    } else {
        // shared() is called inside the task, not before queuing it, so a hub first needed by
        // another thread's post is still created on the GUI thread and belongs to it. With no
        // application object the task is dropped and no signal is emitted.
        GuiThread::post([notification] { shared().emitNow(notification); });
    }
}

void NotificationHub::emitNow(Notification notification) {
    switch (notification) {
        case Notification::PreferencesChanged:
            emit preferencesChanged();
            break;
        case Notification::RecentFilesChanged:
            emit recentFilesChanged();
            break;
        case Notification::SearchResultsDidChange:
            emit searchResultsDidChange();
            break;
    }
    emit posted(notification);
}
