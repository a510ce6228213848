/*
 * Turns the process's arguments into a request and a list of absolute file paths in one pass from
 * left to right. arguments() makes the text list, read() walks it while isCaptureSwitch() and
 * requestOf() sort the switches, and usage() supplies the help text. The screenshot mode's
 * switches are only stepped over here with their values; they leave the request at Run.
 */
#include "app/shell/command_line.h"

#include "app/support/file_path.h"

#include <algorithm>
#include <array>

namespace {

// The screenshot mode's switches; each takes the next argument as its value.
constexpr std::array<QLatin1StringView, 6> kCaptureSwitches{
    QLatin1StringView("--capture"),          QLatin1StringView("--capture-size"),
    QLatin1StringView("--capture-fixtures"), QLatin1StringView("--capture-ready"),
    QLatin1StringView("--capture-out"),      QLatin1StringView("--capture-appearance"),
};

bool isCaptureSwitch(const QString& argument) {
    // The whole argument must match, so "--capture=main" is not found here and goes on to
    // requestOf(), which refuses it.
    return std::find(kCaptureSwitches.begin(), kCaptureSwitches.end(), argument) !=
           kCaptureSwitches.end();
}

// What a switch other than "--" and the screenshot mode's asks for.
CommandLine::Request requestOf(const QString& argument) {
    if (argument == QLatin1String("--help")) return CommandLine::Request::Help;
    if (argument == QLatin1String("--version")) return CommandLine::Request::Version;
    return CommandLine::Request::Refuse;
}

}  // namespace

QStringList CommandLine::arguments(int argc, char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(FilePath::fromBytes(argv[i]));
    return arguments;
}

CommandLine CommandLine::read(const QStringList& arguments) {
    CommandLine line;
    bool switchesEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" also begins with a dash, so before "--" it counts as an unknown switch, not
        // as a file.
        if (switchesEnded || !argument.startsWith(u'-')) {
            line.paths_.append(FilePath::absolute(argument));
        } else if (argument == QLatin1String("--")) {
            switchesEnded = true;
        } else if (isCaptureSwitch(argument)) {
            // Steps over the value, so "--capture main a.log" gives one path, a.log. After a last
            // switch i passes the end and the loop stops.
            ++i;
        } else if (line.request_ == Request::Run) {
            // Once a request is decided, later switches are ignored: "--help --foo" stays Help
            // with refusedSwitch_ empty. Files are still collected.
            line.request_ = requestOf(argument);
            if (line.request_ == Request::Refuse) line.refusedSwitch_ = argument;
        }
    }
    return line;
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: Ombrix [FILE]...\n"
        "Shows each log FILE in a window of its own; with no FILE, reopens the files that were\n"
        "open when Ombrix last quit. When Ombrix already runs on this display, the files open\n"
        "there and this launch ends.\n"
        "\n"
        "  --help                      print this text and end\n"
        "  --version                   print the version and end\n"
        "  --                          every argument after this one is a FILE\n"
        "\n"
        "Screenshot mode, which stages a scene from fixture logs and takes its picture:\n"
        "  --capture SCENE             main, search, filter, regex, json, all, follow or empty\n"
        "  --capture-size WxH          the window's size in points (default 1280x800)\n"
        "  --capture-fixtures FOLDER   the fixture logs (default /tmp/ombrix-fixtures)\n"
        "  --capture-out FILE          write the picture to FILE, a PNG\n"
        "  --capture-ready FILE        write what was captured to FILE once the picture is done\n"
        "  --capture-appearance light  light windows (the default is dark)\n");
}
