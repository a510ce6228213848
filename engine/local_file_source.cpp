/*
 * Serves the lines of a local file by number and tells observers when the file grows. open sets up
 * the reader, a sparse index over it and a builder; startIndexing then fills the index in the
 * background, and a successful build is followed by a catch-up over bytes that arrived meanwhile.
 * The index and builder are shared pointers copied out under their own mutexes, so a caller keeps
 * its copy alive while close drops the members. lastSeenSize_ marks how far growth has been
 * announced, and close stops the background work before it releases what that work uses.
 */
#include "engine/local_file_source.h"

#include <algorithm>

#include "engine/line_index.h"
#include "engine/timestamp_parser.h"

namespace ombrix {
namespace {

std::atomic<uint32_t> gNextSourceId{1};

}  // namespace

LocalFileSource::LocalFileSource() : sourceId_(gNextSourceId.fetch_add(1)) {}

// The build callback captures `this` and the resolver thread must be joined before its std::thread
// is destroyed, so both are stopped here.
LocalFileSource::~LocalFileSource() {
    LocalFileSource::close();
}

// Closes first, so a failed open leaves the source without index or builder. Indexing does not
// start until startIndexing is called.
bool LocalFileSource::open(const std::string& path) {
    close();
    if (!reader_.open(path)) return false;
    inode_.store(reader_.inode(), std::memory_order_release);
    auto index = std::make_shared<SparseLineIndex>(&reader_, 1000);
    {
        std::lock_guard lock(indexMutex_);
        index_ = index;
    }
    auto builder = std::make_shared<IndexBuilder>(&reader_, std::move(index));
    {
        std::lock_guard lock(buildMutex_);
        builder_ = std::move(builder);
    }
    // Growth is measured from the size at opening; the catch-up after the build compares against
    // it.
    lastSeenSize_.store(reader_.size(), std::memory_order_release);
    return true;
}

std::shared_ptr<IndexBuilder> LocalFileSource::currentBuilder() const {
    std::lock_guard lock(buildMutex_);
    return builder_;
}

std::shared_ptr<SparseLineIndex> LocalFileSource::index() const {
    std::lock_guard lock(indexMutex_);
    return index_;
}

// Works on copies and waits with buildMutex_ released, since currentBuilder takes that mutex and
// would otherwise block until the build ends.
void LocalFileSource::stopBuild() {
    CancellationTokenPtr token;
    std::shared_ptr<IndexBuilder> builder;
    {
        std::lock_guard lock(buildMutex_);
        token = token_;
        builder = builder_;
    }
    if (token) token->cancel();
    // The build's done step may be waiting for changeLock_ in catchUpAfterBuild. It is woken after
    // the cancel, so that it finds the token cancelled.
    changeLock_.wakeWaiters();
    if (builder) builder->waitForCompletion();
}

// Replaces a running build: the old one is cancelled and waited for before the new one starts.
// Without an open file it returns and calls neither callback.
void LocalFileSource::startIndexing(IndexProgressCallback progress, IndexDoneCallback done) {
    auto builder = currentBuilder();
    if (!builder) return;
    stopBuild();
    // stopBuild cancelled the previous token, so each build gets its own.
    auto token = std::make_shared<CancellationToken>();
    {
        std::lock_guard lock(buildMutex_);
        token_ = token;
    }
    auto onProgress = [progress = std::move(progress)](float fraction, uint64_t lines) {
        if (progress) progress(fraction, lines);
    };
    auto onDone = [this, token, done = std::move(done)](bool success, const char* message) {
        // Catches up before reporting, so that the callback's receiver finds appended lines
        // already in the index. The captured token stays alive for this call even after token_ is
        // replaced.
        if (success) catchUpAfterBuild(*token);
        if (done) done(success, message);
    };
    builder->buildAsync(token, std::move(onProgress), std::move(onDone));
}

void LocalFileSource::catchUpAfterIndexBuild() {
    std::lock_guard lock(changeLock_);
    catchUpLocked();
}

void LocalFileSource::withChangeLockForTest(const std::function<void()>& body) {
    std::lock_guard lock(changeLock_);
    body();
}

void LocalFileSource::catchUpAfterBuild(const CancellationToken& token) {
    if (!changeLock_.lockUnlessCancelled(token)) return;
    // The lock is already held here; adopt_lock makes the guard release it without taking it
    // again.
    std::lock_guard lock(changeLock_, std::adopt_lock);
    catchUpLocked();
}

// The caller holds changeLock_. A file that shrank or kept its size announces nothing. If it went
// from 5000 to 6200 bytes, whoever moves lastSeenSize_ to 6200 announces that range.
void LocalFileSource::catchUpLocked() {
    if (!reader_.isOpen()) return;
    const uint64_t size = reader_.refreshSize();
    uint64_t last = lastSeenSize_.load(std::memory_order_acquire);
    // The compare-and-swap keeps a concurrent change handler from announcing the same bytes.
    if (last >= size || !lastSeenSize_.compare_exchange_strong(last, size)) return;
    announceGrowth(last, size);
}

void LocalFileSource::announceGrowth(uint64_t last, uint64_t size) {
    auto index = this->index();
    if (!index) return;
    // Both values are read before extendFrom, which overwrites them.
    const uint64_t old = index->totalLines();
    const bool provisional = index->hasProvisionalTail();
    const uint64_t added = index->extendFrom(last, size);
    if (added == 0) return;
    AppendEvent event;
    event.generation = generationId();
    event.previousEnd = last;
    event.newEnd = size;
    event.firstNewLine = provisional && old > 0 ? old - 1 : old;
    // The observers are called with the mutex held, so an unsubscribe on another thread returns
    // only after a running round of calls has ended.
    std::lock_guard lock(observerMutex_);
    for (ISourceObserver* observer : observers_) observer->onAppend(event);
}

LineSlice LocalFileSource::getLine(uint64_t line) {
    if (!reader_.isOpen()) return {};
    auto index = this->index();
    if (!index) return {};
    const uint64_t offset = index->offsetOfLine(line);
    if (offset == 0 && line != 0) return {};
    // Another thread may have closed the reader during the lookup.
    if (!reader_.isOpen()) return {};
    return reader_.getLine(offset, kMaxLineLength);
}

// Copies the text, so it outlives the slice. A missing line and an empty one both leave `text`
// empty; getLine tells them apart.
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

// Removes each entry of this observer; subscribe does not check for duplicates, and one added
// twice is called twice per event.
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
        // Set under the mutex, so a resolver that checks the flag under it before waiting cannot
        // miss the wake-up. Moving the thread out leaves a second call nothing to join.
        rotationStop_ = true;
        resolver = std::move(rotationThread_);
    }
    rotationWake_.notify_all();
    // Joined outside the lock: the resolver takes it to see the stop flag.
    if (resolver.joinable()) resolver.join();
}

// The order matters: the resolver and the build end first, then the builder and index go, and the
// reader they point to is closed last. Calling it on a closed source does no harm.
void LocalFileSource::close() {
    stopRotationResolver();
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
    lastSeenSize_.store(0, std::memory_order_release);
    // The stop flag is cleared only now, after the resolver was joined, so that the source can be
    // opened again.
    std::lock_guard lock(rotationMutex_);
    rotationStop_ = false;
    rotationPending_ = false;
}

}  // namespace ombrix
