// Ombrix as its users start and drive it, on a virtual X server: a later launch hands its files to
// the running application under every name of its display, a quit signal ends the application
// whatever dialog or alert is up, an alert about a file handed over is never lost with the window
// it would have sat on, a file refused at launch brings back no old session beside the file that
// opened, the menus' shortcuts work while a text field has the focus, the menus open and their
// items are chosen by their access keys, the Window menu brings a window forward, and a file
// dropped from another program on the empty window opens.

#include "app/support/file_path.h"
#include "engine/fake_kubectl.h"
#include "tests/app/virtual_display.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

#ifdef OMBRIX_APP_EXECUTABLE

namespace {

const QByteArray kLog = "2024-01-01 INFO started\n2024-01-01 ERROR failed\n";

class WindowSystem : public OmbrixOnDisplay {
  protected:
    // Waits for the visible window named `name` of process `pid`.
    ::testing::AssertionResult showsWindow(const QProcess& process, const QString& name) {
        if (display_.waitForWindowNamed(process, name)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no window " << qPrintable(name) << " of Ombrix";
    }

    // Presses `keys` in `window` of `process`, then waits for its window named `name`; its id.
    std::optional<QString> pressFor(const QProcess& process, const QString& window,
                                    const QString& keys, const QString& name) {
        if (!display_.pressIn(window, keys)) return std::nullopt;
        return display_.waitForWindowNamed(process, name);
    }

    // Waits for a dialog (an alert) of process `pid`; its window id.
    std::optional<QString> alertOf(const QProcess& process) {
        return display_.waitForWindow(
            process, [this](const QString& window) { return display_.isDialog(window); });
    }
};

}  // namespace

TEST_F(WindowSystem, ALaterLaunchHandsItsFilesToTheRunningApplicationAndEnds) {
    const QString first = writeFile(QStringLiteral("first.log"), kLog);
    const QString second = writeFile(QStringLiteral("second.log"), kLog);
    QProcess& running = startOmbrix({first});
    ASSERT_TRUE(showsWindow(running, QStringLiteral("first.log")));

    QProcess& later = startOmbrix({second});
    ASSERT_TRUE(endsByItself(later));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(showsWindow(running, QStringLiteral("second.log")));
    EXPECT_EQ(running.state(), QProcess::Running);
}

// The later launch's file takes the untitled window's place while a file dialog runs on that
// window: the dialog goes with the window, and the application goes on with the file open.
TEST_F(WindowSystem, AFileHandedOverWhileAFileDialogRunsOnTheUntitledWindowOpens) {
    QProcess& running = startOmbrix({});
    const struct {
        const char* name;
        const char* keys;
        const char* dialog;
    } cases[] = {
        {"open", "ctrl+o", "Choose one or more log files"},
        {"compare", "ctrl+shift+d", "Choose LEFT file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> untitled =
            display_.waitForWindowNamed(running, QStringLiteral("Untitled"));
        ASSERT_TRUE(untitled);
        ASSERT_TRUE(display_.pressIn(*untitled, QString::fromLatin1(c.keys)));
        const std::optional<QString> dialog =
            display_.waitForWindowNamed(running, QString::fromLatin1(c.dialog));
        ASSERT_TRUE(dialog);

        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".log");
        QProcess& later = startOmbrix({writeFile(name, kLog)});
        ASSERT_TRUE(endsByItself(later));
        const std::optional<QString> window = display_.waitForWindowNamed(running, name);
        ASSERT_TRUE(window) << "no window " << qPrintable(name);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !display_.windowsOf(running.processId()).contains(*dialog); }, 60));
        // An ended Ombrix shows no window either.
        ASSERT_TRUE(display_.windowsOf(running.processId()).contains(*window)) << "Ombrix ended";
        // Closing the file's window brings the untitled window back for the next case.
        ASSERT_TRUE(display_.pressIn(*window, QStringLiteral("ctrl+w")));
    }
}

