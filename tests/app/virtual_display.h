#pragma once
// The tests that need real window-system events (a drop from another program, a signal while a
// modal alert is up, a second launch): a private X server (Xvfb) for the test, Ombrix and helper
// programs started on it with private settings and a private per-user folder, and xdotool and
// xprop to find their windows and to move the pointer. Every process started here is ended by its
// id when the test ends.

#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VirtualDisplay {
  public:
    // Starts the server; ok() tells whether it runs.
    VirtualDisplay() {
        // -noreset: by default the server starts afresh each time its last client leaves (a
        // tool that looked at a window, the first Ombrix), and a program connecting meanwhile
        // is turned away ("could not connect to display").
        server_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server_.waitForStarted(30000)) return;
        QByteArray number;
        QDeadlineTimer deadline(30000);
        while (!number.contains('\n') && !deadline.hasExpired() &&
               server_.state() == QProcess::Running) {
            server_.waitForReadyRead(1000);
            number += server_.readAllStandardOutput();
        }
        if (number.contains('\n')) name_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay() { stop(server_); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name_.isEmpty(); }
    // The display's name, ":" and its number.
    const QString& name() const { return name_; }

    // The environment of a program shown on this display.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // Runs a tool (xdotool, xprop) on this display; its standard output, or none when it failed.
    std::optional<QString> tool(const QString& program, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            if (process.state() != QProcess::NotRunning) stop(process);
            return std::nullopt;
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    bool xdotool(const QStringList& arguments) const {
        return tool(QStringLiteral("xdotool"), arguments).has_value();
    }

    // Gives `window` the keyboard (with no window manager, nothing else does) and presses `keys`
    // ("ctrl+q") there; whether both worked.
    bool pressIn(const QString& window, const QString& keys) const {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               xdotool({QStringLiteral("key"), keys});
    }

    // The visible windows of process `pid`, by id.
    QStringList windowsOf(qint64 pid) const {
        // xdotool walks the window tree and gives up, listing nothing, when a window goes away
        // under it (an X error, BadWindow); a search that finds nothing says no error.
        for (int attempt = 0;; ++attempt) {
            QProcess search;
            search.setProcessEnvironment(environment());
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(pid)});
            if (!search.waitForFinished(30000)) {
                stop(search);
                return {};
            }
            const bool xError = search.readAllStandardError().contains("X Error");
            if (xError && attempt < 20) continue;
            return QString::fromLocal8Bit(search.readAllStandardOutput())
                .split(u'\n', Qt::SkipEmptyParts);
        }
    }

    QString nameOf(const QString& window) const {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window})
            .value_or(QString())
            .trimmed();
    }

    bool isDialog(const QString& window) const {
        return tool(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE")})
            .value_or(QString())
            .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"));
    }

    // Waits until `process` shows a window for which `wanted` holds; its id, or none (also when
    // the process ends first).
    std::optional<QString> waitForWindow(const QProcess& process,
                                         const std::function<bool(const QString&)>& wanted,
                                         int seconds = 60) const {
        const qint64 pid = process.processId();
        QDeadlineTimer deadline(seconds * 1000);
        do {
            for (const QString& window : windowsOf(pid)) {
                if (wanted(window)) return window;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } while (!deadline.hasExpired() && process.state() == QProcess::Running);
        return std::nullopt;
    }

    std::optional<QString> waitForWindowNamed(const QProcess& process, const QString& name,
                                              int seconds = 60) const {
        return waitForWindow(
            process, [&](const QString& window) { return nameOf(window) == name; }, seconds);
    }

    // Ends a process this test started: asked first, then killed.
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
    }

  private:
    QProcess server_;
    QString name_;
};

// Ombrix processes on a virtual display, sharing one home, settings folder and private per-user
// folder, as the launches of one user do.
class OmbrixOnDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(display_.ok()) << "Xvfb could not be started (scripts/install-deps.sh)";
        ASSERT_TRUE(QDir(home_.path()).mkpath(QStringLiteral("runtime")));
        ASSERT_TRUE(QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void TearDown() override {
        for (auto& process : processes_) VirtualDisplay::stop(*process);
    }

    QString path(const QString& name) const { return home_.filePath(name); }

    QString writeFile(const QString& name, const QByteArray& bytes) const {
        QFile out(path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path(name);
    }

    // The settings file Ombrix reads and writes.
    QString settingsFile() const { return path(QStringLiteral("config/Ombrix/Ombrix.conf")); }

    // Starts a program on the display with this test's home, settings and private folder; on
    // `otherDisplay` instead when one is named.
    QProcess& start(const QString& program, const QStringList& arguments,
                    const QString& otherDisplay = {}) {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes_.back();
        QProcessEnvironment environment = display_.environment();
        if (!otherDisplay.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), otherDisplay);
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(30000)) << qPrintable(program);
        return process;
    }

    QProcess& startOmbrix(const QStringList& arguments, const QString& otherDisplay = {}) {
        return start(QStringLiteral(OMBRIX_APP_EXECUTABLE), arguments, otherDisplay);
    }

    // Waits for a process to end by itself; whether it did, with a normal exit.
    static bool endsByItself(QProcess& process, int seconds = 60) {
        return process.waitForFinished(seconds * 1000) &&
               process.exitStatus() == QProcess::NormalExit;
    }

    VirtualDisplay display_;

  private:
    QTemporaryDir home_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};
