#include "engine/file/local_file_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "engine/file/line_index.h"
#include "engine/format/timestamp_parser.h"

namespace ombrix {
namespace {

std::atomic<uint32_t> gNextSourceId{1};

}  // namespace

LocalFileSource::LocalFileSource() : sourceId_(gNextSourceId.fetch_add(1)) {}

LocalFileSource::~LocalFileSource() {
    LocalFileSource::close();
}

bool LocalFileSource::open(const std::string& path) {
    close();
    if (!reader_.open(path)) return false;
    path_ = path;
    attachIndex();
    return true;
}

void LocalFileSource::attachIndex() {
    inode_.store(reader_.inode(), std::memory_order_release);
    auto index = std::make_shared<SparseLineIndex>(&reader_, 1000);
    {
        std::lock_guard lock(indexMutex_);
        index_ = index;
    }
    auto builder = std::make_shared<IndexBuilder>(&reader_, std::move(index));
    {
        std::lock_guard lock(buildMutex_);
        builder->setWorkerCountForTest(workersForTest_);
        builder->setRoundSizeForTest(roundSizeForTest_);
        builder_ = std::move(builder);
    }
    noteSeen(reader_.stamp());
    mustReread_.store(false, std::memory_order_release);
}

std::shared_ptr<IndexBuilder> LocalFileSource::currentBuilder() const {
    std::lock_guard lock(buildMutex_);
    return builder_;
}

std::shared_ptr<SparseLineIndex> LocalFileSource::index() const {
    std::lock_guard lock(indexMutex_);
    return index_;
}

void LocalFileSource::stopBuild() {
    CancellationTokenPtr token;
    std::shared_ptr<IndexBuilder> builder;
    {
        std::lock_guard lock(buildMutex_);
        ++stopsUnderWay_;
        token = token_;
        builder = builder_;
    }
    if (token) token->cancel();
    changeLock_.wakeWaiters();
    if (builder) builder->waitForCompletion();
    std::lock_guard lock(buildMutex_);
    --stopsUnderWay_;
}

void LocalFileSource::startIndexing(IndexProgressCallback progress, IndexDoneCallback done) {
    auto builder = currentBuilder();
    if (!builder) return;
    stopBuild();
    auto token = std::make_shared<CancellationToken>();
    {
        std::lock_guard lock(buildMutex_);
        // A catch-up that rebuilds from the builder's thread may start a build while another
        // thread waits for that thread to end: the new build ends at once instead.
        if (stopsUnderWay_ > 0) token->cancel();
        token_ = token;
    }
    auto onProgress = [progress = std::move(progress)](float fraction, uint64_t lines) {
        if (progress) progress(fraction, lines);
    };
    auto onDone = [this, token, done = std::move(done)](bool success, const char* message) {
        if (success) {
            catchUpAfterBuild(*token);
        } else if (!token->isCancelled()) {
            // Out of memory or threads: the next look at the file indexes it afresh.
            mustReread_.store(true, std::memory_order_release);
            report("index", message ? message : "indexing failed");
        }
        if (done) done(success, message);
    };
    builder->buildAsync(token, std::move(onProgress), std::move(onDone));
}

void LocalFileSource::catchUpAfterIndexBuild() {
    std::lock_guard lock(changeLock_);
    recoveringLocked([this] { catchUpLocked(); });
}

void LocalFileSource::withChangeLockForTest(const std::function<void()>& body) {
    std::lock_guard lock(changeLock_);
    body();
}

void LocalFileSource::catchUpAfterBuild(const CancellationToken& token) {
    if (!changeLock_.lockUnlessCancelled(token)) return;
    std::lock_guard lock(changeLock_, std::adopt_lock);
    recoveringLocked([this] { catchUpLocked(); });
}

template <typename Body>
void LocalFileSource::recoveringLocked(Body body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        recoverLocked(e.what());
    } catch (...) {
        recoverLocked("unknown error");
    }
}

void LocalFileSource::recoverLocked(std::string_view cause) noexcept {
    // The change may have been taken up halfway (the index extended in part, the size last seen
    // moved on): the file is indexed afresh, now if that can be done, else at the next look.
    mustReread_.store(true, std::memory_order_release);
    try {
        if (reader_.isOpen()) readAfreshLocked();
    } catch (...) {
        report("follow", cause);
    }
}