// A launch for another display (a second session of the same user) never hands its files to the
// Ombrix of this one: it runs on its own, and here, with no server at that display, fails to
// start as any Qt program would.
TEST_F(WindowSystem, ALaunchForAnotherDisplayKeepsItsFilesToItself) {
    QProcess& running = startOmbrix({writeFile(QStringLiteral("first.log"), kLog)});
    ASSERT_TRUE(showsWindow(running, QStringLiteral("first.log")));

    int unused = 4000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(unused))) {
        ++unused;
    }
    QProcess& elsewhere = startOmbrix({writeFile(QStringLiteral("elsewhere.log"), kLog)},
                                      QStringLiteral(":%1").arg(unused));
    ASSERT_TRUE(elsewhere.waitForFinished(60000));
    EXPECT_FALSE(elsewhere.exitStatus() == QProcess::NormalExit && elsewhere.exitCode() == 0)
        << "the launch handed its file over";

    // A launch for this display hands its file over after the one above would have.
    QProcess& later = startOmbrix({writeFile(QStringLiteral("later.log"), kLog)});
    ASSERT_TRUE(endsByItself(later));
    ASSERT_TRUE(showsWindow(running, QStringLiteral("later.log")));
    for (const QString& window : display_.windowsOf(running.processId())) {
        EXPECT_NE(display_.nameOf(window), QStringLiteral("elsewhere.log"));
    }
}

// The names are given as a shell gives them: bytes that are not UTF-8.
TEST_F(WindowSystem, FilesWhoseNamesAreNotUtf8OpenFromTheCommandLineAndALaterLaunch) {
    for (const char* name : {"first-\xff.log", "later-\xfe.log"}) {
        ASSERT_TRUE(writeFileNamedByBytes(FilePath::toBytes(path({})) + '/' + name, kLog));
    }
    const auto launchWith = [this](const char* printfName) {
        return std::ref(start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec \"$0\" \"$HOME/$(printf '%1')\"").arg(QLatin1String(printfName)),
             QStringLiteral(OMBRIX_APP_EXECUTABLE)}));
    };
    QProcess& running = launchWith("first-\\377.log");
    ASSERT_TRUE(showsWindow(running, QStringLiteral("first-\\xff.log")));
    QProcess& later = launchWith("later-\\376.log");
    ASSERT_TRUE(endsByItself(later));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(showsWindow(running, QStringLiteral("later-\\xfe.log")));
}

TEST_F(WindowSystem, OfTwoLaunchesAtOnceOneShowsBothFiles) {
    const QString a = writeFile(QStringLiteral("a.log"), kLog);
    const QString b = writeFile(QStringLiteral("b.log"), kLog);
    QProcess& one = startOmbrix({a});
    QProcess& other = startOmbrix({b});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return one.state() == QProcess::NotRunning || other.state() == QProcess::NotRunning;
        },
        60));
    QProcess& ended = one.state() == QProcess::NotRunning ? one : other;
    QProcess& running = &ended == &one ? other : one;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0);
    EXPECT_TRUE(showsWindow(running, QStringLiteral("a.log")));
    EXPECT_TRUE(showsWindow(running, QStringLiteral("b.log")));
}

// ":N", ":N.0" and "unix:N" all reach the one X server: a launch under any of these names hands
// its files to the Ombrix that runs there, rather than run a second one beside it.
TEST_F(WindowSystem, ALaunchUnderAnotherNameOfTheDisplayHandsItsFilesOver) {
    QProcess& running = startOmbrix({writeFile(QStringLiteral("first.log"), kLog)});
    ASSERT_TRUE(showsWindow(running, QStringLiteral("first.log")));
    const QString number = display_.name().mid(1);
    const struct {
        const char* name;
        QString display;
        QString file;
    } cases[] = {
        {"a screen", QStringLiteral(":%1.0").arg(number), QStringLiteral("screen.log")},
        {"the local socket", QStringLiteral("unix:%1").arg(number), QStringLiteral("socket.log")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess& later = startOmbrix({writeFile(c.file, kLog)}, c.display);
        // One that runs on its own shows its file in a window of its own.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return later.state() == QProcess::NotRunning ||
                       !display_.windowsOf(later.processId()).isEmpty();
            },
            60));
        ASSERT_EQ(later.state(), QProcess::NotRunning) << "a second Ombrix runs";
        EXPECT_EQ(later.exitCode(), 0);
        EXPECT_TRUE(showsWindow(running, c.file));
    }
}

