// LocalFileSource: following its file and its path. Every look gathers what it found into a
// FileLook, takes the one verdict decideFileVerdict gives, and acts on it here: the index, the
// generation and the watch change only in this file, and only as a verdict says.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>

#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"

namespace ombrix {
namespace {

int64_t modificationTimeOf(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The checks a verdict may ask for, made on the file the reader holds.
class IndexChecks : public TextChecks {
  public:
    // Both must outlive the checks. `sample`: how many of the index's sampled blocks a check of
    // the text reads.
    IndexChecks(MMapReader& reader, const SparseLineIndex& index, SparseLineIndex::Sample sample)
        : reader_(reader), index_(index), sample_(sample) {}

    bool holdsIndexedText() override {
        asked_ = true;
        return index_.matchesFile(sample_, &whole_);
    }
    bool keepsItsMark() override { return reader_.markInFile() == reader_.mark(); }
    // Whether the text was checked, and some sampled blocks were left unread.
    bool comparedInPart() const { return asked_ && !whole_; }
    // Whether the text was checked beyond its ends.
    bool comparedBetweenEnds() const { return asked_ && sample_ != SparseLineIndex::Sample::Ends; }

  private:
    MMapReader& reader_;
    const SparseLineIndex& index_;
    const SparseLineIndex::Sample sample_;
    bool asked_ = false;
    bool whole_ = false;
};

// A look compares sampled blocks of the text beyond its ends again once the last look that did is
// this long ago, or the file grew this much since.
constexpr std::chrono::milliseconds kBetweenEndsPeriod{100};
constexpr uint64_t kBetweenEndsBytes = 1 << 20;

// How many of the index's sampled blocks a look at a file of `size` compares, when the last look
// that compared some beyond the ends was made at `comparedAt` on a file of `comparedSize`.
SparseLineIndex::Sample sampleOfLook(bool quietCheckDue, uint64_t size,
                                     std::chrono::steady_clock::time_point comparedAt,
                                     uint64_t comparedSize) {
    // The resolver's look once the file has been quiet a while reads them all. A log written
    // line by line is looked at once per write: its looks compare the ends of the text, and a
    // few sampled blocks in turn only every so often or so many bytes; the look once it is
    // quiet reads the rest.
    if (quietCheckDue) return SparseLineIndex::Sample::Whole;
    const bool longAgo = std::chrono::steady_clock::now() - comparedAt >= kBetweenEndsPeriod;
    const bool farSince = size >= comparedSize + kBetweenEndsBytes;
    return longAgo || farSince ? SparseLineIndex::Sample::InTurn : SparseLineIndex::Sample::Ends;
}

// A file, told apart from every other by its device and inode.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId idOf(const MMapReader& reader) {
    return {reader.device(), reader.inode()};
}

// The regular file `path` names through every link, as a writer opening it now would find it;
// none when it names no regular file.
std::optional<FileId> fileNamedBy(const std::string& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
    return FileId{static_cast<uint64_t>(named.st_dev), static_cast<uint64_t>(named.st_ino)};
}

// How often a swap opens what the path names, when it is pointed elsewhere each time before the
// swap can take the change lock.
constexpr int kMostSwapTries = 3;

bool isPathVerdict(FileVerdict verdict) {
    return verdict == FileVerdict::Replaced || verdict == FileVerdict::Gone ||
           verdict == FileVerdict::Back;
}

}  // namespace

// ---- Looking and acting -----------------------------------------------------------------------

void LocalFileSource::catchUpAfterIndexBuild() {
    followPathVerdict(Looker::Build, look(Looker::Build).verdict);
}

void LocalFileSource::catchUpAfterBuild(const CancellationToken& token) {
    FileVerdict verdict;
    {
        if (!changeLock_.lockUnlessCancelled(token)) return;
        std::lock_guard lock(changeLock_, std::adopt_lock);
        verdict = lookLocked(Looker::Build, nullptr).verdict;
    }
    followPathVerdict(Looker::Build, verdict);
}

void LocalFileSource::lookFrom(Looker who) {
    followPathVerdict(who, look(who).verdict);
}

LocalFileSource::Looked LocalFileSource::look(Looker who, const DueRewrite* due) {
    std::lock_guard lock(changeLock_);
    return lookLocked(who, due);
}

LocalFileSource::Looked LocalFileSource::lookLocked(Looker who, const DueRewrite* due) {
    Looked looked;
    recoveringLocked([&] {
        if (!reader_.isOpen()) return;
        const auto index = this->index();
        if (!index) return;
        const FileLook look = gatherLocked(who, due, *index);
        IndexChecks checks(reader_, *index,
                           sampleOfLook(due != nullptr, look.size, betweenEndsComparedAt_,
                                        betweenEndsComparedSize_));
        looked = {decideFileVerdict(look, checks), look.path};
        if (checks.comparedBetweenEnds()) {
            betweenEndsComparedAt_ = std::chrono::steady_clock::now();
            betweenEndsComparedSize_ = look.size;
        }
        actOnTextLocked(looked.verdict, look, *index);
        if (checks.comparedInPart()) noteCheckDue(look.size);
    });
    return looked;
}

FileLook LocalFileSource::gatherLocked(Looker who, const DueRewrite* due,
                                       const SparseLineIndex& index) {
    FileLook look;
    const bool watchWanted = watchRequested_.load(std::memory_order_acquire);
    if (pathLookWanted(who, watchWanted)) look.path = pathNames();
    look.watchLost = watchWanted && !watcher_.isWatching();
    look.building = isIndexing();
    if (look.building) {
        // The reader's size is left alone while a build runs: a build that has yet to read it
        // would index lines beyond the last seen size, which its catch-up would then never
        // announce.
        struct stat st {};
        if (fstat(reader_.descriptor(), &st) == 0) {
            look.size = static_cast<uint64_t>(st.st_size);
            look.modified = modificationTimeOf(st);
        } else {
            look.size = reader_.size();
        }
    } else {
        // Size and time from one stat: a time read apart could belong to a later write.
        const auto stamp = reader_.refreshStamp();
        look.size = stamp.size;
        look.modified = stamp.modified;
    }
    uint64_t last = lastSeenSize_.load(std::memory_order_acquire);
    // A build or an extension that found the file ending early (it shrank under them) indexed
    // less than the size last seen: what lies beyond is new to them.
    if (!look.building && index.isComplete() && index.textEnd() < last &&
        lastSeenSize_.compare_exchange_strong(last, index.textEnd())) {
        last = index.textEnd();
    }
    look.seenSize = last;
    look.seenModified = seenModified_;
    look.mustReread = mustReread_.load(std::memory_order_acquire);
    // A suspicion noted before the text was read afresh, or at another size, is no longer due.
    look.rewriteDue =
        due && due->suspected && due->size == look.size && due->generation == generationId();
    return look;
}

bool LocalFileSource::pathLookWanted(Looker who, bool watchWanted) {
    // The catch-up after a build of a source nobody watches leaves the path to the next poll.
    if (who == Looker::Build) return watchWanted;
    if (who != Looker::Write) return true;
    // A write tells nothing of the path. While every entry on the way to the file is watched, a
    // change of the path is reported on its own, and the resolver looks at it; only the first
    // look since watching began looks at what the path went through meanwhile.
    const bool sinceWatching = pathLookDue_.exchange(false, std::memory_order_acq_rel);
    return sinceWatching || !watcher_.watchesPathEntries();
}

void LocalFileSource::actOnTextLocked(FileVerdict verdict, const FileLook& look,
                                      SparseLineIndex& index) {
    switch (verdict) {
        case FileVerdict::Append:
            takeUpGrowthLocked(look, index);
            return;
        case FileVerdict::Rewrite:
            readAfreshLocked();
            return;
        case FileVerdict::RewriteSuspected:
            // Read afresh a settle time after the first look that saw it, not at once: writes
            // made meanwhile are read with it, which spares a writer still at it having the
            // whole file indexed at each of its writes.
            seenModified_ = look.modified;
            noteRewriteSuspected(look.size);
            return;
        case FileVerdict::Nothing:
        case FileVerdict::Replaced:
        case FileVerdict::Gone:
        case FileVerdict::Back:
            return;
    }
}

void LocalFileSource::followPathVerdict(Looker who, FileVerdict verdict) {
    if (!isPathVerdict(verdict)) return;
    if (who != Looker::Poll) {
        // The watcher's thread and a build's catch-up leave the path to the resolver, which
        // gives a writer time to finish replacing the file.
        notePathChanged();
        return;
    }
    if (verdict == FileVerdict::Replaced) {
        (void)swapGuarded();
    } else if (verdict == FileVerdict::Back) {
        {
            std::lock_guard lock(watchMutex_);
            if (watchRequested_.load(std::memory_order_acquire)) watchFileLocked();
        }
        if (watcher_.isWatching()) lookFrom(Looker::Watcher);
    }
}

void LocalFileSource::takeUpGrowthLocked(const FileLook& look, SparseLineIndex& index) {
    uint64_t last = look.seenSize;
    // The compare-and-swap keeps a concurrent change handler from announcing the same bytes.
    if (!lastSeenSize_.compare_exchange_strong(last, look.size)) return;
    announceGrowth(index, last, look.size);
    // The extension compared the ends of the old text again once it had read the new text:
    // written over meanwhile, the file is read afresh.
    if (index.rewriteFound()) return readAfreshLocked();
    seenModified_ = look.modified;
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
    // A search or a filter pass that reads the new generation before its build starts compares
    // what it read once that build has settled.
    noteBuildDue();
    const uint64_t generation = raiseGenerationLocked();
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

uint64_t LocalFileSource::raiseGenerationLocked() {
    const uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    runTestHook(&LocalFileSource::generationHookForTest_);
    return generation;
}

void LocalFileSource::noteSeen(const MMapReader::Stamp& stamp) {
    lastSeenSize_.store(stamp.size, std::memory_order_release);
    seenModified_ = stamp.modified;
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

// ---- Watching ---------------------------------------------------------------------------------

void LocalFileSource::startWatching() {
    bool whole = false;
    {
        std::lock_guard lock(watchMutex_);
        watchRequested_.store(true, std::memory_order_release);
        pathLookDue_.store(true, std::memory_order_release);
        watchFileLocked();
        // Whatever the file and its path went through while nobody watched is looked at now, on
        // the watcher's thread, instead of at their next change: another file at the path is
        // then taken up as one seen while watching is.
        watcher_.recheck();
        whole = watcher_.isWatching() && watcher_.watchesPathEntries();
    }
    // A watch that could not be made is tried again by the resolver, and a path that cannot be
    // watched whole is looked at by it now and then.
    if (!whole && isOpen()) notePathChanged();
}

void LocalFileSource::watchFileLocked() {
    // The very file read, by a descriptor of its own: the path may name another file by now.
    const int descriptor = reader_.duplicateDescriptor();
    if (descriptor < 0) return;
    // A file that cannot be watched leaves isWatching false; nothing else is reported.
    (void)watcher_.follow(path_, descriptor,
                          [this](FileChangeType type, const std::string&) { onFileChange(type); });
    ::close(descriptor);
}

void LocalFileSource::stopWatching() {
    std::lock_guard lock(watchMutex_);
    watchRequested_.store(false, std::memory_order_release);
    watcher_.stop();
}

void LocalFileSource::quiesce() {
    stopRotationResolver();
    stopWatching();
}

void LocalFileSource::pollForChanges() {
    if (path_.empty() || isWatching()) return;
    lookFrom(Looker::Poll);
}

void LocalFileSource::onFileChange(FileChangeType type) {
    if (type == FileChangeType::Modify) return lookFrom(Looker::Write);
    if (isOpen()) notePathChanged();
}

FileLook::Path LocalFileSource::pathNames() const {
    const std::optional<FileId> named = fileNamedBy(path_);
    if (!named) return FileLook::Path::NoFile;
    return *named == idOf(reader_) ? FileLook::Path::HeldFile : FileLook::Path::OtherFile;
}

// ---- The resolver -----------------------------------------------------------------------------

void LocalFileSource::notePathChanged() {
    std::unique_lock lock(rotationMutex_);
    // A change noted while one is pending is looked at with it.
    if (rotationStop_ || pathPending_) return;
    pathPending_ = true;
    // A new change of the path begins a new series of looks.
    if (resolving_ != Resolving::Path) pathFailures_ = 0;
    // After a quiet period the first look is made at once. One noted while the resolver looks
    // follows after a settle time, as the next look of a series does (set when that look ends).
    if (resolving_ == Resolving::Nothing) pathDue_ = TimerPool::Clock::now();
    askResolvers(lock, scheduleLocked());
}

void LocalFileSource::noteRewriteSuspected(uint64_t size) {
    std::unique_lock lock(rotationMutex_);
    if (rotationStop_) return;
    dueNoLaterLocked(TimerPool::Clock::now() + rotationSettle_);
    rewrite_ = {size, generationId(), true};
    askResolvers(lock, scheduleLocked());
}

void LocalFileSource::noteCheckDue(uint64_t size) {
    std::unique_lock lock(rotationMutex_);
    if (rotationStop_) return;
    // A rewrite suspected at this very size stays suspected; one at another size is moot.
    if (!rewritePending_ || !rewrite_.suspected || rewrite_.size != size) {
        rewrite_ = {size, generationId(), false};
    }
    dueNoLaterLocked(TimerPool::Clock::now() + rotationSettle_);
    askResolvers(lock, scheduleLocked());
}

void LocalFileSource::dueNoLaterLocked(TimerPool::Clock::time_point due) {
    // A look that notes what is pending already leaves its time as it is: however often a caller
    // looks, what is due is looked at a settle time after the first look that noted it (a writer
    // still at it then is looked at again a settle time after its next write).
    if (!rewritePending_ || due < rewriteDue_) rewriteDue_ = due;
    rewritePending_ = true;
}

std::optional<LocalFileSource::ResolverAsk> LocalFileSource::scheduleLocked() {
    // A running resolver asks for its next time when it is done.
    if (rotationStop_ || resolving_ != Resolving::Nothing) return std::nullopt;
    std::optional<TimerPool::Clock::time_point> next;
    if (pathPending_) {
        next = pathDue_;
    } else if (rewritePending_) {
        next = rewriteDue_;
    }
    if (!next || (asked_ && *asked_ <= *next)) return std::nullopt;
    if (!resolvers_) resolvers_ = TimerPool::shared();
    asked_ = next;
    ++asksUnderWay_;
    return ResolverAsk{resolvers_, *next};
}

void LocalFileSource::askResolvers(std::unique_lock<std::mutex>& lock,
                                   std::optional<ResolverAsk> ask) {
    if (!ask) return;
    // The pool may start a thread for it, and join an ended one first: not under the lock, which
    // readers of the source take. An earlier time asked for meanwhile stands in the pool.
    lock.unlock();
    ask->pool->at(this, ask->when);
    lock.lock();
    if (--asksUnderWay_ == 0) asksDone_.notify_all();
}

void LocalFileSource::stopRotationResolver() {
    std::shared_ptr<TimerPool> resolvers;
    {
        std::unique_lock lock(rotationMutex_);
        rotationStop_ = true;
        // An ask made before the stop reaches the pool before the pool forgets this source.
        asksDone_.wait(lock, [this] { return asksUnderWay_ == 0; });
        resolvers = resolvers_;
    }
    // Outside the lock, which a run of the resolver takes. Other sources' work is not waited for.
    if (resolvers) resolvers->forget(this);
}

void LocalFileSource::runDue() {
    std::unique_lock lock(rotationMutex_);
    asked_.reset();
    if (rotationStop_) return;
    const auto now = TimerPool::Clock::now();
    // A change of the path comes before a rewrite: the rewrite may be the new file's.
    if (pathPending_ && pathDue_ <= now) {
        attemptPath(lock);
    } else if (!pathPending_ && rewritePending_ && rewriteDue_ <= now) {
        takeUpDueRewrite(lock);
    }
    askResolvers(lock, scheduleLocked());
}

void LocalFileSource::attemptPath(std::unique_lock<std::mutex>& lock) {
    // Cleared before the look: a change noted while it runs is looked at next.
    pathPending_ = false;
    ++rotationAttempts_;
    resolving_ = Resolving::Path;
    lock.unlock();
    const PathTaken taken = followPathGuarded();
    lock.lock();
    resolving_ = Resolving::Nothing;
    const bool changedMeanwhile = pathPending_;
    auto pause = rotationSettle_;
    if (taken == PathTaken::Done) {
        pathFailures_ = 0;
    } else if (taken == PathTaken::Unseen) {
        pathPending_ = true;
        // Only these looks would tell of a change there: made a while apart, for as long as the
        // path cannot be watched whole.
        if (!changedMeanwhile) pause *= 5;
    } else if (++pathFailures_ < rotationMaxFailures_) {
        pathPending_ = true;
    }
    // Else it gives up until the path's next change, which the watch of its entries reports
    // however late it comes.
    if (pathPending_) pathDue_ = TimerPool::Clock::now() + pause;
}

void LocalFileSource::takeUpDueRewrite(std::unique_lock<std::mutex>& lock) {
    rewritePending_ = false;
    const DueRewrite due = rewrite_;
    resolving_ = Resolving::Rewrite;
    lock.unlock();
    lookAtDueRewrite(due);
    lock.lock();
    resolving_ = Resolving::Nothing;
    // A change of the path noted meanwhile waits its settle time from now.
    if (pathPending_) pathDue_ = TimerPool::Clock::now() + rotationSettle_;
}

void LocalFileSource::lookAtDueRewrite(const DueRewrite& due) noexcept {
    try {
        followPathVerdict(Looker::Watcher, look(Looker::Resolver, &due).verdict);
    } catch (const std::exception& e) {
        report("follow", e.what());
    } catch (...) {
        report("follow", "unknown error");
    }
}

LocalFileSource::PathTaken LocalFileSource::followPath() {
    {
        std::lock_guard lock(watchMutex_);
        // The path may lead through other names now: they are watched afresh, before the look,
        // so that a change after it is reported.
        if (watchRequested_.load(std::memory_order_acquire)) watchFileLocked();
    }
    const Looked looked = look(Looker::Resolver);
    bool followed = false;
    if (looked.verdict == FileVerdict::Replaced) {
        followed = swapGuarded();
    } else {
        // The file read may have grown while the path named none: that is taken up, the path
        // not. Watching that could not be made again just now (Back) is tried again too.
        followed = looked.path == FileLook::Path::HeldFile && looked.verdict != FileVerdict::Back;
    }
    // Asked after the look: a swap watched the new file's path, and a change reported since
    // leaves its names unwatched until the next look.
    if (watchRequested_.load(std::memory_order_acquire) && !watcher_.watchesPathEntries()) {
        return PathTaken::Unseen;
    }
    return followed ? PathTaken::Done : PathTaken::NotYet;
}

LocalFileSource::PathTaken LocalFileSource::followPathGuarded() noexcept {
    try {
        return followPath();
    } catch (const std::exception& e) {
        report("follow", e.what());
    } catch (...) {
        report("follow", "unknown error");
    }
    return PathTaken::NotYet;
}

bool LocalFileSource::swapToPathFile() {
    if (path_.empty()) return false;
    // The path may be pointed elsewhere again between opening the file it names and taking the
    // change lock: the file it names then is opened in turn, a few times at most.
    for (int tries = 0; tries < kMostSwapTries; ++tries) {
        // The file the path names now is opened before the one read is let go: a swap that finds
        // nothing leaves the source reading the file it had.
        MMapReader next;
        if (!next.open(path_)) return false;
        if (idOf(next) == idOf(reader_)) return true;
        runTestHook(&LocalFileSource::swapOpenedHookForTest_);
        uint64_t generation = 0;
        switch (swapIn(next, generation)) {
            case Swap::AlreadyRead:
                return true;
            case Swap::PathMoved:
                continue;
            case Swap::Done:
                followSwap(generation);
                return true;
        }
    }
    // Pointed elsewhere each time: the next look at the path follows it.
    return false;
}

LocalFileSource::Swap LocalFileSource::swapIn(MMapReader& next, uint64_t& generation) {
    std::lock_guard lock(changeLock_);
    // Another look may have swapped over since `next` was opened: to this very file, or, the path
    // pointed elsewhere again meanwhile, to a later one, which an earlier file must not replace.
    if (idOf(next) == idOf(reader_)) return Swap::AlreadyRead;
    if (fileNamedBy(path_) != idOf(next)) return Swap::PathMoved;
    stopBuild();
    {
        std::lock_guard build(buildMutex_);
        builder_.reset();
        token_.reset();
    }
    // The generation rises before the new file's index takes the old one's place, as when a
    // file is read afresh: a reader that finds the generation unchanged after reading the index
    // read the old file's. A scan that reads the new file before its build starts compares what
    // it read once that build has settled.
    noteBuildDue();
    generation = raiseGenerationLocked();
    reader_ = std::move(next);
    attachIndex();
    // Under the change lock, as a file read afresh is: a look that finds the new file changed
    // already starts its build after this one, never before it, where this one would clear what
    // that build indexed and then be cancelled by it.
    startIndexing(nullptr, nullptr);
    return Swap::Done;
}

void LocalFileSource::followSwap(uint64_t generation) {
    notifyObservers([generation](ISourceObserver* observer) { observer->onRotate(generation); });
    runTestHook(&LocalFileSource::swapHookForTest_);
    // The old file's watch runs on until the new file's takes its place: a change it reports
    // meanwhile has the new file looked at, which costs a look and misses nothing.
    bool watching = false;
    {
        std::lock_guard lock(watchMutex_);
        if (watchRequested_.load(std::memory_order_acquire)) watchFileLocked();
        watching = watcher_.isWatching();
    }
    // The new file may have grown, and the path changed again, before the watch began.
    if (watching) lookFrom(Looker::Watcher);
}

void LocalFileSource::runTestHook(std::function<void()> LocalFileSource::*hook) {
    std::function<void()> copy;
    {
        std::lock_guard lock(rotationMutex_);
        copy = this->*hook;
    }
    if (copy) copy();
}

bool LocalFileSource::swapGuarded() noexcept {
    try {
        return swapToPathFile();
    } catch (const std::exception& e) {
        report("follow to its replacement", e.what());
    } catch (...) {
        report("follow to its replacement", "unknown error");
    }
    return false;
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

bool LocalFileSource::resolverQuietForTest() {
    std::lock_guard lock(rotationMutex_);
    return !pathPending_ && !rewritePending_ && resolving_ == Resolving::Nothing;
}

void LocalFileSource::setSwapHookForTest(std::function<void()> hook) {
    std::lock_guard lock(rotationMutex_);
    swapHookForTest_ = std::move(hook);
}

void LocalFileSource::setSwapOpenedHookForTest(std::function<void()> hook) {
    std::lock_guard lock(rotationMutex_);
    swapOpenedHookForTest_ = std::move(hook);
}

void LocalFileSource::setGenerationHookForTest(std::function<void()> hook) {
    std::lock_guard lock(rotationMutex_);
    generationHookForTest_ = std::move(hook);
}

}  // namespace ombrix
