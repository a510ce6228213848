#include "app/support/feedback.h"

#include "app/support/access_keys.h"
#include "app/support/file_manager_reveal.h"
#include "app/support/file_path.h"
#include "app/support/plain_text.h"
#include "app/support/test_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

void defaultBeep() {
    if (!TestHost::isActive()) QApplication::beep();
}

bool defaultOpenURL(const QUrl& url) {
    return TestHost::isActive() || QDesktopServices::openUrl(url);
}

// How wide an alert is, in average characters of its font: a message box sizes itself to its
// heading alone, and a longer explanation then wraps every few words.
constexpr int kAlertWidthInCharacters = 60;

// The default alert's message box, not shown yet; `buttons` receives its buttons in the order of
// the request's.
QMessageBox* makeAlertBox(const AlertRequest& request, QList<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox(request.window ? request.window->window() : nullptr);
    box->setText(request.message);
    box->setInformativeText(request.info);
    // An alert names files and quotes what others said of them: none of it is markup.
    PlainText::makePlain(box);
    const QStringList titles =
        request.buttons.isEmpty() ? QStringList{QMessageBox::tr("OK")} : request.buttons;
    AccessKeys keys;
    for (const QString& title : titles) {
        buttons.append(box->addButton(keys.title(title), QMessageBox::AcceptRole));
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // The box takes its layout's minimum width: a spacer across the bottom row sets it, within the
    // screen's width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int wanted = box->fontMetrics().averageCharWidth() * kAlertWidthInCharacters;
        const QScreen* screen = box->screen();
        const int width =
            screen ? std::min(wanted, screen->availableGeometry().width() * 9 / 10) : wanted;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

void defaultAlert(const AlertRequest& request, const Feedback::AlertDone& done) {
    if (TestHost::isActive()) {
        // A test that did not replace the action must not hang on a modal window; the line on
        // standard error shows which alert was skipped.
        std::fprintf(stderr, "alert (not shown under the test host): %s\n",
                     qPrintable(request.message));
        if (done) done(0);
        return;
    }
    QList<QAbstractButton*> buttons;
    QMessageBox* box = makeAlertBox(request, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done] {
        const int index = static_cast<int>(buttons.indexOf(box->clickedButton()));
        if (done) done(index < 0 ? 0 : index);
    });
    if (request.window) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->exec();
    }
}

// Qt's file dialog knows each file by its name decoded as UTF-8 and answers "file not found" for
// a name that is not UTF-8. Such a name is taken when it stands for exactly one file
// (FilePath::fromDecodedName); chooseFiles() then passes on the file's real name.
class FileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

  protected:
    void accept() override {
        const QStringList chosen = selectedFiles();
        const bool existing = fileMode() == ExistingFile || fileMode() == ExistingFiles;
        const auto foundByItsBytes = [](const QString& path) {
            const QString file = FilePath::fromDecodedName(path);
            return file != path && FilePath::exists(file) && !FilePath::isFolder(file);
        };
        const auto found = [&](const QString& path) {
            return QFileInfo::exists(path) || foundByItsBytes(path);
        };
        if (existing && std::any_of(chosen.begin(), chosen.end(), foundByItsBytes) &&
            std::all_of(chosen.begin(), chosen.end(), found)) {
            QDialog::accept();  // past Qt's own check, which cannot find these names
            return;
        }
        QFileDialog::accept();
    }
};

QStringList defaultFileDialog(const FileDialogRequest& request) {
    if (TestHost::isActive()) return {};
    // On the heap and watched, never on the stack: the window it sits on can close while it runs
    // (a file handed over replaces the untitled window) and then deletes it as its child.
    QPointer<QFileDialog> dialog =
        new FileDialog(request.window, request.message, request.directory);
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    switch (request.kind) {
        case FileDialogRequest::Kind::OpenFile:
            dialog->setFileMode(QFileDialog::ExistingFile);
            break;
        case FileDialogRequest::Kind::OpenFiles:
            dialog->setFileMode(QFileDialog::ExistingFiles);
            break;
        case FileDialogRequest::Kind::SaveFile:
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            if (!request.fileName.isEmpty()) dialog->selectFile(request.fileName);
            break;
    }
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog) return {};  // gone with its window: nothing was chosen
    const QStringList chosen = accepted ? dialog->selectedFiles() : QStringList();
    delete dialog.data();
    return chosen;
}

void defaultReveal(const QString& path) {
    if (!TestHost::isActive()) FileManagerReveal::reveal(path);
}

// The actions in force; an empty one means the default.
struct Actions {
    Feedback::BeepAction beep;
    Feedback::OpenURLAction openURL;
    Feedback::AlertAction alert;
    Feedback::FileDialogAction fileDialog;
    Feedback::RevealAction reveal;
};

Actions& actions() {
    static Actions inForce;
    return inForce;
}

// The folder of the file chosen last in any file dialog; empty before the first.
QString& lastFolder() {
    static QString folder;
    return folder;
}

}  // namespace

void Feedback::beep() {
    // A copy, so that an action that replaces itself while it runs stays alive until it returns.
    const BeepAction action = actions().beep;
    action ? action() : defaultBeep();
}

bool Feedback::openURL(const QUrl& url) {
    const OpenURLAction action = actions().openURL;
    return action ? action(url) : defaultOpenURL(url);
}

void Feedback::alert(const AlertRequest& request, const AlertDone& done) {
    const AlertAction action = actions().alert;
    action ? action(request, done) : defaultAlert(request, done);
}

QMessageBox* Feedback::alertBoxForTest(const AlertRequest& request) {
    QList<QAbstractButton*> buttons;
    return makeAlertBox(request, buttons);
}

QStringList Feedback::chooseFiles(const FileDialogRequest& request) {
    FileDialogRequest started = request;
    if (!lastFolder().isEmpty()) started.directory = lastFolder();
    const FileDialogAction action = actions().fileDialog;
    QStringList chosen = action ? action(started) : defaultFileDialog(started);
    // The dialog gives a name that is not UTF-8 as it decoded it; the file has the bytes.
    for (QString& path : chosen) path = FilePath::fromDecodedName(path);
    if (!chosen.isEmpty()) lastFolder() = QFileInfo(chosen.front()).absolutePath();
    return chosen;
}

void Feedback::forgetLastFolderForTest() {
    lastFolder().clear();
}

void Feedback::revealInFileManager(const QString& path) {
    const RevealAction action = actions().reveal;
    action ? action(path) : defaultReveal(path);
}

Feedback::BeepAction Feedback::setBeep(BeepAction action) {
    return std::exchange(actions().beep, std::move(action));
}

Feedback::OpenURLAction Feedback::setOpenURL(OpenURLAction action) {
    return std::exchange(actions().openURL, std::move(action));
}

Feedback::AlertAction Feedback::setAlert(AlertAction action) {
    return std::exchange(actions().alert, std::move(action));
}

Feedback::FileDialogAction Feedback::setFileDialog(FileDialogAction action) {
    return std::exchange(actions().fileDialog, std::move(action));
}

Feedback::RevealAction Feedback::setRevealInFileManager(RevealAction action) {
    return std::exchange(actions().reveal, std::move(action));
}
