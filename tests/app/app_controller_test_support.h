#pragma once
// Helpers of the application controller and main menu tests: the shared controller launched as
// under the test host, every window it opened closed again after each test, and a way to run a
// few steps as an installed application would, outside the test host.

#include "app/compare/diff_window_controller.h"
#include "app/document/document_window_controller.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/shell/app_controller.h"
#include "app/support/command_router.h"
#include "app/support/test_host.h"
#include "tests/app/app_test_support.h"

#include <QApplication>
#include <QWidget>

#include <vector>

// Feedback's defaults block outside the test host, so every action of it is recorded or answered
// here while the flag is off.
class OutsideTestHost {
  public:
    OutsideTestHost()
        : fileDialog_(
              Feedback::setFileDialog([](const FileDialogRequest&) { return QStringList(); })),
          openURL_(Feedback::setOpenURL([](const QUrl&) { return true; })) {
        TestHost::setActive(false);
    }
    ~OutsideTestHost() {
        TestHost::setActive(true);
        Feedback::setFileDialog(fileDialog_);
        Feedback::setOpenURL(openURL_);
    }
    OutsideTestHost(const OutsideTestHost&) = delete;
    OutsideTestHost& operator=(const OutsideTestHost&) = delete;

    RecordedAlerts alerts;
    RecordedBeeps beeps;

  private:
    Feedback::FileDialogAction fileDialog_;
    Feedback::OpenURLAction openURL_;
};

class AppControllerTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        app().setTerminatingForTest(false);
        app().applicationDidFinishLaunching();
    }

    void TearDown() override {
        closeEverything();
        app().setTerminatingForTest(false);
        CommandRouter::setApplicationTarget(nullptr);
        CommandRouter::setWindowTargetProvider({});
        LogTextView::setDocumentOpener({});
    }

    static AppController& app() { return AppController::shared(); }

    // Closes a document window the way the user does; the window reports itself closed.
    static void closeWindow(DocumentWindowController* controller) {
        controller->close();
        app().documentClosed(controller);
    }

    // Closing the last titled window outside the test host opens the untitled one, which goes
    // too.
    static void closeEverything() {
        while (!app().controllers().empty()) closeWindow(app().controllers().front());
        const std::vector<DiffWindowController*> diffs = app().diffControllers();
        for (DiffWindowController* controller : diffs) controller->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The paths of the open documents, in opening order.
    static QStringList openPaths() {
        QStringList paths;
        for (const auto& document : app().openDocuments()) paths.append(document->path());
        return paths;
    }

    // A log file `name` in the test's folder.
    QString log(const QString& name, const QByteArray& text = "a INFO one\nb ERROR two\n") const {
        return writeFile(name, text);
    }

    // Makes `window` the active window, as a click on it would.
    static bool activate(QWidget* window) { return makeActive(window); }
};
