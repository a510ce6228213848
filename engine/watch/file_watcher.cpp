#include "engine/watch/file_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/util/shared_instance.h"
#include "engine/watch/path_walk.h"
#include "engine/watch/watch_registry.h"

namespace ombrix {
namespace {

// Writes, extensions and attribute changes (a link count of 0 among them), moves and deletion of
// the watched file itself.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// Names created, removed or moved in a folder on the way to a followed file, and the folder's own
// move or deletion. A folder's watch never reports writes to the files in it.
constexpr uint32_t kEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                IN_DELETE_SELF | IN_ONLYDIR;

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

// The path in double quotes, with a double quote or backslash inside it escaped.
std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The process's one inotify descriptor and the thread that reads it, shared by every watcher
// while any of them exists.
// Thread-safe. Callbacks run on the reader thread, one at a time, never with mutex_ held.
class InotifyHub {
  public:
    // The shared hub, made on first need; null when inotify or a thread cannot be had.
    static std::shared_ptr<InotifyHub> shared();
    // Ends and joins the reader thread; never called on it (a watcher is not destroyed from a
    // callback).
    ~InotifyHub();
    InotifyHub(const InotifyHub&) = delete;
    InotifyHub& operator=(const InotifyHub&) = delete;

    // Registers `impl` for the events of the file `target` names; false (errno set) on failure.
    bool add(const std::string& target, FileWatcher::Impl* impl);
    // Registers `impl` for creations, removals and renames of `name` in `folder`; false on
    // failure.
    bool addEntry(const std::string& folder, const std::string& name, FileWatcher::Impl* impl);
    // Unregisters every watch of `impl`; then, unless it is called from that watcher's own
    // callback, waits until no callback of `impl` runs.
    void remove(FileWatcher::Impl* impl, bool fromOwnCallback);
    // Has the reader thread hand `impl` a modification soon, as if its file had been written.
    void poke(FileWatcher::Impl* impl);

  private:
    // A new hub with its reader thread running; null when inotify or a thread cannot be had.
    static std::shared_ptr<InotifyHub> make();

    using Target = WatchRegistry::Target;

    InotifyHub(int inotifyFd, int wakeFd) : inotifyFd_(inotifyFd), wakeFd_(wakeFd) {}
    bool addLocked(const std::string& target, uint32_t mask, FileWatcher::Impl* impl,
                   const std::string& name);
    void run();
    void readEvents();
    void deliverPokes();
    void dispatch(int wd, uint32_t mask, std::string_view name);
    void deliver(const Target& target, uint32_t mask);

    // Constant after construction.
    const int inotifyFd_;
    const int wakeFd_;  // written to end the reader thread, and for pokes

    // Set by make() before the hub is handed out; joined by the destructor.
    std::thread reader_;

