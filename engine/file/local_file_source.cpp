// LocalFileSource: opening, indexing and reading its file, and closing. Following the file and
// its path lives in local_file_follow.cpp.
#include "engine/file/local_file_source.h"

#include <algorithm>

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
        unsettled_ = token;
        ++buildsStarted_;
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
        settle(*token);
        if (done) done(success, message);
    };
    builder->buildAsync(token, std::move(onProgress), std::move(onDone));
}

void LocalFileSource::settle(const CancellationToken& token) {
    std::lock_guard lock(buildMutex_);
    // A build started since, from the catch-up say, keeps the index incomplete until its own
    // callbacks have run.
    if (unsettled_.get() == &token) unsettled_.reset();
}

void LocalFileSource::noteBuildDue() {
    std::lock_guard lock(buildMutex_);
    // A token of no build: startIndexing puts its own in its place, and only that one settles.
    unsettled_ = std::make_shared<CancellationToken>();
}

void LocalFileSource::withChangeLockForTest(const std::function<void()>& body) {
    std::lock_guard lock(changeLock_);
    body();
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
    if (!index || !index->isComplete()) return false;
    // The index a build completed lacks what was appended meanwhile until the build's catch-up
    // took that up.
    std::lock_guard lock(buildMutex_);
    return !unsettled_;
}

LocalFileSource::BuildMark LocalFileSource::buildMark() const {
    std::lock_guard lock(buildMutex_);
    return {buildsStarted_, !unsettled_};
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

void LocalFileSource::setIndexingForTest(unsigned workers, uint64_t roundBytes) {
    std::lock_guard lock(buildMutex_);
    workersForTest_ = workers;
    roundSizeForTest_ = roundBytes;
    if (builder_) {
        builder_->setWorkerCountForTest(workers);
        builder_->setRoundSizeForTest(roundBytes);
    }
}

void LocalFileSource::close() {
    stopRotationResolver();
    stopWatching();
    stopBuild();
    {
        std::lock_guard lock(buildMutex_);
        builder_.reset();
        token_.reset();
        unsettled_.reset();
    }
    {
        std::lock_guard lock(indexMutex_);
        index_.reset();
    }
    reader_.close();
    path_.clear();
    lastSeenSize_.store(0, std::memory_order_release);
    std::shared_ptr<TimerPool> resolvers;
    {
        std::lock_guard lock(rotationMutex_);
        rotationStop_ = false;
        pathPending_ = false;
        rewritePending_ = false;
        asked_.reset();
        resolvers = std::move(resolvers_);
    }
    // The last source to let the pool go joins its threads; never under the lock.
    resolvers.reset();
}

}  // namespace ombrix
