// The command line: the files it names, the screenshot mode's switches, --help, --version and
// the refusal of any other switch; and the real executable answering them with no display.

#include "app/shell/command_line.h"

#include "app/support/file_path.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using Request = CommandLine::Request;

// Each row is an argument list as main would receive it, with the program's name first; that name
// must not turn up among the paths. In the row with two screenshot switches, "main" and
// "/tmp/x.png" are taken as values, so of the five words after the name only "/a.log" is a file.
TEST(CommandLine, ReadsTheFilesAndWhatTheLaunchAsksFor) {
    // Relative names are expected back as absolute paths, so the expected values are built from
    // the folder the test runs in.
    const QString cwd = QDir::currentPath();
    const struct {
        const char* name;
        QStringList arguments;
        Request request;
        QStringList paths;
    } cases[] = {
        {"no arguments", {"Ombrix"}, Request::Run, {}},
        {"absolute and relative",
         {"Ombrix", "/var/log/a.log", "b.log"},
         Request::Run,
         {"/var/log/a.log", cwd + "/b.log"}},
        {"a name that is not UTF-8",
         {"Ombrix", FilePath::fromBytes("bad-\xff.log")},
         Request::Run,
         {cwd + "/" + FilePath::fromBytes("bad-\xff.log")}},
        {"after -- everything is a file",
         {"Ombrix", "--", "-odd.log", "--help"},
         Request::Run,
         {cwd + "/-odd.log", cwd + "/--help"}},
        {"screenshot switches take a value",
         {"Ombrix", "--capture", "main", "--capture-out", "/tmp/x.png", "/a.log"},
         Request::Run,
         {"/a.log"}},
        // The value of --capture is the next argument, whatever it is.
        {"a value that looks like a switch", {"Ombrix", "--capture", "--help"}, Request::Run, {}},
        {"a screenshot switch without its value", {"Ombrix", "--capture"}, Request::Run, {}},
        {"help", {"Ombrix", "/a.log", "--help"}, Request::Help, {"/a.log"}},
        {"version", {"Ombrix", "--version"}, Request::Version, {}},
        {"the first of help and version", {"Ombrix", "--version", "--help"}, Request::Version, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = CommandLine::read(c.arguments);
        EXPECT_EQ(line.request(), c.request);
        EXPECT_EQ(line.paths(), c.paths);
        // A row could give the right request and still report a switch as refused, so this is
        // checked separately.
        EXPECT_TRUE(line.refusedSwitch().isEmpty());
    }
}

// The refused switch comes back exactly as typed: "--help=all" is reported whole, not read as
// --help with a value. In the last row the bad switch stands before --help, and the request is
// Refuse, not Help.
TEST(CommandLine, RefusesEveryOtherSwitchByName) {
    const struct {
        const char* name;
        QStringList arguments;
        const char* refused;
    } cases[] = {
        {"a long switch", {"Ombrix", "--verbose", "/a.log"}, "--verbose"},
        {"a short one", {"Ombrix", "-h"}, "-h"},
        {"one of Qt's", {"Ombrix", "-platform", "offscreen"}, "-platform"},
        {"a lone dash", {"Ombrix", "-"}, "-"},
        {"help with a value", {"Ombrix", "--help=all"}, "--help=all"},
        {"a screenshot switch misspelt", {"Ombrix", "--capture-dir", "/tmp"}, "--capture-dir"},
        {"before help", {"Ombrix", "--bogus", "--help"}, "--bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = CommandLine::read(c.arguments);
        EXPECT_EQ(line.request(), Request::Refuse);
        EXPECT_EQ(line.refusedSwitch(), QString::fromLatin1(c.refused));
    }
}

#ifdef OMBRIX_APP_EXECUTABLE

namespace {

// The status stays -1 when the process did not start, ran too long or crashed. An exit code on
// Linux lies between 0 and 255, so -1 cannot be mistaken for one.
struct Ended {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs Ombrix where no window system can be reached: one that made its GUI would fail with the
// platform plugin's error.
Ended runWithoutDisplay(const QStringList& arguments) {
    // Starts from the inherited environment so that settings such as library paths still reach the
    // executable; just the display settings change.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A test run often sets this variable to "offscreen". Inherited, it would let a GUI start
    // without a display and hide what these tests look for.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OMBRIX_APP_EXECUTABLE), arguments);
    Ended run;
    // Also false when the executable could not be started; the caller then sees status -1 and
    // empty output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished();
        return run;
    }
    // The exit code means something only after a normal exit, so a crash keeps the -1.
    if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace

TEST(OmbrixCommandLine, HelpAndVersionPrintWithoutMakingAnyGui) {
    const Ended help = runWithoutDisplay({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0) << help.err.constData();
    EXPECT_EQ(QString::fromUtf8(help.out), CommandLine::usage());
    EXPECT_TRUE(help.out.startsWith("Usage: Ombrix [FILE]...\n"));
    // Comparing with usage() alone would still pass if a switch were dropped from the usage text,
    // so the switches are also looked for by name.
    for (const char* option : {"--capture SCENE", "--capture-size", "--capture-fixtures",
                               "--capture-out", "--capture-ready", "--capture-appearance"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    EXPECT_TRUE(help.err.isEmpty()) << help.err.constData();

    const Ended version = runWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.err.constData();
    // Accepts "Ombrix 3.7" or "Ombrix 3.7.1-rc" followed by a newline; a bare "Ombrix 3", or a
    // line without its newline, fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Ombrix \\d+\\.\\d+\\S*\\n$"))
                    .match(QString::fromUtf8(version.out))
                    .hasMatch())
        << version.out.constData();
    EXPECT_TRUE(version.err.isEmpty()) << version.err.constData();
}

// A valid file name ahead of the switch does not save the launch. The message goes to standard
// error, so a script reading standard output gets nothing, and status 2 sets this apart from the 0
// of --help.
TEST(OmbrixCommandLine, AnUnknownSwitchIsRefusedByNameWithStatus2) {
    const Ended run = runWithoutDisplay({QStringLiteral("a.log"), QStringLiteral("--bogus")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err, "Ombrix: unknown option '--bogus'\nTry 'Ombrix --help' for more.\n");
}

#endif
