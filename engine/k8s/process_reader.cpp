#include "engine/k8s/process_reader.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>

#include "engine/file/mmap_reader.h"
#include "engine/k8s/shell_child.h"

namespace ombrix {
namespace {

// How long a child asked to stop may take before its group is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);
constexpr size_t kReadChunk = 64 * 1024;

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// For poll: the milliseconds left until `deadline`, rounded up, 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

// Paces the waits for a child: short sleeps growing to 20 ms, and the grace period of a stop,
// counted from the first wait that sees the stop asked for.
class StopGrace {
  public:
    bool over(bool stopRequested) {
        if (!stopRequested) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!deadline_) deadline_ = now + kStopGrace;
        return now >= *deadline_;
    }
    void pause() {
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, std::chrono::milliseconds(20));
    }

  private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::milliseconds pause_{1};
};

// Keeps the first 1 MiB of a line (plus one byte for a CR of a CR LF end) and drops the rest,
// so a child that never writes a line feed cannot exhaust memory.
void appendCapped(std::string& pending, std::string_view piece) {
    const size_t capacity = kMaxLineLength + 1;
    if (pending.size() < capacity) pending.append(piece.substr(0, capacity - pending.size()));
}

std::string finishLine(std::string& pending) {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    if (pending.size() > kMaxLineLength) pending.resize(kMaxLineLength);
    std::string line;
    line.swap(pending);
    return line;
}

}  // namespace

ProcessReader::ProcessReader() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessReader::~ProcessReader() {
    endChild();
    closeQuietly(wakeFd_);
    const std::lock_guard lock(callbackMutex_);
    lineCallback_ = nullptr;
    exitCallback_ = nullptr;
}

void ProcessReader::setLineCallback(LineCallback callback) {
    const std::lock_guard lock(callbackMutex_);
    lineCallback_ = std::move(callback);
}

void ProcessReader::setExitCallback(ExitCallback callback) {
    const std::lock_guard lock(callbackMutex_);
    exitCallback_ = std::move(callback);
}

ProcessReader::LineCallback ProcessReader::lineCallback() const {
    const std::lock_guard lock(callbackMutex_);
    if (!lineCallback_) return [](const std::string&) {};
    return lineCallback_;
}

ProcessReader::ExitCallback ProcessReader::exitCallback() const {
    const std::lock_guard lock(callbackMutex_);
    return exitCallback_;
}

bool ProcessReader::spawn(const std::string& command) {
    endChild();
    stopRequested_.store(false, std::memory_order_release);
    drainWake();
    if (wakeFd_ < 0) return false;
    // The reader thread starts the child: the kernel ends the child when the thread that forked
    // it ends, and the reader lives until it has reaped the child, whereas the calling thread
    // may be a reconnect thread that ends at once.
    std::promise<bool> started;
    std::future<bool> childStarted = started.get_future();
    try {
        readerThread_ = std::thread([this, command, started = std::move(started)]() mutable {
            runChild(command, started);
        });
    } catch (const std::system_error&) {
        return false;
    }
    if (childStarted.get()) return true;
    readerThread_.join();
    return false;
}

void ProcessReader::runChild(const std::string& command, std::promise<bool>& started) {
    ShellChild child;
    if (!spawnShellChild(command, StandardError::JoinedWithOutput, child)) {
        started.set_value(false);
        return;
    }
    pid_.store(child.pid, std::memory_order_release);
    started.set_value(true);
    readerLoop(child.outputFd, child.endedFd);
    closeQuietly(child.endedFd);
}

void ProcessReader::kill() {
    stopRequested_.store(true, std::memory_order_release);
    signalGroup(SIGTERM);
    wakeReader();
}

void ProcessReader::waitForCompletion() {
    if (readerThread_.joinable()) readerThread_.join();
    reapChild();
}

void ProcessReader::endChild() {
    kill();
    waitForCompletion();
}

void ProcessReader::readerLoop(int outputFd, int endedFd) {
    std::string pending;
    std::string buffer(kReadChunk, '\0');
    // Set once the leader has ended: the rest of the output is read until it ends, which it does
    // once the group is gone, unless a process that left the group holds it.
    std::optional<std::chrono::steady_clock::time_point> restDeadline;
    while (!stopRequested_.load(std::memory_order_acquire)) {
        pollfd fds[3] = {
            {outputFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {restDeadline ? -1 : endedFd, POLLIN, 0}};
        const int ready = poll(fds, 3, restDeadline ? millisecondsUntil(*restDeadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0 || fds[1].revents != 0) break;
        if (fds[2].revents != 0) {
            // The leader has ended but not been reaped: its group can be killed safely (see
            // reapChild), and the output ends once nothing in it holds the pipe any more.
            signalGroup(SIGKILL);
            restDeadline = std::chrono::steady_clock::now() + kStopGrace;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(outputFd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        deliverLines(buffer.data(), static_cast<size_t>(n), pending);
    }
    // A last line without a line feed is dropped: the stream may have been cut inside it.
    ::close(outputFd);
    const int code = reapChild();
    if (const ExitCallback onExit = exitCallback()) onExit(code);
}

void ProcessReader::deliverLines(const char* bytes, size_t size, std::string& pending) {
    std::string_view rest(bytes, size);
    LineCallback onLine;
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        appendCapped(pending, rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (!onLine) onLine = lineCallback();
        onLine(finishLine(pending));
    }
    appendCapped(pending, rest);
}

int ProcessReader::reapChild() {
    const pid_t pid = pid_.load(std::memory_order_acquire);
    if (pid <= 0) return 0;
    StopGrace grace;
    bool killed = false;
    while (!childHasEnded(pid)) {
        if (!killed && grace.over(stopRequested_.load(std::memory_order_acquire))) {
            signalGroup(SIGKILL);
            killed = true;
        }
        grace.pause();
    }
    // Members can outlive the leader: children of kubectl (a credential helper, a plugin), of a
    // shell that did not exec, or of a stopped group that ignored SIGTERM for as long as the
    // leader took. They go with their run, however it ended, or every reconnect leaves more;
    // killed now, while the unreaped leader still reserves the group's id.
    const std::lock_guard lock(signalMutex_);
    ::kill(-pid, SIGKILL);
    pid_.store(-1, std::memory_order_release);
    return exitCodeOf(waitForChild(pid));
}

void ProcessReader::signalGroup(int signal) {
    const std::lock_guard lock(signalMutex_);
    const pid_t pid = pid_.load(std::memory_order_acquire);
    if (pid > 0) ::kill(-pid, signal);
}

void ProcessReader::wakeReader() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ProcessReader::drainWake() {
    if (wakeFd_ < 0) return;
    uint64_t count;
    [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
}

}  // namespace ombrix
