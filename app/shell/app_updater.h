#pragma once
// AppUpdater: answers "Check for Updates…". Linux has no software-update framework for the
// application to start, so no updater ever runs and the command explains that in an
// application-modal alert (through Feedback::alert). GUI thread only.

#include <QString>

class AppUpdater {
  public:
    static AppUpdater& shared();

    // Starts the updater when the installation can update itself; on Linux it never can, so this
    // does nothing. Called once at launch, except under the test host.
    void start();

    // The menu command: starts the updater if it can, else shows the explanation alert.
    void checkForUpdates();

    static const QString kAlertMessage;
    static const QString kAlertInfo;

  private:
    AppUpdater() = default;
};
