/*
 * Sends beeps, links, alerts and file choices through four replaceable actions, each kept in a
 * process-wide slot. An empty slot selects the default, which uses Qt's own dialogs and desktop
 * services, or shows nothing while the test host is active. Each setter returns the action it
 * displaced, so a caller can put it back later.
 */
#include "app/feedback.h"

#include "app/test_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <cstdio>

namespace {

void defaultBeep() {
    if (!TestHost::isActive()) QApplication::beep();
}

void defaultOpenURL(const QUrl& url) {
    if (!TestHost::isActive()) QDesktopServices::openUrl(url);
}

// `done` receives the position of the chosen button in `request.buttons`. It may run before this
// function returns or long after, depending on the branch taken.
void defaultAlert(const AlertRequest& request, const Feedback::AlertDone& done) {
    if (TestHost::isActive()) {
        // A test that did not replace the action must not hang on a modal window; the line on
        // standard error shows which alert was skipped.
        std::fprintf(stderr, "alert (not shown under the test host): %s\n",
                     qPrintable(request.message));
        if (done) done(0);
        return;
    }
    // The box belongs to the top-level window, if there is one, and deletes itself on closing.
    auto* box = new QMessageBox(request.window ? request.window->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(request.message);
    box->setInformativeText(request.info);
    // An empty request still gets one button, which keeps buttons.first() below valid and makes
    // its index 0.
    const QStringList titles =
        request.buttons.isEmpty() ? QStringList{QMessageBox::tr("OK")} : request.buttons;
    // Kept in the order of the titles, because the platform may lay the buttons out differently on
    // screen.
    QList<QAbstractButton*> buttons;
    for (const QString& title : titles) {
        buttons.append(box->addButton(title, QMessageBox::AcceptRole));
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // `done` is captured by copy, since the box can outlive this call.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done] {
        // Clicking the third of three titles gives 2. A box that finishes without a clicked button
        // gives -1, which is reported as 0.
        const int index = static_cast<int>(buttons.indexOf(box->clickedButton()));
        if (done) done(index < 0 ? 0 : index);
    });
    // With a window, open() returns at once and `done` runs later. Without one, exec() blocks
    // until the answer, and the box must not be used afterwards.
    if (request.window) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->exec();
    }
}

QStringList defaultFileDialog(const FileDialogRequest& request) {
    // Same result as a cancelled dialog, so callers need only one check for an empty list.
    if (TestHost::isActive()) return {};
    QFileDialog dialog(request.window, request.message, request.directory);
    // Paths come back as the user picked them, not as the targets of symbolic links.
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    switch (request.kind) {
        case FileDialogRequest::Kind::OpenFile:
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case FileDialogRequest::Kind::OpenFiles:
            dialog.setFileMode(QFileDialog::ExistingFiles);
            break;
        case FileDialogRequest::Kind::SaveFile:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // Lets the user name a file that does not exist yet.
            dialog.setFileMode(QFileDialog::AnyFile);
            if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
            break;
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// The actions in force; empty means the default.
Feedback::BeepAction& beepAction() {
    // Made on first use, so a setter called during static initialisation still finds a constructed
    // slot.
    static Feedback::BeepAction action;
    return action;
}
Feedback::OpenURLAction& openURLAction() {
    static Feedback::OpenURLAction action;
    return action;
}
Feedback::AlertAction& alertAction() {
    static Feedback::AlertAction action;
    return action;
}
Feedback::FileDialogAction& fileDialogAction() {
    static Feedback::FileDialogAction action;
    return action;
}

// Swaps in `replacement` and hands back what was there. An empty previous action means the default
// was in force, and setting it again restores that default.
template <typename Action>
Action replace(Action& slot, Action replacement) {
    Action previous = std::move(slot);
    slot = std::move(replacement);
    return previous;
}

}  // namespace

void Feedback::beep() {
    // A copy, so that an action that replaces itself while it runs stays alive until it returns.
    const BeepAction action = beepAction();
    // An empty std::function counts as false; calling it would throw, hence the test.
    action ? action() : defaultBeep();
}

void Feedback::openURL(const QUrl& url) {
    const OpenURLAction action = openURLAction();
    action ? action(url) : defaultOpenURL(url);
}

void Feedback::alert(const AlertRequest& request, const AlertDone& done) {
    // Copied for the same reason as in beep().
    const AlertAction action = alertAction();
    action ? action(request, done) : defaultAlert(request, done);
}

QStringList Feedback::chooseFiles(const FileDialogRequest& request) {
    const FileDialogAction action = fileDialogAction();
    return action ? action(request) : defaultFileDialog(request);
}

Feedback::BeepAction Feedback::setBeep(BeepAction action) {
    return replace(beepAction(), std::move(action));
}

Feedback::OpenURLAction Feedback::setOpenURL(OpenURLAction action) {
    return replace(openURLAction(), std::move(action));
}

Feedback::AlertAction Feedback::setAlert(AlertAction action) {
    return replace(alertAction(), std::move(action));
}

Feedback::FileDialogAction Feedback::setFileDialog(FileDialogAction action) {
    return replace(fileDialogAction(), std::move(action));
}
