// The entry of the Ombrix application: hands the command line's files to the Ombrix already
// running for this user when there is one, and ends; otherwise makes the application object,
// listens for later launches, makes SIGTERM, SIGINT and SIGHUP quit the way the Quit command does
// (the session of the open windows is written first), and runs the application.

#include "app/shell/app_controller.h"
#include "app/shell/instance_channel.h"
#include "app/support/private_folder.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

// The write end of the pipe on which the signal handler reports a signal to the event loop; a
// handler may do nothing but async-signal-safe calls.
int signalWriteEnd = -1;

void reportSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

void quitOnTerminationSignals(QApplication& app) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
    signalWriteEnd = ends[0];
    const int readEnd = ends[1];
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [readEnd] {
        char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        AppController::shared().terminate();
    });
    struct sigaction action {};
    action.sa_handler = reportSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The command line as QCoreApplication::arguments() will give it, before there is an application.
QStringList commandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application object, so that a launch that hands its files over costs no GUI.
    InstanceChannel::Claim claim;
    const QStringList arguments = commandLine(argc, argv);
    if (InstanceChannel::takesPart(arguments)) {
        claim = InstanceChannel::claim(PrivateFolder::path(), launchPaths(arguments));
        if (claim.outcome == InstanceChannel::Claim::Outcome::HandedOver) return 0;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Ombrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIX_VERSION));
    app.setProperty(AppController::kBuildVersionProperty, QStringLiteral(OMBRIX_BUILD_VERSION));
    quitOnTerminationSignals(app);
    if (claim.outcome == InstanceChannel::Claim::Outcome::Listening) {
        auto* channel = new InstanceChannel(
            claim.listeningSocket,
            [](const QStringList& paths) { AppController::shared().laterLaunch(paths); }, &app);
        // A launch that comes while this one ends would wait in vain: it is refused at once and
        // runs on its own.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, channel, &InstanceChannel::close);
    }
    return runOmbrix(QCoreApplication::arguments());
}
