#include "engine/k8s/listing_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/k8s/failure_reason.h"
#include "engine/k8s/shell_child.h"

namespace ombrix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a listing asked to stop may take before its group is killed.
constexpr milliseconds kStopGrace{1500};
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kShellNotFoundStatus = 127;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits with short sleeps growing to 20 ms: a child asked to stop usually ends at once.
class Pacer {
  public:
    void pause() {
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, milliseconds(20));
    }

  private:
    milliseconds pause_{1};
};

// What the registry knows of one running listing. The fields are guarded by the registry's mutex.
struct RunningListing {
    int wakeFd = -1;
    pid_t pid = -1;  // the group's leader, once started
    bool cancelled = false;
};

// Every listing running in the process, so that they can be ended from another thread. A listing
// leaves it before its leader is reaped: while it is listed, its process-group id cannot have
// been reused, and signalling the group is safe.
class ListingRegistry {
  public:
    static ListingRegistry& instance() {
        // Never destroyed: listings may still run on other threads while the process exits.
        // The exit hook is registered on first use, after whatever started the first listing,
        // so it runs before that is torn down.
        static ListingRegistry* const registry = [] {
            auto* made = new ListingRegistry;
            std::atexit([] { instance().shutDown(); });
            return made;
        }();
        return *registry;
    }

    // False once the process is exiting: nothing may start then.
    bool add(RunningListing* listing) {
        const std::lock_guard lock(mutex_);
        if (shutDown_) return false;
        listings_.push_back(listing);
        return true;
    }

    // Records the listing's started leader; false when it was cancelled meanwhile.
    bool started(RunningListing* listing, pid_t pid) {
        const std::lock_guard lock(mutex_);
        listing->pid = pid;
        return !listing->cancelled;
    }

    bool isCancelled(const RunningListing* listing) {
        const std::lock_guard lock(mutex_);
        return listing->cancelled;
    }

    void remove(RunningListing* listing) {
        const std::lock_guard lock(mutex_);
        std::erase(listings_, listing);
    }

    // Flags every listing and wakes its thread, which ends its own group.
    void cancelAll() {
        const std::lock_guard lock(mutex_);
        for (RunningListing* listing : listings_) cancel(*listing);
    }

  private:
    ListingRegistry() = default;

    static void cancel(RunningListing& listing) {
        listing.cancelled = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(listing.wakeFd, &one, sizeof one);
    }

    // At exit nobody waits for the listings' threads, so the groups are ended from here: asked
    // to stop, given the grace period, then killed. The lock is held throughout, so no listing
    // reaps its leader (and frees its group's id) meanwhile.
    void shutDown() {
        const std::lock_guard lock(mutex_);
        shutDown_ = true;
        for (RunningListing* listing : listings_) {
            cancel(*listing);
            if (listing->pid > 0) ::kill(-listing->pid, SIGTERM);
        }
        const auto deadline = Clock::now() + kStopGrace;
        Pacer pacer;
        while (Clock::now() < deadline && !allLeadersEnded()) pacer.pause();
        for (RunningListing* listing : listings_) {
            if (listing->pid > 0) ::kill(-listing->pid, SIGKILL);
        }
    }

    bool allLeadersEnded() const {
        return std::all_of(listings_.begin(), listings_.end(), [](const RunningListing* listing) {
            return listing->pid <= 0 || childHasEnded(listing->pid);
        });
    }

    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<RunningListing*> listings_;
    bool shutDown_ = false;
};

