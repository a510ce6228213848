// The GUI tests' process: offscreen Qt, the test-host flag set before any application object, the
// locale pinned, and the settings in a private temporary file instead of the user's.

#include "app/support/preferences.h"
#include "app/support/test_host.h"

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    // Also when run by hand or listed by CTest's discovery, which sets no environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestHost::setActive(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());

    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder for the settings\n");
        return 1;
    }
    Preferences::useFileForTest(settingsDir.filePath(QStringLiteral("settings.ini")));
    return RUN_ALL_TESTS();
}