    // Guarded by mutex_; idle_ is signalled whenever a callback ends.
    std::mutex mutex_;
    std::condition_variable idle_;
    WatchRegistry registry_;  // a watch descriptor is shared by every watcher of its file or folder
    std::vector<FileWatcher::Impl*> pokes_;       // watchers to hand a modification
    const FileWatcher::Impl* running_ = nullptr;  // whose callback runs on the reader thread
    bool stop_ = false;
};

// One watch of one FileWatcher: the descriptor that keeps the watched file in reach and the
// hub registration. Started and stopped by its owner's calls; its events are handled on the
// hub's reader thread.
class FileWatcher::Impl {
  public:
    explicit Impl(FileWatcher& owner) : owner_(owner) {}
    ~Impl() { stopWatching(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Watches the file open at `descriptor`, or the one `path` names when it is -1, and with
    // `entries` the entries of the path; false when the file cannot be watched.
    bool startWatching(const std::string& path, int descriptor, bool entries);
    void stopWatching();
    void poke();
    // Whether every entry of the path is watched (set by startWatching).
    bool watchesEntries() const { return entriesWatched_; }
    // On the reader thread, with the hub's promise that stopWatching waits for it. `entry`: the
    // event concerns an entry of the path, not the file.
    void onEvent(uint32_t mask, bool entry);

  private:
    void handleEvent(uint32_t mask, bool entry);
    std::optional<FileChangeType> classify(uint32_t mask, const std::string& path) const;
    std::optional<FileChangeType> classifyAfterLostEvents(const std::string& path) const;

    // The watcher whose callback runs on this thread, so that a stop from inside it does not
    // wait for itself.
    static thread_local Impl* tlsActive_;

    FileWatcher& owner_;
    // Written by the owner's calls while unregistered; read by handleEvent while registered.
    int fd_ = -1;  // a descriptor of the watched file: its link count tells a delete
    bool registered_ = false;
    bool entriesWatched_ = false;
    std::shared_ptr<InotifyHub> hub_;  // kept for the Impl's life once it watched
};

thread_local FileWatcher::Impl* FileWatcher::Impl::tlsActive_ = nullptr;

// ---- InotifyHub -------------------------------------------------------------------------------

std::shared_ptr<InotifyHub> InotifyHub::shared() {
    return SharedInstance<InotifyHub>::get(&InotifyHub::make);
}

std::shared_ptr<InotifyHub> InotifyHub::make() {
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return nullptr;
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        closeDescriptor(inotifyFd);
        return nullptr;
    }
    std::shared_ptr<InotifyHub> hub(new InotifyHub(inotifyFd, wakeFd));
    try {
        hub->reader_ = std::thread([raw = hub.get()] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    pthread_setname_np(hub->reader_.native_handle(), "ombrix-watch");
    return hub;
}

InotifyHub::~InotifyHub() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (reader_.joinable()) reader_.join();
    closeDescriptor(inotifyFd_);
    closeDescriptor(wakeFd_);
}

bool InotifyHub::add(const std::string& target, FileWatcher::Impl* impl) {
    std::lock_guard lock(mutex_);
    return addLocked(target, kWatchMask, impl, {});
}

bool InotifyHub::addEntry(const std::string& folder, const std::string& name,
                          FileWatcher::Impl* impl) {
    std::lock_guard lock(mutex_);
    return addLocked(folder, kEntryMask, impl, name);
}

bool InotifyHub::addLocked(const std::string& target, uint32_t mask, FileWatcher::Impl* impl,
                           const std::string& name) {
    // Adding and removing watches under the lock keeps a watch descriptor from being dropped by
    // one watcher while another takes it up for the same file. A file and a folder are never the
    // same inode, so each watch descriptor keeps the one mask it was made with.
    const int wd = inotify_add_watch(inotifyFd_, target.c_str(), mask);
    if (wd < 0) return false;
    registry_.add(wd, name, impl);
    return true;
}

void InotifyHub::remove(FileWatcher::Impl* impl, bool fromOwnCallback) {
    std::unique_lock lock(mutex_);
    std::erase(pokes_, impl);
    for (const int wd : registry_.remove(impl)) inotify_rm_watch(inotifyFd_, wd);
    if (!fromOwnCallback) idle_.wait(lock, [&] { return running_ != impl; });
}

void InotifyHub::poke(FileWatcher::Impl* impl) {
    {
        std::lock_guard lock(mutex_);
        pokes_.push_back(impl);
    }
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void InotifyHub::run() {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
        {
            // Before each wait: the wake-up that a stop writes shares its descriptor with pokes,
            // and deliverPokes may have drained it after the last look at the flag.
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0 && errno != EINTR && errno != ENOMEM) return;
        if (fds[1].revents & POLLIN) deliverPokes();
        if (fds[0].revents & POLLIN) readEvents();
    }
}

void InotifyHub::deliverPokes() {
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<FileWatcher::Impl*> poked;
    {
        std::lock_guard lock(mutex_);
        poked.swap(pokes_);
    }
    for (FileWatcher::Impl* impl : poked) deliver({impl, false}, IN_MODIFY);
}

void InotifyHub::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return;  // drained (EAGAIN)
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The name comes padded with NULs to the event's length.
            dispatch(event->wd, event->mask,
                     event->len ? std::string_view(event->name) : std::string_view());
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void InotifyHub::dispatch(int wd, uint32_t mask, std::string_view name) {
    std::vector<Target> targets;
    {
        std::lock_guard lock(mutex_);
        targets = registry_.concerned(wd, mask, name);
        // Once the kernel dropped a watch (its file or folder went away) nothing more comes from
        // it.
        if (mask & IN_IGNORED) registry_.drop(wd);
    }
    for (const Target& target : targets) deliver(target, mask);
}

void InotifyHub::deliver(const Target& target, uint32_t mask) {
    FileWatcher::Impl* const impl = target.watcher;
    {
        std::lock_guard lock(mutex_);
        // An earlier callback of this batch may have stopped it.
        if (!registry_.contains(impl)) return;
        running_ = impl;
    }
    impl->onEvent(mask, target.entry);
    {
        std::lock_guard lock(mutex_);
        running_ = nullptr;
    }
    idle_.notify_all();
}

// ---- FileWatcher::Impl ------------------------------------------------------------------------

bool FileWatcher::Impl::startWatching(const std::string& path, int descriptor, bool entries) {
    stopWatching();
    const int fd = descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 0)
                                   : ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "FileWatcher: Failed to open file for watching: %s\n",
                     quoted(path).c_str());
        return false;
    }
    if (!hub_) hub_ = InotifyHub::shared();
    fd_ = fd;
    // Through the descriptor, so that the watch is on the very file it holds, even if the path
    // was replaced meanwhile; by the path where /proc is missing.
    const bool added = hub_ && (hub_->add("/proc/self/fd/" + std::to_string(fd), this) ||
                                (descriptor < 0 && hub_->add(path, this)));
    if (!added) {
        if (hub_) hub_->remove(this, tlsActive_ == this);
        closeDescriptor(std::exchange(fd_, -1));
        std::fprintf(stderr, "FileWatcher: Failed to create dispatch source\n");
        return false;
    }
    registered_ = true;
    entriesWatched_ = entries;
    if (entries) {
        // Each name is watched before the walk looks at it: whatever changes after the walk
        // passed it is reported.
        entriesWatched_ = walkPath(path, [this](const PathEntry& entry) {
            return hub_->addEntry(entry.folder, entry.name, this);
        });
    }
    return true;
}

void FileWatcher::Impl::stopWatching() {
    entriesWatched_ = false;
    if (!registered_) return;
    registered_ = false;
    hub_->remove(this, tlsActive_ == this);
    closeDescriptor(std::exchange(fd_, -1));
}

void FileWatcher::Impl::poke() {
    if (registered_) hub_->poke(this);
}

void FileWatcher::Impl::onEvent(uint32_t mask, bool entry) {
    Impl* const previous = tlsActive_;
    tlsActive_ = this;
    try {
        handleEvent(mask, entry);
    } catch (...) {
        // A failing callback must not end the reader thread that every watcher shares.
    }
    tlsActive_ = previous;
}

void FileWatcher::Impl::handleEvent(uint32_t mask, bool entry) {
    std::string path;
    Callback callback;
    {
        std::lock_guard lock(owner_.mutex_);
        path = owner_.path_;
        callback = owner_.callback_;
    }
    // The names watched were the path's; until they are watched afresh, the path may lead
    // through others.
    if (entry) owner_.watchingEntries_.store(false, std::memory_order_release);
    if (!callback) return;
    if (entry) {
        callback(FileChangeType::PathChanged, path);
    } else if (const auto type = classify(mask, path)) {
        callback(*type, path);
    }
}

std::optional<FileChangeType> FileWatcher::Impl::classify(uint32_t mask,
                                                          const std::string& path) const {
    if (mask & IN_Q_OVERFLOW) return classifyAfterLostEvents(path);
    if (mask & IN_DELETE_SELF) return FileChangeType::Delete;
    if (mask & IN_ATTRIB) {
        // Linux reports removing the last link of a file that is still open as an attribute
        // change; the file itself goes only when its last descriptor closes.
        struct stat st;
        if (fstat(fd_, &st) == 0 && st.st_nlink == 0) return FileChangeType::Delete;
    }
    if (mask & IN_MOVE_SELF) return FileChangeType::Rename;
    if (mask & (IN_MODIFY | IN_ATTRIB)) return FileChangeType::Modify;
    return std::nullopt;
}

// The kernel's queue overflowed and events were lost: tell what became of the file by looking.
std::optional<FileChangeType> FileWatcher::Impl::classifyAfterLostEvents(
    const std::string& path) const {
    struct stat held, named;
    if (fstat(fd_, &held) != 0) return FileChangeType::Modify;
    if (held.st_nlink == 0) return FileChangeType::Delete;
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
        return FileChangeType::Rename;
    }
    return FileChangeType::Modify;
}

