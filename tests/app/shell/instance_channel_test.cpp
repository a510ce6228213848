// InstanceChannel: which launches take part, the message, and a launch's choice between handing
// its files to the instance that listens and listening itself: beside a socket left by a crashed
// instance, beside an instance that never answers, and with two launches at the same moment.

#include "app/shell/instance_channel.h"

#include "app/support/file_path.h"
#include "tests/app/app_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Claim = InstanceChannel::Claim;
using Outcome = InstanceChannel::Claim::Outcome;

// The display of the launches, unless a test says otherwise.
const QByteArray kDisplay = ":7";

// A socket bound at `path` that listens (or not) and is never served; -1 on failure.
int bindSocket(const QString& path, bool listening) {
    // SOCK_CLOEXEC keeps the socket out of processes started by the test; one that inherited it
    // would keep it listening after the test has closed it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The address was zeroed, so the copied path ends in a NUL as long as it is shorter than
    // sun_path, 108 bytes on Linux. Paths in the temporary folder are expected to fit.
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    // bind() creates the socket file. After listen() the kernel completes connections by itself,
    // up to the backlog, so a launch can connect here and then wait for an answer that nobody
    // sends.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bytes of a literal, NUL bytes included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N]) {
    // N counts the NUL that the compiler adds, and only that one is dropped: the literal "a\0b"
    // has N = 4 and gives three bytes.
    return QByteArray(literal, qsizetype(N - 1));
}

// Gives each test a folder of its own, so the sockets of different tests never meet. The order of
// the members matters: the channels are destroyed first, while their folder and the `received`
// list their handlers write to still exist.
class InstanceChannelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString folder() const { return dir_.path(); }
    QString socketPath() const { return dir_.filePath(InstanceChannel::socketName(kDisplay)); }

    // Claims on another thread, as another process would, while this thread serves the channels;
    // the claim's result once it is there.
    std::optional<Claim> claimElsewhere(const QStringList& paths, int timeoutMs = 20000,
                                        const QByteArray& display = kDisplay) {
        // claim() blocks until the listening instance answers, and that instance is served by this
        // thread's event loop. Called from here directly, it would wait for an answer this thread
        // could not give.
        std::atomic<bool> done{false};
        Claim result;
        std::thread launch([&] {
            result = InstanceChannel::claim(folder(), display, paths, timeoutMs);
            // Set after the result has been stored; the result is read only after join().
            done = true;
        });
        const bool finished = processEventsUntil([&] { return done.load(); }, 60);
        // Joined before either return: the thread refers to locals of this function, and
        // destroying a thread that was not joined ends the program.
        launch.join();
        if (!finished) return std::nullopt;
        return result;
    }

    // A channel over a Listening claim that records what later launches hand over.
    void serve(const Claim& claim) {
        // A failed ASSERT returns from serve() alone, so the calling test goes on without a
        // channel.
        ASSERT_EQ(claim.outcome, Outcome::Listening);
        channels_.push_back(std::make_unique<InstanceChannel>(
            claim.listeningSocket,
            [this](const QStringList& paths) { received.push_back(paths); }));
    }

    std::vector<QStringList> received;

  private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<InstanceChannel>> channels_;
};

}  // namespace

