// The entry of the Ombrix application: answers --help and --version, and refuses an unknown
// switch, before anything else; hands the command line's files to the Ombrix already running for
// this user on this display when there is one, and ends; otherwise makes the application object,
// listens for later launches, makes SIGTERM, SIGINT and SIGHUP quit the way the Quit command does
// (the session of the open windows is written first), and runs the application.

#include "app/shell/app_controller.h"
#include "app/shell/command_line.h"
#include "app/shell/instance_channel.h"
#include "app/support/private_folder.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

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

// Prints what --help and --version ask for, or names a refused switch; the exit status then, none
// when the application is to run.
std::optional<int> answerWithoutGui(const CommandLine& command) {
    switch (command.request()) {
        case CommandLine::Request::Run:
            return std::nullopt;
        case CommandLine::Request::Help:
            std::fputs(qPrintable(CommandLine::usage()), stdout);
            return 0;
        case CommandLine::Request::Version:
            std::fputs("Ombrix " OMBRIX_VERSION "\n", stdout);
            return 0;
        case CommandLine::Request::Refuse:
            std::fprintf(stderr, "Ombrix: unknown option '%s'\nTry 'Ombrix --help' for more.\n",
                         qPrintable(command.refusedSwitch()));
            return CommandLine::kRefusedStatus;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application object, so that answering the command line and handing files over
    // cost no GUI: neither needs a display.
    const QStringList arguments = CommandLine::arguments(argc, argv);
    const CommandLine command = CommandLine::read(arguments);
    if (const std::optional<int> status = answerWithoutGui(command)) return *status;
    InstanceChannel::Claim claim;
    if (InstanceChannel::takesPart(arguments)) {
        claim = InstanceChannel::claim(PrivateFolder::path(), InstanceChannel::currentDisplay(),
                                       command.paths());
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
    return runOmbrix(command.paths());
}