// SIGTERM quits as Quit does whatever is up, each dialog ended first: the alert with two accept
// buttons and no escape button, an error alert on a window, a sheet, the open dialog. The session
// of the open window is kept for the next launch.
TEST_F(WindowSystem, AQuitSignalEndsTheApplicationWhateverDialogIsUp) {
    using BringUp = std::function<std::optional<QString>(QProcess&, const QString& window)>;
    const auto named = [this](const char* keys, const char* dialog) -> BringUp {
        return [this, keys, dialog](QProcess& ombrix, const QString& window) {
            return pressFor(ombrix, window, QString::fromLatin1(keys), QString::fromLatin1(dialog));
        };
    };
    const struct {
        const char* name;
        BringUp bringUp;
    } cases[] = {
        {"export-finished",
         [this](QProcess& ombrix, const QString& window) -> std::optional<QString> {
             const std::optional<QString> save = pressFor(ombrix, window, QStringLiteral("ctrl+e"),
                                                          QStringLiteral("Export Filtered View"));
             if (!save || !display_.pressIn(*save, QStringLiteral("Return"))) return std::nullopt;
             return display_.waitForWindow(ombrix, [&](const QString& shown) {
                 return shown != *save && display_.isDialog(shown);
             });
         }},
        {"error-alert",
         [this](QProcess& ombrix, const QString&) -> std::optional<QString> {
             QProcess& later = startOmbrix(
                 {writeFile(QStringLiteral("t.gz"), QByteArray::fromHex("1f8b0800000000000003"))});
             if (!endsByItself(later)) return std::nullopt;
             return alertOf(ombrix);
         }},
        {"go-to-line", named("ctrl+l", "Go to Line")},
        {"open-dialog", named("ctrl+o", "Choose one or more log files")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".log");
        const QString log = writeFile(name, kLog);
        QProcess& ombrix = startOmbrix({log});
        const std::optional<QString> window = display_.waitForWindowNamed(ombrix, name);
        ASSERT_TRUE(window);
        ASSERT_TRUE(c.bringUp(ombrix, *window)) << "the dialog did not come up";

        ::kill(pid_t(ombrix.processId()), SIGTERM);
        ASSERT_TRUE(endsByItself(ombrix)) << "Ombrix still runs after SIGTERM";
        EXPECT_EQ(ombrix.exitCode(), 0);
        QSettings settings(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("ombrix.lastSessionPaths")).toStringList(),
                  QStringList{log});
    }
}