// ---- FileWatcher ------------------------------------------------------------------------------

FileWatcher::FileWatcher() : impl_(std::make_unique<Impl>(*this)) {}

FileWatcher::~FileWatcher() {
    stop();
    impl_->stopWatching();
    impl_.reset();
}

bool FileWatcher::watch(const std::string& path, Callback callback) {
    stop();
    std::error_code ignored;
    const auto type = std::filesystem::status(path, ignored).type();
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found) {
        return false;
    }
    return start(path, -1, std::move(callback));
}

bool FileWatcher::follow(const std::string& path, int descriptor, Callback callback) {
    if (descriptor < 0) {
        stop();
        return false;
    }
    return start(path, descriptor, std::move(callback));
}

bool FileWatcher::start(const std::string& path, int descriptor, Callback callback) {
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        callback_ = std::move(callback);
    }
    // The new watch takes the place of a running one, which startWatching stops first: the
    // watcher counts as watching throughout, as its owner asked.
    if (!impl_->startWatching(path, descriptor, descriptor >= 0)) {
        watchingEntries_.store(false, std::memory_order_release);
        watching_.store(false, std::memory_order_release);
        std::lock_guard lock(mutex_);
        callback_ = nullptr;
        return false;
    }
    watchingEntries_.store(impl_->watchesEntries(), std::memory_order_release);
    watching_.store(true, std::memory_order_release);
    return true;
}

void FileWatcher::stop() {
    if (!watching_.load(std::memory_order_acquire)) return;
    impl_->stopWatching();
    watchingEntries_.store(false, std::memory_order_release);
    watching_.store(false, std::memory_order_release);
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
}

void FileWatcher::recheck() {
    if (watching_.load(std::memory_order_acquire)) impl_->poke();
}

uint64_t FileWatcher::registrationsVisited() {
    return WatchRegistry::visitedInProcess();
}

std::string FileWatcher::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

}  // namespace ombrix