void LocalFileSource::report(std::string_view action, std::string_view cause) noexcept {
    try {
        const std::string message =
            "cannot " + std::string(action) + " " + path_ + ": " + std::string(cause);
        notifyObservers([&](ISourceObserver* observer) { observer->onError(message); });
    } catch (...) {
        // Out of memory while telling of a failure: nothing more can be said.
    }
}

void LocalFileSource::catchUpLocked() {
    if (!reader_.isOpen()) return;
    auto index = this->index();
    if (!index) return;
    // Size and time from one stat: a time read apart could belong to a later write.
    const auto [size, modified] = reader_.refreshStamp();
    if (mustReread_.load(std::memory_order_acquire)) return readAfreshLocked();
    uint64_t last = lastSeenSize_.load(std::memory_order_acquire);
    // A build or an extension that found the file ending early (it shrank under them) indexed
    // less than the size last seen: what lies beyond is new to them.
    if (index->isComplete() && index->textEnd() < last &&
        lastSeenSize_.compare_exchange_strong(last, index->textEnd())) {
        last = index->textEnd();
    }
    if (size < last) return readAfreshLocked();
    if (size == last) {
        // Other bytes at either end of the indexed text: written over in place, or emptied and
        // written again.
        if (!index->matchesFile()) return readAfreshLocked();
        // A new modification time alone: written over somewhere between the ends (or only
        // touched). Read afresh once such writes have stopped, as a writer still at it would
        // have the whole file indexed again and again. An empty file holds nothing to write
        // over: its new time is the truncation's, which a look may see after its new size.
        if (modified != seenModified_) {
            seenModified_ = modified;
            if (size > 0) noteRewriteSuspected(size);
        }
        return;
    }
    // Text written into an empty file may begin with a byte-order mark, and text shorter than a
    // mark may have been the first bytes of one. Either way the lines read otherwise from the
    // first byte on: the file is read afresh under a new generation, so the encoding never
    // changes under a view's pass that read it before.
    if (last < kLongestMark && reader_.markInFile() != reader_.mark()) return readAfreshLocked();
    // The compare-and-swap keeps a concurrent change handler from announcing the same bytes.
    if (!lastSeenSize_.compare_exchange_strong(last, size)) return;
    announceGrowth(*index, last, size);
    // Size alone cannot tell a file emptied and written again, or written over and grown, from
    // one that grew: the extension compared the bytes at both ends of the text it held.
    if (index->rewriteFound()) return readAfreshLocked();
    seenModified_ = modified;
}

void LocalFileSource::announceGrowth(SparseLineIndex& index, uint64_t last, uint64_t size) {
    const uint64_t old = index.totalLines();
    const bool provisional = index.hasProvisionalTail();
    const uint64_t added = index.extendFrom(last, size);
    if (added == 0) return;
    AppendEvent event;
    event.generation = generationId();
    event.previousEnd = last;
    event.newEnd = size;
    event.firstNewLine = provisional && old > 0 ? old - 1 : old;
    notifyObservers([&](ISourceObserver* observer) { observer->onAppend(event); });
}

template <typename Tell>
void LocalFileSource::notifyObservers(Tell tell) {
    std::lock_guard lock(observerMutex_);
    for (ISourceObserver* observer : observers_) {
        try {
            tell(observer);
        } catch (...) {
            // An observer's failure is its own: the others are still told, and the source goes on
            // following its file on this engine thread.
        }
    }
}

LineSlice LocalFileSource::getLine(uint64_t line) {
    if (!reader_.isOpen()) return {};
    auto index = this->index();
    if (!index) return {};
    const uint64_t offset = index->offsetOfLine(line);
    if (offset == 0 && line != 0) return {};
    if (!reader_.isOpen()) return {};
    return reader_.getLine(offset, kMaxLineLength, MMapReader::Access::Lookup);
}

void LocalFileSource::readLine(uint64_t line, std::string& text) {
    const LineSlice slice = getLine(line);
    if (slice.exists()) {
        text.assign(slice.text);
    } else {
        text.clear();
    }
}

