/*
 * Reveals a file in up to three steps, each tried when the one before it failed: a ShowItems call
 * on the session bus, the folder opened through the desktop's URL handler, an alert. reveal() runs
 * the first two through the functions of a Desktop, and the bool each reports decides whether to
 * go on.
 */
#include "app/support/file_manager_reveal.h"

#include "app/support/feedback.h"
#include "app/support/file_path.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

void showItemOnTheBus(const QString& path, std::function<void(bool)> answered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return answered(false);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{FilePath::toUrl(QFileInfo(path).absoluteFilePath()).toString()}
         << QString();
    // Asynchronous, so that a slow or absent file manager never blocks the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // The lambda keeps `answered` alive, since this function has returned by the time the reply
    // comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, answered = std::move(answered)] {
                         answered(!watcher->isError());
                         // Deleted later, because the watcher is still emitting the signal that
                         // runs this lambda.
                         watcher->deleteLater();
                     });
}

}  // namespace

FileManagerReveal::Desktop FileManagerReveal::systemDesktop() {
    return {showItemOnTheBus, [](const QString& folder) {
                return QDesktopServices::openUrl(FilePath::toUrl(folder));
            }};
}

void FileManagerReveal::reveal(const QString& path, const Desktop& desktop) {
    // The callback holds copies of the path and of openFolder: `desktop` may be the temporary
    // default argument, gone before the answer arrives.
    desktop.showItem(path, [path, openFolder = desktop.openFolder](bool shown) {
        if (shown) return;
        const QString folder = QFileInfo(path).absolutePath();
        if (openFolder(folder)) return;
        Feedback::alert({QStringLiteral("\u201c%1\u201d could not be shown in a file manager")
                             .arg(FilePath::display(QFileInfo(path).fileName())),
                         QStringLiteral("No file manager answered, and the folder could not be "
                                        "opened either. The file is in %1.")
                             .arg(FilePath::display(folder)),
                         {},
                         QApplication::activeWindow()});
    });
}
