#pragma once
// CommandLine: what a launch of Ombrix is asked to do, read from its arguments before any GUI
// exists: the files to open, the screenshot mode's switches, --help or --version. Any other
// argument that begins with "-" is refused by name, unless it comes after "--". Immutable after
// construction; any thread.

#include <QString>
#include <QStringList>

class CommandLine {
  public:
    enum class Request {
        Run,      // open paths() (or the last session), or run the screenshot mode
        Help,     // print usage() and end
        Version,  // print the version and end
        Refuse,   // an unknown switch: name it and end with kRefusedStatus
    };
    static constexpr int kRefusedStatus = 2;

    // The process's arguments as text, each byte of a file's name kept (FilePath).
    static QStringList arguments(int argc, char* const* argv);

    // Reads a command line, the program's name first. The first of --help, --version and an
    // unknown switch decides the request. Each screenshot-mode switch ("--capture",
    // "--capture-size", ...) takes the next argument as its value, whatever it is; as the last
    // argument it has none.
    static CommandLine read(const QStringList& arguments);

    Request request() const { return request_; }
    // The refused switch as it was given; empty unless the request is Refuse.
    const QString& refusedSwitch() const { return refusedSwitch_; }
    // The files named, made absolute, in order.
    const QStringList& paths() const { return paths_; }

    // The text --help prints, ending in a line feed.
    static QString usage();

  private:
    Request request_ = Request::Run;
    QString refusedSwitch_;
    QStringList paths_;
};
