#include "app/shell/instance_channel.h"

#include "app/support/file_path.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kHeader = QByteArrayLiteral("OMBRIX OPEN 1\n");
const QByteArray kAnswer = QByteArrayLiteral("OK\n");
// The payload's length: at most this many decimal digits.
constexpr qsizetype kMaxLengthDigits = 10;

// A descriptor closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The lock that makes one launch at a time choose between handing over and listening. Held by
// nobody for longer than that choice, so a short wait is enough; a lock that stays taken (a launch
// stopped in the middle) leaves this launch on its own.
Descriptor lockChoice(const QByteArray& lockPath, Clock::time_point deadline) {
    Descriptor lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return lock;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || remainingMs(deadline) == 0) {
            lock.reset();
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

// Waits until `fd` is ready for `events`; false at the deadline or on an error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Sends the whole message, then reads the answer; whether the running instance took the paths.
bool handOver(int fd, const QByteArray& message, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL: an instance that went away is an error here, not a SIGPIPE.
        const ssize_t n =
            ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) sent += n;
    }
    QByteArray answer;
    while (answer.size() < kAnswer.size()) {
        if (!waitFor(fd, POLLIN, deadline)) return false;
        char bytes[8];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) answer.append(bytes, n);
    }
    return answer.startsWith(kAnswer);
}

Descriptor listenAt(const sockaddr_un& address) {
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return listener;
    // Made 0600 from the start, not chmod-ed after: nobody else may connect even for a moment.
    // The process has no other thread yet, so the mask changes for nothing else.
    const mode_t mask = ::umask(S_IRWXG | S_IRWXO);
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0 || ::listen(listener.get(), SOMAXCONN) != 0) listener.reset();
    return listener;
}

// One launch's connection to the running instance: what it sent until the message is whole. It
// closes and goes once it has answered, or when what came can never be a message.
class Connection : public QObject {
  public:
    Connection(int fd, std::function<void(const QStringList&)> receive, QObject* parent)
        : QObject(parent),
          fd_(fd),
          notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
          receive_(std::move(receive)) {
        connect(notifier_, &QSocketNotifier::activated, this, &Connection::read);
    }
    ~Connection() override { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void read() {
        char bytes[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
            if (n > 0) {
                received_.append(bytes, n);
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else if (n == 0 || errno != EINTR) {
                return finish();  // the launch went away before its message was whole
            }
        }
        bool malformed = false;
        const std::optional<QStringList> paths = InstanceChannel::decode(received_, malformed);
        if (malformed) return finish();
        if (!paths) return;
        // A few bytes into a socket nothing was written to yet: they always fit.
        [[maybe_unused]] const ssize_t sent =
            ::send(fd_, kAnswer.constData(), size_t(kAnswer.size()), MSG_NOSIGNAL);
        finish();
        if (receive_) receive_(*paths);
    }

  private:
    void finish() {
        notifier_->setEnabled(false);
        deleteLater();
    }

    const int fd_;
    QSocketNotifier* notifier_;
    const std::function<void(const QStringList&)> receive_;
    QByteArray received_;
};

// "ombrix-<display><suffix>" with the display's bytes made safe in a file name; "ombrix<suffix>"
// with no display.
QString channelFileName(const QByteArray& display, const char* suffix) {
    QByteArray name = "ombrix";
    if (!display.isEmpty()) {
        name += '-';
        for (const char byte : InstanceChannel::sameDisplayName(display)) {
            const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= '0' && byte <= '9') || byte == '.' || byte == '-';
            name += safe ? byte : '_';
        }
    }
    return QString::fromLatin1(name + suffix);
}

}  // namespace

bool InstanceChannel::takesPart(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) return true;
        if (arguments[i].startsWith(u'-')) return false;
    }
    return true;
}

QByteArray InstanceChannel::currentDisplay() {
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    return wayland.isEmpty() ? qgetenv("DISPLAY") : wayland;
}

QByteArray InstanceChannel::sameDisplayName(const QByteArray& display) {
    // An X display is "[host]:number[.screen]"; the last colon ends the host (a DECnet host ends
    // in one of its own, "host::0").
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0) return display;
    const QByteArray host = display.left(colon);
    const QByteArray rest = display.mid(colon + 1);
    const qsizetype dot = rest.indexOf('.');
    const QByteArray number = dot < 0 ? rest : rest.left(dot);
    const QByteArray screen = dot < 0 ? QByteArray() : rest.mid(dot + 1);
    const auto isNumber = [](const QByteArray& text) {
        return !text.isEmpty() && text.size() <= 9 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!isNumber(number) || (dot >= 0 && !isNumber(screen))) return display;
    // "unix" names the local server's socket, as no host does.
    const QByteArray server = host == "unix" ? QByteArray() : host;
    return server + ':' + QByteArray::number(number.toInt());
}