uint64_t LocalFileSource::estimatedLineCount() const {
    auto index = this->index();
    return index ? index->totalLines() : 0;
}

bool LocalFileSource::isIndexComplete() const {
    auto index = this->index();
    return index && index->isComplete();
}

std::optional<int64_t> LocalFileSource::getTimestamp(uint64_t line) {
    std::string text;
    readLine(line, text);
    if (text.empty()) return std::nullopt;
    return TimestampParser::parse(text);
}

SourceState LocalFileSource::state() const {
    return {reader_.path(), reader_.inode(), reader_.size(), generationId()};
}

void LocalFileSource::subscribe(ISourceObserver* observer) {
    if (!observer) return;
    std::lock_guard lock(observerMutex_);
    observers_.push_back(observer);
}

void LocalFileSource::unsubscribe(ISourceObserver* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

float LocalFileSource::indexingProgress() const {
    auto builder = currentBuilder();
    return builder ? builder->progress() : 0.0f;
}

bool LocalFileSource::isIndexing() const {
    auto builder = currentBuilder();
    return builder && builder->isBuilding();
}

void LocalFileSource::waitForIndex() {
    if (auto builder = currentBuilder()) builder->waitForCompletion();
}

void LocalFileSource::stopRotationResolver() {
    std::thread resolver;
    {
        std::lock_guard lock(rotationMutex_);
        rotationStop_ = true;
        resolver = std::move(rotationThread_);
    }
    rotationWake_.notify_all();
    // Joined outside the lock: the resolver takes it to see the stop flag.
    if (resolver.joinable()) resolver.join();
}

// ---- Watching and rotation ------------------------------------------------------------------

void LocalFileSource::startWatching() {
    {
        std::lock_guard lock(watchMutex_);
        watchRequested_ = true;
        watchFileLocked();
        // Whatever the file went through while nobody watched it is looked at now, on the
        // watcher's thread, instead of at its next change.
        watcher_.recheck();
    }
    // Replaced while nobody watched it: taken up as a rotation seen while watching is.
    if (!path_.empty() && pathNames() != PathNames::HeldFile) noteRotationSuspected();
}

void LocalFileSource::watchFileLocked() {
    if (!reader_.isOpen()) return;
    // A path that cannot be watched leaves isWatching false; nothing else is reported.
    (void)watcher_.watch(reader_.path(),
                         [this](FileChangeType type, const std::string&) { onFileChange(type); });
}

void LocalFileSource::stopWatching() {
    std::lock_guard lock(watchMutex_);
    watchRequested_ = false;
    watcher_.stop();
}

void LocalFileSource::quiesce() {
    stopRotationResolver();
    stopWatching();
}

void LocalFileSource::pollForChanges() {
    if (path_.empty() || isWatching()) return;
    // Another file under the path (moved away and created again, renamed over), or a reopen
    // that failed before: read the file there now.
    if (!reader_.isOpen() || pathNames() == PathNames::AnotherFile) {
        (void)swapGuarded();
        return;
    }
    lookAtFile();
}

LocalFileSource::PathNames LocalFileSource::pathNames() const {
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) return PathNames::Nothing;
    const bool held = static_cast<uint64_t>(named.st_ino) == reader_.inode() &&
                      static_cast<uint64_t>(named.st_dev) == reader_.device();
    return held ? PathNames::HeldFile : PathNames::AnotherFile;
}

uint64_t LocalFileSource::sizeOnDisk() const {
    struct stat st;
    if (fstat(reader_.descriptor(), &st) != 0) return reader_.size();
    return static_cast<uint64_t>(st.st_size);
}

void LocalFileSource::onFileChange(FileChangeType type) {
    if (type != FileChangeType::Modify) {
        if (isOpen()) noteRotationSuspected();
        return;
    }
    lookAtFile();
}

void LocalFileSource::lookAtFile() {
    std::lock_guard lock(changeLock_);
    lookAtFileLocked();
}