// "30 s", "250 ms".
std::string describeDuration(milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// "4 MiB", "64 KiB", "100 bytes".
std::string describeSize(size_t bytes) {
    if (bytes > 0 && bytes % (size_t{1} << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// One run of one command: its child, its pipes and what it printed.
class ListingRun {
  public:
    ListingRun(std::string program, const ListingLimits& limits)
        : program_(std::move(program)), limits_(limits) {}
    ~ListingRun() {
        closeQuietly(child_.outputFd);
        closeQuietly(child_.errorFd);
        closeQuietly(child_.endedFd);
        closeQuietly(entry_.wakeFd);
    }
    ListingRun(const ListingRun&) = delete;
    ListingRun& operator=(const ListingRun&) = delete;

    ListingResult run(const std::string& command) {
        ListingRegistry& registry = ListingRegistry::instance();
        entry_.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (entry_.wakeFd < 0) return failed(ListingFailure::NotStarted);
        if (!registry.add(&entry_)) return failed(ListingFailure::Cancelled);
        // This thread reaps the child before it returns, so it outlives the child as
        // spawnShellChild asks.
        if (!spawnShellChild(command, StandardError::OwnPipe, child_)) {
            registry.remove(&entry_);
            return failed(ListingFailure::NotStarted);
        }
        const auto deadline = Clock::now() + limits_.timeout;
        ListingFailure failure =
            registry.started(&entry_, child_.pid) ? readToEnd(deadline) : ListingFailure::Cancelled;
        if (failure == ListingFailure::None) failure = awaitLeader(deadline);
        if (failure != ListingFailure::None) stopLeader();
        killGroup();
        registry.remove(&entry_);
        const std::optional<int> status = waitForChild(child_.pid);
        if (failure != ListingFailure::None) return failed(failure);
        return finished(status);
    }

  private:
    // Reads both pipes until both end; a failure when the time, the cap or a cancel cuts it short.
    // Once the leader has ended, its group is killed, which ends the pipes, unless a process that
    // left the group holds them: that one gets the grace period, then the output read counts.
    ListingFailure readToEnd(Clock::time_point deadline) {
        std::string buffer(kReadChunk, '\0');
        std::optional<Clock::time_point> restDeadline;
        while (child_.outputFd >= 0 || child_.errorFd >= 0) {
            const auto until = restDeadline ? std::min(*restDeadline, deadline) : deadline;
            const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return until < deadline ? ListingFailure::None : ListingFailure::TimedOut;
            }
            pollfd fds[4] = {{child_.outputFd, POLLIN, 0},
                             {child_.errorFd, POLLIN, 0},
                             {entry_.wakeFd, POLLIN, 0},
                             {restDeadline ? -1 : child_.endedFd, POLLIN, 0}};
            const int ready = poll(fds, 4, static_cast<int>(std::min<int64_t>(left, 60'000)));
            if (ready < 0 && errno != EINTR) return ListingFailure::Failed;
            if (ready <= 0) continue;
            if (fds[2].revents != 0) return ListingFailure::Cancelled;
            if (fds[3].revents != 0) {
                killGroup();
                restDeadline = Clock::now() + kStopGrace;
            }
            if (fds[0].revents != 0) output_.append(readSome(child_.outputFd, buffer));
            if (fds[1].revents != 0) errorReason_.read(readSome(child_.errorFd, buffer));
            if (output_.size() > limits_.maxOutputBytes) return ListingFailure::TooMuchOutput;
        }
        return ListingFailure::None;
    }

    // What `fd` has now, in `buffer` (empty when nothing is ready yet); closes `fd` at its end.
    static std::string_view readSome(int& fd, std::string& buffer) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
        if (n <= 0) {
            closeQuietly(fd);
            return {};
        }
        return {buffer.data(), static_cast<size_t>(n)};
    }

    // The output has ended; the leader is usually gone already, or about to be.
    ListingFailure awaitLeader(Clock::time_point deadline) {
        Pacer pacer;
        while (!childHasEnded(child_.pid)) {
            if (Clock::now() >= deadline) return ListingFailure::TimedOut;
            if (ListingRegistry::instance().isCancelled(&entry_)) return ListingFailure::Cancelled;
            pacer.pause();
        }
        return ListingFailure::None;
    }

    // Asks the group to stop and gives its leader the grace period.
    void stopLeader() {
        ::kill(-child_.pid, SIGTERM);
        const auto deadline = Clock::now() + kStopGrace;
        Pacer pacer;
        while (!childHasEnded(child_.pid) && Clock::now() < deadline) pacer.pause();
    }

    // Kills whatever is left of the group, the leader too if it is still there. Members outlive
    // the leader (children of kubectl, such as a credential helper, or of a shell that forked
    // them), and would pile up with every listing; the leader is not reaped yet, so the group's
    // id is still its own.
    void killGroup() { ::kill(-child_.pid, SIGKILL); }

    ListingResult finished(std::optional<int> status) {
        ListingResult result;
        result.output = std::move(output_);
        const int code = exitCodeOf(status);
        if (code == kShellNotFoundStatus) {
            result.error = {ListingFailure::NotFound, program_ + " not found on the PATH"};
        } else if (code != 0) {
            std::string message = code < 0
                                      ? program_ + " was ended by a signal"
                                      : program_ + " exited with status " + std::to_string(code);
            if (const std::string reason = errorReason_.reason(); !reason.empty()) {
                message += ": " + reason;
            }
            result.error = {ListingFailure::Failed, std::move(message)};
        }
        return result;
    }

    ListingResult failed(ListingFailure failure) const {
        std::string message;
        switch (failure) {
            case ListingFailure::TimedOut:
                message = program_ + " did not answer within " + describeDuration(limits_.timeout);
                break;
            case ListingFailure::TooMuchOutput:
                message = program_ + " printed more than " + describeSize(limits_.maxOutputBytes);
                break;
            case ListingFailure::Cancelled:
                message = program_ + " listing cancelled";
                break;
            case ListingFailure::NotStarted:
                message = "could not start " + program_;
                break;
            default:
                message = program_ + " failed";
                break;
        }
        return {{}, {failure, std::move(message)}};
    }

    const std::string program_;
    const ListingLimits limits_;
    RunningListing entry_;
    ShellChild child_;
    std::string output_;
    // Only the reason standard error gives is shown, so only what that needs is kept of it.
    FailureReasonReader errorReason_;
};

}  // namespace

ListingResult runListing(const std::string& command, const std::string& program,
                         const ListingLimits& limits) {
    ListingRun run(program, limits);
    return run.run(command);
}

void cancelRunningListings() {
    ListingRegistry::instance().cancelAll();
}

}  // namespace ombrix
