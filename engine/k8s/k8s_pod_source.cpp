#include "engine/k8s/k8s_pod_source.h"

#include <algorithm>

#include "engine/format/timestamp_parser.h"
#include "engine/k8s/process_reader.h"

namespace ombrix {
namespace {

std::string identityOf(const K8sConnectionConfig& config) {
    std::string identity = "k8s://" + config.namespace_ + "/" + config.name;
    if (!config.container.empty()) identity += "/" + config.container;
    return identity;
}

}  // namespace

std::atomic<uint32_t> K8sPodSource::nextSourceId_{1000};

K8sPodSource::K8sPodSource(uint64_t maxLines, std::chrono::milliseconds reconnectDelay,
                           uint64_t maxBytes)
    : sourceId_(nextSourceId_.fetch_add(1)),
      maxLines_(std::max<uint64_t>(maxLines, 2)),
      maxBytes_(maxBytes),
      reconnectDelay_(reconnectDelay) {}

K8sPodSource::~K8sPodSource() {
    close();
}

bool K8sPodSource::connect(const K8sConnectionConfig& config) {
    close();
    if (KubectlClient::refusalOf(config)) {
        state_.store(StreamState::Failed, std::memory_order_release);
        return false;
    }
    {
        const std::lock_guard lock(bufferMutex_);
        identity_ = identityOf(config);
    }
    {
        const std::lock_guard lock(controlMutex_);
        stopping_.store(false, std::memory_order_release);
        config_ = config;
    }
    if (startReader(std::make_unique<ProcessReader>(), config)) return true;
    state_.store(StreamState::Failed, std::memory_order_release);
    return false;
}

bool K8sPodSource::startReader(std::unique_ptr<ProcessReader> reader,
                               const K8sConnectionConfig& config) {
    wireProcessCallbacks(*reader);
    const std::string command = KubectlClient::buildLogsCommand(config);
    {
        const std::lock_guard lock(controlMutex_);
        if (stopping_.load(std::memory_order_acquire)) return false;
        // Set before the child runs, so an immediate clean exit is not overwritten.
        state_.store(StreamState::Streaming, std::memory_order_release);
    }
    // Spawned without the lock: a fork takes seconds on a loaded machine, and a stop asked for
    // meanwhile (a window closing) must not wait for it.
    if (!reader->spawn(command)) return false;
    std::unique_ptr<ProcessReader> replaced;  // destroyed after the lock is released
    const std::lock_guard lock(controlMutex_);
    replaced = std::move(reader_);
    reader_ = std::move(reader);
    // A stop asked for during the spawn found no child to end; this one is ended now, and close
    // retires its reader.
    if (stopping_.load(std::memory_order_acquire)) reader_->kill();
    // An exit of the child that came first waits for its reader to be installed.
    controlChanged_.notify_all();
    return true;
}

void K8sPodSource::wireProcessCallbacks(ProcessReader& reader) {
    reader.setLineCallback([this](const std::string& line) { onLine(line); });
    reader.setExitCallback([this, &reader](int code) { onProcessExit(reader, code); });
}

void K8sPodSource::onLine(const std::string& line) {
    auto text = std::make_shared<const std::string>(line);
    AppendEvent event;
    bool halved = false;
    {
        const std::lock_guard lock(bufferMutex_);
        event.generation = generation_.load(std::memory_order_relaxed);
        event.previousEnd = lines_.size();
        event.firstNewLine = event.previousEnd;
        bytes_ += text->size();
        lines_.push_back(std::move(text));
        event.newEnd = lines_.size();
        if (const size_t drop = linesToDropLocked(); drop > 0) {
            // Dropping the older half at once keeps appends cheap: one pass per half a buffer.
            for (size_t i = 0; i < drop; ++i) bytes_ -= lines_[i]->size();
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(drop));
            droppedLines_ += drop;
            event.generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
            halved = true;
        }
    }
    const std::lock_guard lock(observerMutex_);
    for (ISourceObserver* observer : observers_) {
        if (halved) {
            observer->onTruncate(event.generation);
        } else {
            observer->onAppend(event);
        }
    }
}

size_t K8sPodSource::linesToDropLocked() const {
    size_t drop = lines_.size() >= maxLines_ ? lines_.size() / 2 : 0;
    if (bytes_ <= maxBytes_) return drop;
    uint64_t kept = bytes_;
    for (size_t i = 0; i < drop; ++i) kept -= lines_[i]->size();
    // A line longer than half the budget is kept alone: the newest line is never dropped.
    while (kept > maxBytes_ / 2 && drop + 1 < lines_.size()) kept -= lines_[drop++]->size();
    return drop;
}

void K8sPodSource::onProcessExit(ProcessReader& ended, int code) {
    if (stopping_.load(std::memory_order_acquire)) return;
    if (code != 0) {
        attemptReconnect(ended);
        return;
    }
    state_.store(StreamState::Disconnected, std::memory_order_release);
    notifyError("Pod log stream ended");
}