void LocalFileSource::lookAtFileLocked() {
    if (!reader_.isOpen()) return;
    // A running build looks at the file again in its catch-up when it ends, which sees whatever
    // this change did. The reader's size is left alone meanwhile: a build that has yet to read it
    // would index lines beyond the last seen size, which its catch-up would then never announce.
    // A shrink is handled at once, though: the build would end with lines the file no longer has.
    // A file written over in place meanwhile has a new modification time when the catch-up
    // looks, and is indexed afresh then.
    if (isIndexing() && sizeOnDisk() >= lastSeenSize_.load(std::memory_order_acquire)) return;
    recoveringLocked([this] { catchUpLocked(); });
}

void LocalFileSource::readAfreshLocked() {
    {
        // The build started below reads what any rewrite noted so far wrote.
        std::lock_guard lock(rotationMutex_);
        rewritePending_ = false;
    }
    // The file as it is now, not as the look that found it changed saw it: it may have changed
    // again since, and the build and the size seen must describe the same text. The generation
    // rises once that text is fixed: a change made before is part of it, one made after is
    // found by the next look; another thread reading the size again meanwhile changes neither.
    // (The running build is about to be cancelled: the new size cannot lead it past what it will
    // announce.)
    const MMapReader::Stamp stamp = reader_.refreshStamp();
    const uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The old build stops before the index is cleared, so that nothing it finds lands there.
    stopBuild();
    if (auto index = this->index()) index->clear();
    // Nothing the reader kept of the old text is shown again, and the new text may begin with
    // another byte-order mark, or none.
    reader_.dropCachedBytes();
    reader_.detectEncoding();
    noteSeen(stamp);
    startIndexing(nullptr, nullptr);
    mustReread_.store(false, std::memory_order_release);
    notifyObservers([generation](ISourceObserver* observer) { observer->onTruncate(generation); });
}

void LocalFileSource::noteRotationSuspected() {
    std::lock_guard lock(rotationMutex_);
    if (rotationStop_) return;
    rotationPending_ = true;
    if (!rotationThread_.joinable()) rotationThread_ = std::thread([this] { rotationResolver(); });
    rotationWake_.notify_all();
}

void LocalFileSource::noteSeen(const MMapReader::Stamp& stamp) {
    lastSeenSize_.store(stamp.size, std::memory_order_release);
    seenModified_ = stamp.modified;
}

void LocalFileSource::noteRewriteSuspected(uint64_t size) {
    std::lock_guard lock(rotationMutex_);
    if (rotationStop_) return;
    rewritePending_ = true;
    rewriteSize_ = size;
    rewriteDue_ = std::chrono::steady_clock::now() + rotationSettle_;
    if (!rotationThread_.joinable()) rotationThread_ = std::thread([this] { rotationResolver(); });
    rotationWake_.notify_all();
}

void LocalFileSource::rotationResolver() {
    int failures = 0;
    std::unique_lock lock(rotationMutex_);
    while (true) {
        if (rotationPending_) {
            // Give the writer time to create the replacement. Further events do not shorten the
            // pause; only a stop does.
            const auto until = std::chrono::steady_clock::now() + rotationSettle_;
            if (rotationWake_.wait_until(lock, until, [this] { return rotationStop_; })) return;
            if (!rotationPending_) continue;
        } else if (rewritePending_) {
            if (rewriteDue(lock)) {
                const uint64_t size = rewriteSize_;
                lock.unlock();
                rereadAfterRewrite(size);
                lock.lock();
            }
            if (rotationStop_) return;
            continue;
        } else {
            // After a quiet period the first attempt is made at once.
            rotationWake_.wait(
                lock, [this] { return rotationStop_ || rotationPending_ || rewritePending_; });
            if (rotationStop_) return;
            if (!rotationPending_) continue;
            failures = 0;
        }
        ++rotationAttempts_;
        lock.unlock();
        const bool swapped = swapGuarded();
        lock.lock();
        if (swapped) {
            // The swap cleared `pending` before it watched the new file; set again, it concerns
            // the new file.
            failures = 0;
        } else if (++failures >= rotationMaxFailures_) {
            rotationPending_ = false;  // until the next delete or rename
        }
    }
}

bool LocalFileSource::rewriteDue(std::unique_lock<std::mutex>& lock) {
    // Each rewrite noted meanwhile puts the reading off; a rotation comes first.
    const auto due = rewriteDue_;
    if (rotationWake_.wait_until(lock, due, [this] { return rotationStop_ || rotationPending_; })) {
        return false;
    }
    if (!rewritePending_ || rewriteDue_ > due) return false;
    rewritePending_ = false;
    return true;
}

