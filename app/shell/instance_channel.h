#pragma once
// InstanceChannel: one Ombrix per user and display. A launch that only names files first looks for
// the Ombrix that already runs for this user on its display, through a local socket in the private
// per-user folder named after the display. When one answers, the launch hands it its paths and ends
// at once, and the running one opens them as files handed over. When none answers, the launch takes
// the socket and listens for later launches. A second session of the same user (another seat, a
// remote display) has a channel of its own, so its files never open on another screen.
//
// The choice is made under an exclusive lock on a file beside the socket, so that of two launches
// at the same moment one listens and the other hands over. A socket left behind by an instance that
// crashed refuses connections, and the next launch replaces it. The folder is the user's alone
// (mode 0700) and the socket is made with mode 0600, so no other user can reach the running
// instance or listen in its place.
//
// claim() runs before the application object exists and makes only plain POSIX calls, so a launch
// that hands over never starts the GUI. The listening side is a QObject of the GUI thread.
//
// Messages, one per connection: "OMBRIX OPEN 1\n", the payload's length in bytes as decimal digits
// and "\n", then the payload: each path in the file system's encoding followed by a NUL byte. The
// running instance answers "OK\n" once it has the whole message, and closes the connection.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSocketNotifier;

class InstanceChannel : public QObject {
    Q_OBJECT

  public:
    // How long a launch waits for the lock and then for the running instance's answer.
    static constexpr int kTimeoutMs = 10000;
    // A message larger than this is no launch's: its connection is dropped unanswered.
    static constexpr qsizetype kMaxPayload = 16 * 1024 * 1024;

    struct Claim {
        enum class Outcome {
            HandedOver,  // the running instance has the paths; this launch ends
            Listening,   // no instance answered: this one listens on `listeningSocket`
            Alone,       // no channel: this launch runs on its own and does not listen
        };
        Outcome outcome = Outcome::Alone;
        int listeningSocket = -1;  // with Listening: bound and listening, close-on-exec; the
                                   // caller owns it until an InstanceChannel adopts it
    };

    // Whether a launch with this command line takes part: only one whose arguments after the
    // program's name are all paths ("--" ends the switches). Capture mode, --help and every other
    // switch run on their own.
    static bool takesPart(const QStringList& arguments);

    // The display this launch's windows go to, as the environment names it: WAYLAND_DISPLAY,
    // else DISPLAY; empty when neither is set.
    static QByteArray currentDisplay();
    // One name for every way of naming the same display. An X display name says the host (none,
    // or "unix", for the local server), the server's number and the screen; the screen only picks
    // one monitor of the same server, so ":41", ":41.0", ":41.1" and "unix:41" all read ":41", and
    // "localhost:10.0" reads "localhost:10" (a server reached over the network may be another
    // one than the local ":10"). Anything else (a Wayland socket) stands as it is.
    static QByteArray sameDisplayName(const QByteArray& display);
    // The file names of the socket and of its lock for `display`: "ombrix-<display>.socket" and
    // "ombrix-<display>.lock", with the display named as sameDisplayName() names it, and each of
    // its bytes other than an ASCII letter, a digit, "." or "-" read as "_"; "ombrix.socket" and
    // "ombrix.lock" when there is no display.
    static QString socketName(const QByteArray& display);
    static QString lockName(const QByteArray& display);

    // Hands `paths` (absolute) to the instance listening in `folder` for `display`, else starts
    // listening there. Alone when `folder` is empty, the lock or the socket cannot be had within
    // `timeoutMs`, or the running instance took the connection but gave no answer in time (it is
    // stuck: this launch opens its files itself rather than lose them).
    static Claim claim(const QString& folder, const QByteArray& display, const QStringList& paths,
                       int timeoutMs = kTimeoutMs);

    // The bytes a launch sends for `paths`, and the paths read back from a whole message; none
    // while `message` is incomplete, and `malformed` set when it can never be a message.
    static QByteArray encode(const QStringList& paths);
    static std::optional<QStringList> decode(const QByteArray& message, bool& malformed);

    // Adopts the socket of a Listening claim; `receive` gets the paths of each later launch (an
    // empty list for a launch that named no file), on the GUI thread, after that launch was
    // answered.
    InstanceChannel(int listeningSocket, std::function<void(const QStringList&)> receive,
                    QObject* parent = nullptr);
    // Stops listening: launches waiting to be taken are refused and run on their own. The socket
    // file stays; the next launch finds it refusing and replaces it.
    void close();
    ~InstanceChannel() override;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

  private:
    void acceptPending();

    int listeningSocket_;
    QSocketNotifier* notifier_;
    std::function<void(const QStringList&)> receive_;
};
