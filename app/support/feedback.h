#pragma once
// Feedback: the replaceable actions through which the whole application beeps, opens URLs, shows
// alerts, asks for files and reveals files in the file manager. Callers go through these and never
// call the platform directly, so that a test can replace any of them and nothing ever blocks it.
// The defaults do the platform's thing; under the test host (TestHost) they block on nothing: no
// beep, no URL opened (it counts as opened), an alert answers its first button at once, a file
// dialog answers "cancelled". GUI thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QMessageBox;
class QUrl;

struct AlertRequest {
    QString message{};
    QString info{};         // the informative text; empty for none
    QStringList buttons{};  // in order, the first is the default; empty means one "OK" button
    // With a window, the alert is window-modal on it and alert() returns at once; without one the
    // alert is application-modal and alert() returns after it was answered.
    QPointer<QWidget> window{};
};

struct FileDialogRequest {
    enum class Kind { OpenFile, OpenFiles, SaveFile };
    Kind kind = Kind::OpenFile;
    QString message{};  // shown as the dialog's title
    // Where the dialog starts until one of the application's file dialogs was used (the folder of
    // the log it is about); then it starts in the folder of the file chosen last. Empty for the
    // platform's choice.
    QString directory{};
    QString fileName{};  // the suggested name when saving
    // The window the dialog sits on; null for none. The dialog goes when this window goes, and
    // then counts as cancelled.
    QPointer<QWidget> window{};
};

class Feedback {
  public:
    // Receives the index in AlertRequest::buttons of the chosen button (0 for the lone "OK").
    using AlertDone = std::function<void(int button)>;

    using BeepAction = std::function<void()>;
    // Result: whether a program took the URL (false: the desktop has no handler for it).
    using OpenURLAction = std::function<bool(const QUrl&)>;
    using AlertAction = std::function<void(const AlertRequest&, const AlertDone&)>;
    // Result: the chosen paths (one at most unless the kind is OpenFiles); empty when cancelled.
    // Symbolic links are passed on as chosen.
    using FileDialogAction = std::function<QStringList(const FileDialogRequest&)>;
    using RevealAction = std::function<void(const QString& path)>;

    // Each call runs the action in force at that moment.
    static void beep();
    static bool openURL(const QUrl& url);
    static void alert(const AlertRequest& request, const AlertDone& done = {});
    // The action is given the request with the folder to start in (see FileDialogRequest).
    static QStringList chooseFiles(const FileDialogRequest& request);
    // The message box of the default alert action, not shown yet; the caller owns it.
    static QMessageBox* alertBoxForTest(const AlertRequest& request);
    // Forgets the folder of the file chosen last, as at launch.
    static void forgetLastFolderForTest();
    // Shows the file at `path` selected in the file manager (the freedesktop FileManager1 call),
    // else opens its folder, else says so in an alert (FileManagerReveal). Returns at once.
    static void revealInFileManager(const QString& path);

    // Each setter installs an action and returns the one it replaced; an empty action restores
    // the default.
    static BeepAction setBeep(BeepAction action);
    static OpenURLAction setOpenURL(OpenURLAction action);
    static AlertAction setAlert(AlertAction action);
    static FileDialogAction setFileDialog(FileDialogAction action);
    static RevealAction setRevealInFileManager(RevealAction action);
};