void LocalFileSource::rereadAfterRewrite(uint64_t suspectedSize) {
    std::lock_guard lock(changeLock_);
    if (!reader_.isOpen()) return;
    // An appending writer sets the file's new time before its new size, so a look in between saw
    // a new time at the old size. A file that has grown since was appended to: the growth is
    // taken up as any other (by the running build's catch-up, if one runs), and only a file still
    // at that size was written over in place.
    if (sizeOnDisk() > suspectedSize) return lookAtFileLocked();
    recoveringLocked([this] { readAfreshLocked(); });
}

bool LocalFileSource::swapToRotatedFile() {
    const std::string path = path_;
    if (path.empty()) return false;
    std::error_code ignored;
    const auto type = std::filesystem::status(path, ignored).type();
    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found) {
        return false;
    }
    {
        MMapReader probe;
        // The same file still there is no replacement.
        if (!probe.open(path) ||
            (probe.inode() == reader_.inode() && probe.device() == reader_.device())) {
            return false;
        }
    }
    {
        std::lock_guard lock(watchMutex_);
        watcher_.stop();
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(changeLock_);
        stopBuild();
        {
            std::lock_guard build(buildMutex_);
            builder_.reset();
            token_.reset();
        }
        reader_.close();
        // A failed reopen leaves the source reading nothing until a later attempt succeeds.
        if (!reader_.open(path)) return false;
        attachIndex();
        generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
        // Under the change lock, as a file read afresh is: a look that finds the new file changed
        // already (watching resumed meanwhile) starts its build after this one, never before it,
        // where this one would clear what that build indexed and then be cancelled by it.
        startIndexing(nullptr, nullptr);
    }
    {
        std::lock_guard lock(rotationMutex_);
        rotationPending_ = false;
    }
    bool watching = false;
    {
        std::lock_guard lock(watchMutex_);
        if (watchRequested_) watchFileLocked();
        watching = watcher_.isWatching();
    }
    notifyObservers([generation](ISourceObserver* observer) { observer->onRotate(generation); });
    if (watching) {
        // The path is watched, not the file reopened: a replacement that came in between is
        // watched instead of it, and is taken up next.
        if (pathNames() != PathNames::HeldFile) noteRotationSuspected();
        // The new file may have grown between the reopen and the watch; a build that ended
        // before the watch began did its catch-up too early to see that.
        lookAtFile();
    }
    return true;
}

bool LocalFileSource::swapGuarded() noexcept {
    try {
        return swapToRotatedFile();
    } catch (const std::exception& e) {
        report("follow to its replacement", e.what());
    } catch (...) {
        report("follow to its replacement", "unknown error");
    }
    return false;
}

void LocalFileSource::setIndexingForTest(unsigned workers, uint64_t roundBytes) {
    std::lock_guard lock(buildMutex_);
    workersForTest_ = workers;
    roundSizeForTest_ = roundBytes;
    if (builder_) {
        builder_->setWorkerCountForTest(workers);
        builder_->setRoundSizeForTest(roundBytes);
    }
}

void LocalFileSource::setRotationTimingForTest(std::chrono::milliseconds settle, int attempts) {
    std::lock_guard lock(rotationMutex_);
    rotationSettle_ = settle;
    rotationMaxFailures_ = attempts;
}

int LocalFileSource::rotationAttemptsForTest() {
    std::lock_guard lock(rotationMutex_);
    return rotationAttempts_;
}

void LocalFileSource::close() {
    stopRotationResolver();
    stopWatching();
    stopBuild();
    {
        std::lock_guard lock(buildMutex_);
        builder_.reset();
        token_.reset();
    }
    {
        std::lock_guard lock(indexMutex_);
        index_.reset();
    }
    reader_.close();
    path_.clear();
    lastSeenSize_.store(0, std::memory_order_release);
    std::lock_guard lock(rotationMutex_);
    rotationStop_ = false;
    rotationPending_ = false;
    rewritePending_ = false;
}

}  // namespace ombrix