// Files handed over while the open dialog runs on the untitled window: the first takes that
// window's place, and the dialog goes with it; the alert about the other stays to be read.
TEST_F(WindowSystem, AnAlertAboutAFileHandedOverWhileTheOpenDialogRunsOnTheUntitledWindowShows) {
    QProcess& running = startOmbrix({});
    const struct {
        const char* name;
        QString refused;
    } cases[] = {
        {"compressed",
         writeFile(QStringLiteral("comp.log.gz"), QByteArray::fromHex("1f8b0800000000000003"))},
        {"missing", path(QStringLiteral("missing.log"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> untitled =
            display_.waitForWindowNamed(running, QStringLiteral("Untitled"));
        ASSERT_TRUE(untitled);
        const std::optional<QString> dialog =
            pressFor(running, *untitled, QStringLiteral("ctrl+o"),
                     QStringLiteral("Choose one or more log files"));
        ASSERT_TRUE(dialog);

        const QString name = QString::fromLatin1(c.name) + QStringLiteral("-small.log");
        QProcess& later = startOmbrix({writeFile(name, kLog), c.refused});
        ASSERT_TRUE(endsByItself(later));
        const std::optional<QString> window = display_.waitForWindowNamed(running, name);
        ASSERT_TRUE(window) << "no window " << qPrintable(name);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !display_.windowsOf(running.processId()).contains(*dialog); }, 60));
        const std::optional<QString> alert = alertOf(running);
        ASSERT_TRUE(alert) << "the alert was lost";

        // Answered, it goes; closing the file's window brings the untitled one back.
        ASSERT_TRUE(display_.pressIn(*alert, QStringLiteral("Return")));
        ASSERT_TRUE(processEventsUntil(
            [&] { return !display_.windowsOf(running.processId()).contains(*alert); }, 60));
        ASSERT_TRUE(display_.pressIn(*window, QStringLiteral("ctrl+w")));
    }
}

TEST_F(WindowSystem, AQuitSignalWhileALaunchAlertIsUpEndsTheApplication) {
    const QString compressed =
        writeFile(QStringLiteral("t.gz"), QByteArray::fromHex("1f8b0800000000000003"));
    QProcess& ombrix = startOmbrix({compressed});
    ASSERT_TRUE(alertOf(ombrix)) << "the compressed-file alert";
    ::kill(pid_t(ombrix.processId()), SIGTERM);
    EXPECT_TRUE(endsByItself(ombrix)) << "Ombrix still runs after SIGTERM";
}

TEST_F(WindowSystem, AFileRefusedAtLaunchBringsBackNoSessionBesideTheFileThatOpened) {
    const QString session = writeFile(QStringLiteral("session.log"), kLog);
    const QString good = writeFile(QStringLiteral("good.log"), kLog);
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ombrix.lastSessionPaths"), QStringList{session});
    }
    QProcess& ombrix = startOmbrix({path(QStringLiteral("missing.log")), good});
    const std::optional<QString> alert = alertOf(ombrix);
    ASSERT_TRUE(alert) << "the alert about missing.log";
    ASSERT_TRUE(
        display_.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *alert}));
    ASSERT_TRUE(display_.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(showsWindow(ombrix, QStringLiteral("good.log")));

    ::kill(pid_t(ombrix.processId()), SIGTERM);
    ASSERT_TRUE(endsByItself(ombrix));
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("ombrix.lastSessionPaths")).toStringList().join(u' '),
              good)
        << "the open windows when Ombrix quit";
}

TEST_F(WindowSystem, MenuShortcutsWinOverTheKeysOfTheFindAndFilterFields) {
    QProcess& ombrix = startOmbrix({writeFile(QStringLiteral("a.log"), kLog)});
    const std::optional<QString> window =
        display_.waitForWindowNamed(ombrix, QStringLiteral("a.log"));
    ASSERT_TRUE(window);
    // Ctrl+E also moves to the end of the line in a text field on this platform.
    for (const char* field : {"ctrl+shift+f", "ctrl+f"}) {
        SCOPED_TRACE(field);
        // With no window manager, nothing gives the window the keyboard back after a dialog.
        ASSERT_TRUE(
            display_.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window}));
        ASSERT_TRUE(display_.xdotool({QStringLiteral("key"), QString::fromLatin1(field)}));
        ASSERT_TRUE(display_.xdotool({QStringLiteral("type"), QStringLiteral("ERROR")}));
        ASSERT_TRUE(display_.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+e")}));
        const std::optional<QString> dialog =
            display_.waitForWindowNamed(ombrix, QStringLiteral("Export Filtered View"));
        ASSERT_TRUE(dialog) << "Export Filtered View was not asked for";
        // The dialog is mapped before it takes the keyboard: a key pressed in between would go to
        // the window below it.
        ASSERT_TRUE(display_.pressIn(*dialog, QStringLiteral("Escape")));
        ASSERT_TRUE(processEventsUntil(
            [&] { return !display_.windowsOf(ombrix.processId()).contains(*dialog); }, 60));
    }
}

