/*
 * Answers the update command with one fixed alert: start() has an empty body, so checkForUpdates()
 * goes straight on to the message, and no state is kept between calls.
 */
#include "app/shell/app_updater.h"

#include "app/support/feedback.h"

const QString AppUpdater::kAlertMessage = QStringLiteral("Updates need the installed app");
const QString AppUpdater::kAlertInfo = QStringLiteral(
    "This copy of Ombrix has no built-in updater on Linux, so the updater is disabled. Install a "
    "newer build of Ombrix to update.");

AppUpdater& AppUpdater::shared() {
    static AppUpdater updater;
    return updater;
}

void AppUpdater::start() {}

void AppUpdater::checkForUpdates() {
    start();
    Feedback::alert(AlertRequest{kAlertMessage, kAlertInfo, {}, nullptr});
}