QString InstanceChannel::socketName(const QByteArray& display) {
    return channelFileName(display, ".socket");
}

QString InstanceChannel::lockName(const QByteArray& display) {
    return channelFileName(display, ".lock");
}

InstanceChannel::Claim InstanceChannel::claim(const QString& folder, const QByteArray& display,
                                              const QStringList& paths, int timeoutMs) {
    if (folder.isEmpty()) return {};
    const QByteArray socketPath = FilePath::toBytes(folder + u'/' + socketName(display));
    sockaddr_un address{};
    if (size_t(socketPath.size()) >= sizeof address.sun_path) return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Descriptor lock = lockChoice(FilePath::toBytes(folder + u'/' + lockName(display)), deadline);
    if (!lock) return {};

    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection) return {};
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
        lock.reset();  // the choice is made: other launches may go on meanwhile
        const bool taken = handOver(connection.get(), encode(paths), deadline);
        return {taken ? Claim::Outcome::HandedOver : Claim::Outcome::Alone, -1};
    }
    // Nothing listens: no socket yet, or one left by an instance that ended without removing it.
    // Anything else (a full queue of a running instance, a folder we may not use) leaves this
    // launch on its own rather than take the place of a running instance.
    if (errno != ECONNREFUSED && errno != ENOENT) return {};
    ::unlink(socketPath.constData());
    Descriptor listener = listenAt(address);
    if (!listener) return {};
    return {Claim::Outcome::Listening, listener.release()};
}

QByteArray InstanceChannel::encode(const QStringList& paths) {
    QByteArray payload;
    for (const QString& path : paths) {
        payload += FilePath::toBytes(path);
        payload += '\0';
    }
    return kHeader + QByteArray::number(payload.size()) + '\n' + payload;
}

std::optional<QStringList> InstanceChannel::decode(const QByteArray& message, bool& malformed) {
    malformed = false;
    const auto incomplete = [] { return std::optional<QStringList>(); };
    const auto refuse = [&malformed] {
        malformed = true;
        return std::optional<QStringList>();
    };
    if (!message.startsWith(kHeader)) return kHeader.startsWith(message) ? incomplete() : refuse();

    const qsizetype newline = message.indexOf('\n', kHeader.size());
    const QByteArray lengthText =
        message.mid(kHeader.size(), newline < 0 ? -1 : newline - kHeader.size());
    const bool digits = std::all_of(lengthText.begin(), lengthText.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (lengthText.size() > kMaxLengthDigits || !digits) return refuse();
    if (newline < 0) return incomplete();
    const qsizetype length = lengthText.toLongLong();
    if (lengthText.isEmpty() || length > kMaxPayload) return refuse();
    const qsizetype start = newline + 1;
    if (message.size() < start + length) return incomplete();
    if (message.size() > start + length) return refuse();

    const QByteArray payload = message.mid(start);
    if (payload.isEmpty()) return QStringList();
    if (!payload.endsWith('\0')) return refuse();
    QStringList paths;
    for (const QByteArray& path : payload.chopped(1).split('\0')) {
        if (path.isEmpty()) return refuse();
        paths.append(FilePath::fromBytes(path));
    }
    return paths;
}

InstanceChannel::InstanceChannel(int listeningSocket,
                                 std::function<void(const QStringList&)> receive, QObject* parent)
    : QObject(parent),
      listeningSocket_(listeningSocket),
      notifier_(new QSocketNotifier(listeningSocket, QSocketNotifier::Read, this)),
      receive_(std::move(receive)) {
    ::fcntl(listeningSocket_, F_SETFL, ::fcntl(listeningSocket_, F_GETFL) | O_NONBLOCK);
    connect(notifier_, &QSocketNotifier::activated, this, &InstanceChannel::acceptPending);
}

void InstanceChannel::close() {
    if (listeningSocket_ < 0) return;
    notifier_->setEnabled(false);
    ::close(std::exchange(listeningSocket_, -1));
}

InstanceChannel::~InstanceChannel() {
    close();
}

void InstanceChannel::acceptPending() {
    for (;;) {
        const int fd = ::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waiting (or a connection that went away meanwhile)
        }
        auto* connection = new Connection(fd, receive_, this);
        connection->read();
    }
}