// The pod-log sheet is a window of its own, without the menu bar.
TEST_F(WindowSystem, QuitWorksFromThePodLogSheet) {
    ombrix::test::FakeKubectl kubectl;
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
  get) echo 'default' ;;
esac)");
    QProcess& ombrix = startOmbrix({writeFile(QStringLiteral("a.log"), kLog)});
    const std::optional<QString> window =
        display_.waitForWindowNamed(ombrix, QStringLiteral("a.log"));
    ASSERT_TRUE(window);
    const std::optional<QString> sheet =
        pressFor(ombrix, *window, QStringLiteral("ctrl+shift+k"), QStringLiteral("Open Pod Logs"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(display_.pressIn(*sheet, QStringLiteral("ctrl+q")));
    ASSERT_TRUE(endsByItself(ombrix)) << "Ombrix still runs after Ctrl+Q";
    EXPECT_EQ(ombrix.exitCode(), 0);
}

// Alt and a menu's key open that menu, F10 the first; a key pressed then chooses the menu's item
// that carries it.
TEST_F(WindowSystem, AccessKeysOpenTheMenusAndChooseTheirItems) {
    QProcess& ombrix = startOmbrix({writeFile(QStringLiteral("a.log"), kLog)});
    const std::optional<QString> window =
        display_.waitForWindowNamed(ombrix, QStringLiteral("a.log"));
    ASSERT_TRUE(window);
    const struct {
        const char* name;
        const char* menuKeys;
        const char* itemKey;
        const char* opens;
    } cases[] = {
        {"Alt+F opens File, whose O is Open", "alt+f", "o", "Choose one or more log files"},
        {"F10 opens the application's menu, whose S is Settings", "F10", "s", "Ombrix Settings"},
        {"Alt+N opens Navigate, whose G is Go to Line", "alt+n", "g", "Go to Line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = display_.windowsOf(ombrix.processId());
        ASSERT_TRUE(display_.pressIn(*window, QString::fromLatin1(c.menuKeys)));
        // The menu is a window of its own; it takes the keys once it is shown.
        ASSERT_TRUE(display_.waitForWindow(
            ombrix, [&](const QString& shown) { return !before.contains(shown); }, 20))
            << "no menu opened";
        ASSERT_TRUE(display_.xdotool({QStringLiteral("key"), QString::fromLatin1(c.itemKey)}));
        const std::optional<QString> opened =
            display_.waitForWindowNamed(ombrix, QString::fromLatin1(c.opens));
        ASSERT_TRUE(opened) << "the item was not chosen";
        ASSERT_TRUE(display_.pressIn(*opened, QStringLiteral("Escape")));
        ASSERT_TRUE(processEventsUntil(
            [&] { return !display_.windowsOf(ombrix.processId()).contains(*opened); }, 60));
    }
}

// Chosen from the keyboard, a window's item in the Window menu raises that window and gives it the
// keyboard.
TEST_F(WindowSystem, TheWindowMenuBringsTheChosenWindowForward) {
    QProcess& ombrix = startOmbrix(
        {writeFile(QStringLiteral("a.log"), kLog), writeFile(QStringLiteral("b.log"), kLog)});
    const std::optional<QString> first =
        display_.waitForWindowNamed(ombrix, QStringLiteral("a.log"));
    const std::optional<QString> second =
        display_.waitForWindowNamed(ombrix, QStringLiteral("b.log"));
    ASSERT_TRUE(first && second);
    // The window names in stacking order, the top one first.
    const auto stacking = [this] {
        QStringList names;
        const QString tree = display_
                                 .tool(QStringLiteral("xwininfo"),
                                       {QStringLiteral("-root"), QStringLiteral("-children")})
                                 .value_or(QString());
        for (const QString& line : tree.split(u'\n')) {
            const qsizetype open = line.indexOf(u'"');
            const qsizetype close = line.indexOf(u'"', open + 1);
            if (open >= 0 && close > open) names << line.mid(open + 1, close - open - 1);
        }
        return names;
    };
    const QStringList before = display_.windowsOf(ombrix.processId());
    ASSERT_TRUE(display_.pressIn(*second, QStringLiteral("alt+w")));
    ASSERT_TRUE(display_.waitForWindow(
        ombrix, [&](const QString& shown) { return !before.contains(shown); }, 20))
        << "no menu opened";
    // a.log's item takes the first letter its name has free: "a".
    ASSERT_TRUE(display_.xdotool({QStringLiteral("key"), QStringLiteral("a")}));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return display_
                       .tool(QStringLiteral("xdotool"),
                             {QStringLiteral("getwindowfocus"), QStringLiteral("-f")})
                       .value_or(QString())
                       .trimmed() == *first;
        },
        20))
        << "a.log did not take the keyboard";
    const QStringList order = stacking();
    ASSERT_TRUE(order.contains(QStringLiteral("a.log")));
    EXPECT_LT(order.indexOf(QStringLiteral("a.log")), order.indexOf(QStringLiteral("b.log")))
        << "a.log is not above b.log: " << qPrintable(order.join(u','));
}