// This is stricter than the choice of request: CommandLine::read() gives Run for "--capture main"
// too, yet such a launch stays out. A name with a leading dash counts as a file once it follows
// "--".
TEST(InstanceChannelLaunch, OnlyALaunchThatNamesNothingButFilesTakesPart) {
    const struct {
        const char* name;
        QStringList arguments;
        bool takesPart;
    } cases[] = {
        {"no arguments", {"Ombrix"}, true},
        {"files", {"Ombrix", "a.log", "/var/log/b.log"}, true},
        {"files after --", {"Ombrix", "--", "-odd.log"}, true},
        {"capture mode", {"Ombrix", "--capture", "main"}, false},
        {"help", {"Ombrix", "--help"}, false},
        {"a switch after a file", {"Ombrix", "a.log", "-platform", "offscreen"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstanceChannel::takesPart(c.arguments), c.takesPart);
    }
}

// For ":41.1" the screen is dropped and the colon replaced, which gives "_41"; "unix:41" and
// ":041" end at the same name, so launches on one server meet. In ":41.x" the ending is no number
// and stays. Each byte outside letters, digits, dots and hyphens becomes one underscore, so the
// four odd bytes in "a b\xff\n*" give four of them.
TEST(InstanceChannelLaunch, NamesItsSocketAndLockAfterTheDisplay) {
    const struct {
        const char* name;
        QByteArray display;
        const char* socket;
        const char* lock;
    } cases[] = {
        {"an X display", ":0", "ombrix-_0.socket", "ombrix-_0.lock"},
        // The screen is a monitor of the same server: host and number decide.
        {"an X display's screen", ":41.0", "ombrix-_41.socket", "ombrix-_41.lock"},
        {"another screen", ":41.1", "ombrix-_41.socket", "ombrix-_41.lock"},
        {"the local server's socket", "unix:41", "ombrix-_41.socket", "ombrix-_41.lock"},
        {"a screen of it", "unix:41.0", "ombrix-_41.socket", "ombrix-_41.lock"},
        {"a number written with a zero", ":041", "ombrix-_41.socket", "ombrix-_41.lock"},
        {"a remote X display", "localhost:10.0", "ombrix-localhost_10.socket",
         "ombrix-localhost_10.lock"},
        {"a DECnet display", "node::3.0", "ombrix-node__3.socket", "ombrix-node__3.lock"},
        {"a screen that is no number", ":41.x", "ombrix-_41.x.socket", "ombrix-_41.x.lock"},
        {"a Wayland socket", "wayland-1", "ombrix-wayland-1.socket", "ombrix-wayland-1.lock"},
        {"a Wayland socket's path", "/run/user/1000/wayland-0",
         "ombrix-_run_user_1000_wayland-0.socket", "ombrix-_run_user_1000_wayland-0.lock"},
        {"bytes that are no letters", "a b\xff\n*", "ombrix-a_b___.socket", "ombrix-a_b___.lock"},
        {"no display", "", "ombrix.socket", "ombrix.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstanceChannel::socketName(c.display), QString::fromLatin1(c.socket));
        EXPECT_EQ(InstanceChannel::lockName(c.display), QString::fromLatin1(c.lock));
    }
}

TEST(InstanceChannelMessage, ReadsBackWhatALaunchSendsOnlyOnceItIsWhole) {
    // The second name holds a newline and the third a byte that is not UTF-8. Both survive because
    // each path ends with a NUL, which no file name can contain.
    const QStringList paths{QStringLiteral("/var/log/a.log"), QStringLiteral("/tmp/ü b\nc.log"),
                            FilePath::fromBytes("/tmp/bad-\xff.log")};
    const QByteArray message = InstanceChannel::encode(paths);
    EXPECT_TRUE(message.endsWith(QByteArrayLiteral("\0/tmp/bad-\xff.log\0")))
        << "a name travels as its bytes";
    // Starts as true, so the first round also shows that decode() resets the flag.
    bool malformed = true;
    // A stream socket may deliver a message in pieces of any size. Each shorter beginning, the
    // empty one included, has to mean "wait for more" and not "malformed".
    for (qsizetype cut = 0; cut < message.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(InstanceChannel::decode(message.left(cut), malformed).has_value());
        EXPECT_FALSE(malformed);
    }
    EXPECT_EQ(InstanceChannel::decode(message, malformed), paths);
    // A launch without files sends a whole message too: it reads back as an empty list, which
    // differs from no value at all.
    EXPECT_EQ(InstanceChannel::decode(InstanceChannel::encode({}), malformed), QStringList());
}

// These can never become a message, however many bytes follow. The first row has another number in
// its header, 16777217 is one more than 16 MiB, and the row with eleven digits is refused before
// any newline has ended the length. In "2\na\0b" the length says two bytes but three follow.
TEST(InstanceChannelMessage, RefusesWhatNoLaunchSends) {
    const struct {
        const char* name;
        QByteArray message;
    } cases[] = {
        {"another header", bytes("OMBRIX OPEN 2\n0\n")},
        {"a length that is no number", bytes("OMBRIX OPEN 1\n1x\n")},
        {"no length", bytes("OMBRIX OPEN 1\n\n")},
        {"a length beyond the limit", bytes("OMBRIX OPEN 1\n16777217\n")},
        {"a length of too many digits", bytes("OMBRIX OPEN 1\n00000000001")},
        {"more than the length", bytes("OMBRIX OPEN 1\n2\na\0b")},
        {"a path without its end", bytes("OMBRIX OPEN 1\n1\na")},
        {"an empty path", bytes("OMBRIX OPEN 1\n3\na\0\0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool malformed = false;
        EXPECT_FALSE(InstanceChannel::decode(c.message, malformed).has_value());
        EXPECT_TRUE(malformed);
    }
}

TEST_F(InstanceChannelTest, TheFirstLaunchListensAndALaterOneHandsItsFilesOver) {
    const Claim first = InstanceChannel::claim(folder(), kDisplay, {});
    serve(first);
    struct stat status {};
    // lstat() does not follow links, so a symbolic link in the socket's place would fail the next
    // check.
    ASSERT_EQ(::lstat(QFile::encodeName(socketPath()).constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    // The mask 077 covers the permission bits of the group and of others; none of them may be set.
    EXPECT_EQ(status.st_mode & 077, 0u) << "nobody else may connect";

    const QStringList paths{QStringLiteral("/var/log/a.log"), QStringLiteral("/tmp/b.log")};
    const std::optional<Claim> later = claimElsewhere(paths);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->outcome, Outcome::HandedOver);
    EXPECT_EQ(received, std::vector<QStringList>{paths});

    const std::optional<Claim> plain = claimElsewhere({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->outcome, Outcome::HandedOver) << "a launch without files is answered too";
    // The launch without files reached the handler as well, with an empty list, so there are two
    // entries now.
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(InstanceChannelTest, ALaunchForAnotherDisplayListensOnAChannelOfItsOwn) {
    serve(InstanceChannel::claim(folder(), kDisplay, {}));
    const std::optional<Claim> other =
        claimElsewhere({QStringLiteral("/other.log")}, 20000, QByteArrayLiteral(":8"));
    ASSERT_TRUE(other);
    // serve() itself checks that this claim ended as Listening.
    serve(*other);
    EXPECT_TRUE(received.empty()) << "the files went to the instance of another display";

    const std::optional<Claim> same = claimElsewhere({QStringLiteral("/same.log")});
    ASSERT_TRUE(same);
    // The first channel still answers for its own display, although a second one now listens in
    // the same folder.
    EXPECT_EQ(same->outcome, Outcome::HandedOver);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], QStringList{QStringLiteral("/same.log")});
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashedInstanceIsReplaced) {
    // Closing a bound socket does not remove its file. Connecting to the file is then refused at
    // once, unlike with the silent instance of the next test, where the connection succeeds.
    const int stale = bindSocket(socketPath(), true);
    ASSERT_GE(stale, 0);
    ::close(stale);  // the file stays, and nothing listens on it
    const Claim claim = InstanceChannel::claim(folder(), kDisplay, {QStringLiteral("/a.log")});
    EXPECT_EQ(claim.outcome, Outcome::Listening);
    serve(claim);
    // The replaced socket must really work, so a further launch hands its file over through it.
    const std::optional<Claim> later = claimElsewhere({QStringLiteral("/b.log")});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->outcome, Outcome::HandedOver);
}

TEST_F(InstanceChannelTest, AnInstanceThatNeverAnswersLeavesTheLaunchOnItsOwn) {
    const int silent = bindSocket(socketPath(), true);
    ASSERT_GE(silent, 0);
    // Nothing has to be served here, so the claim can run on this thread. The short timeout keeps
    // the test from waiting for the default one.
    const Claim claim = InstanceChannel::claim(folder(), kDisplay, {QStringLiteral("/a.log")}, 300);
    EXPECT_EQ(claim.outcome, Outcome::Alone);
    // An instance on its own has no socket that could be given to a channel.
    EXPECT_EQ(claim.listeningSocket, -1);
    ::close(silent);
    EXPECT_EQ(InstanceChannel::claim(QString(), kDisplay, {}).outcome, Outcome::Alone)
        << "no folder";
}

TEST_F(InstanceChannelTest, OfTwoLaunchesAtOnceOneListensAndTheOtherHandsOver) {
    // Each thread writes one element and then sets its flag; this thread reads an element only
    // after seeing that flag.
    Claim claims[2];
    std::atomic<bool> claimed[2] = {false, false};
    std::vector<std::thread> launches;
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value, because the loop changes it while the threads run.
        launches.emplace_back([&, i] {
            claims[i] =
                InstanceChannel::claim(folder(), kDisplay, {QStringLiteral("/%1.log").arg(i)});
            claimed[i] = true;
        });
    }
    // The launch that listens is served as soon as it says so; the other waits for its answer.
    bool served = false;
    // Serving happens inside the condition, not after the wait. The launch that hands over ends
    // only once the other is served, so waiting for both first would leave it without an answer.
    const bool done = processEventsUntil(
        [&] {
            for (int i = 0; i < 2; ++i) {
                // The condition runs many times; `served` keeps a second channel from being made
                // for the same socket.
                if (!served && claimed[i] && claims[i].outcome == Outcome::Listening) {
                    serve(claims[i]);
                    served = true;
                }
            }
            return claimed[0] && claimed[1];
        },
        60);
    // Joined before the ASSERT, which may leave the function while the threads still use its
    // locals.
    for (std::thread& launch : launches) launch.join();
    ASSERT_TRUE(done);
    // Either launch may win the race, so the outcomes are counted, not tied to one of the two.
    const int listening =
        int(claims[0].outcome == Outcome::Listening) + int(claims[1].outcome == Outcome::Listening);
    const int handedOver = int(claims[0].outcome == Outcome::HandedOver) +
                           int(claims[1].outcome == Outcome::HandedOver);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(handedOver, 1);
    // Only the losing launch sends its files; the one that listens does not send its own to
    // itself.
    EXPECT_EQ(received.size(), 1u);
}