void K8sPodSource::attemptReconnect(ProcessReader& ended) {
    state_.store(StreamState::Reconnecting, std::memory_order_release);
    ProcessReader* previous = nullptr;
    K8sConnectionConfig config;
    {
        std::unique_lock lock(controlMutex_);
        // A child that fails at once can end before its spawn has returned and installed its
        // reader, which the reconnect retires.
        controlChanged_.wait(lock, [&] {
            return reader_.get() == &ended || stopping_.load(std::memory_order_acquire);
        });
        if (stopping_.load(std::memory_order_acquire)) return;
        // The ended reader belongs to this very thread, so the reconnect thread retires it.
        previous = reader_.release();
        config = config_;
        ++reconnectsStarting_;
    }
    // Started without the lock, which a stop needs; close waits until the thread is handed over.
    std::thread worker;
    try {
        worker = std::thread([this, previous, config = std::move(config)]() mutable {
            reconnectWorker(std::unique_ptr<ProcessReader>(previous), std::move(config));
        });
    } catch (...) {
    }
    const bool started = worker.joinable();
    std::thread previousThread;
    {
        const std::lock_guard lock(controlMutex_);
        --reconnectsStarting_;
        if (started) {
            previousThread = std::move(reconnectThread_);
            reconnectThread_ = std::move(worker);
        } else {
            reader_.reset(previous);  // close retires it from the owner's thread
        }
        controlChanged_.notify_all();
    }
    if (previousThread.joinable()) previousThread.join();
    if (!started) {
        state_.store(StreamState::Failed, std::memory_order_release);
        notifyError("Failed to reconnect to pod");
    }
}

void K8sPodSource::reconnectWorker(std::unique_ptr<ProcessReader> previous,
                                   K8sConnectionConfig config) {
    {
        std::unique_lock lock(controlMutex_);
        controlChanged_.wait_until(lock, std::chrono::steady_clock::now() + reconnectDelay_,
                                   [this] { return stopping_.load(std::memory_order_acquire); });
    }
    previous.reset();
    if (stopping_.load(std::memory_order_acquire)) return;
    uint64_t generation;
    {
        const std::lock_guard lock(bufferMutex_);
        droppedLines_ += lines_.size();
        lines_.clear();
        bytes_ = 0;
        generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    {
        const std::lock_guard lock(observerMutex_);
        for (ISourceObserver* observer : observers_) observer->onRotate(generation);
    }
    if (startReader(std::make_unique<ProcessReader>(), config)) return;
    if (stopping_.load(std::memory_order_acquire)) return;
    state_.store(StreamState::Failed, std::memory_order_release);
    notifyError("Failed to reconnect to pod");
}

void K8sPodSource::notifyError(const std::string& message) {
    const std::lock_guard lock(observerMutex_);
    for (ISourceObserver* observer : observers_) observer->onError(message);
}

LineSlice K8sPodSource::getLine(uint64_t line) {
    const std::lock_guard lock(bufferMutex_);
    if (line >= lines_.size()) return {};
    const std::shared_ptr<const std::string>& text = lines_[line];
    return {std::string_view(*text), text};
}

void K8sPodSource::readLine(uint64_t line, std::string& text) {
    const std::lock_guard lock(bufferMutex_);
    if (line >= lines_.size()) {
        text.clear();
    } else {
        text = *lines_[line];
    }
}

uint64_t K8sPodSource::linesDropped(uint64_t* generation) const {
    const std::lock_guard lock(bufferMutex_);
    if (generation) *generation = generationId();
    return droppedLines_;
}

uint64_t K8sPodSource::estimatedLineCount() const {
    const std::lock_guard lock(bufferMutex_);
    return lines_.size();
}

bool K8sPodSource::isIndexComplete() const {
    return streamState() != StreamState::Streaming;
}

std::optional<int64_t> K8sPodSource::getTimestamp(uint64_t line) {
    const LineSlice slice = getLine(line);
    if (slice.text.empty()) return std::nullopt;
    return TimestampParser::parse(slice.text);
}

SourceState K8sPodSource::state() const {
    const std::lock_guard lock(bufferMutex_);
    return {identity_, sourceId_, lines_.size(), generationId()};
}

void K8sPodSource::subscribe(ISourceObserver* observer) {
    const std::lock_guard lock(observerMutex_);
    observers_.push_back(observer);
}

void K8sPodSource::unsubscribe(ISourceObserver* observer) {
    const std::lock_guard lock(observerMutex_);
    std::erase(observers_, observer);
}

void K8sPodSource::requestStop() {
    const std::lock_guard lock(controlMutex_);
    stopping_.store(true, std::memory_order_release);
    controlChanged_.notify_all();
    if (reader_) reader_->kill();
}

void K8sPodSource::close() {
    requestStop();
    std::thread reconnect;
    {
        std::unique_lock lock(controlMutex_);
        controlChanged_.wait(lock, [this] { return reconnectsStarting_ == 0; });
        reconnect = std::move(reconnectThread_);
    }
    // A spawn under way on it ends first, and installs its reader for the steps below.
    if (reconnect.joinable()) reconnect.join();
    std::unique_ptr<ProcessReader> reader;
    {
        const std::lock_guard lock(controlMutex_);
        reader = std::move(reader_);
    }
    if (reader) {
        reader->kill();
        reader->waitForCompletion();
        reader.reset();
    }
    state_.store(StreamState::Disconnected, std::memory_order_release);
}

bool K8sPodSource::isOpen() const {
    const StreamState current = streamState();
    return current == StreamState::Streaming || current == StreamState::Reconnecting;
}

}  // namespace ombrix