TEST_F(WindowSystem, AFileDroppedOnTheEmptyWindowOpensInItsPlace) {
    const QString dropped = writeFile(QStringLiteral("dropped.log"), kLog);
    QProcess& ombrix = startOmbrix({});
    const std::optional<QString> untitled =
        display_.waitForWindowNamed(ombrix, QStringLiteral("Untitled"));
    ASSERT_TRUE(untitled);
    const std::optional<QString> geometry =
        display_.tool(QStringLiteral("xdotool"),
                      {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), *untitled});
    ASSERT_TRUE(geometry);
    std::map<QString, int> field;
    for (const QString& line : geometry->split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList pair = line.split(u'=');
        if (pair.size() == 2) field[pair[0]] = pair[1].toInt();
    }
    const QString centreX = QString::number(field["X"] + field["WIDTH"] / 2);
    const QString centreY = QString::number(field["Y"] + field["HEIGHT"] / 2);

    QProcess& source = start(QStringLiteral(OMBRIX_DRAG_SOURCE), {dropped});
    ASSERT_TRUE(display_.waitForWindowNamed(source, QStringLiteral("drag source")));
    QByteArray output;
    const auto heard = [&](const QByteArray& line) {
        output += source.readAllStandardOutput();
        return output.contains(line + '\n');
    };
    const auto said = [&](const QByteArray& line) {
        return processEventsUntil([&] { return heard(line); }, 60);
    };
    const QString mousemove = QStringLiteral("mousemove");
    const QString sync = QStringLiteral("--sync");
    ASSERT_TRUE(display_.xdotool({mousemove, sync, QStringLiteral("30"), QStringLiteral("30")}));
    ASSERT_TRUE(display_.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    ASSERT_TRUE(said("pressed"));
    // Moves over the window until it takes the drag, then drops there.
    ASSERT_TRUE(processEventsUntil(
        [&, step = 0]() mutable {
            display_.xdotool({mousemove, sync, centreX, QString::number(centreY.toInt() + step)});
            step = (step + 3) % 30;
            return heard("accepted");
        },
        60));
    ASSERT_TRUE(display_.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(said("ended copy"));

    EXPECT_TRUE(showsWindow(ombrix, QStringLiteral("dropped.log")));
    EXPECT_EQ(ombrix.state(), QProcess::Running) << "Ombrix ended on the drop";
}

#endif
