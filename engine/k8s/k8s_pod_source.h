// K8sPodSource: a line source over a followed `kubectl logs -f` stream, held in memory.
//
// Thread-safe. The owner's thread connects, closes, reads and subscribes; the current
// ProcessReader's thread appends lines and notifies observers (onAppend, onTruncate, the
// stream-ended onError); at most one reconnect thread at a time waits out the reconnect delay and
// starts kubectl again (onRotate, the failed-reconnect onError). controlMutex_, bufferMutex_ and
// observerMutex_ are never held together, nor across a fork, a thread start or a join; observers
// run under observerMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/log_source.h"
#include "engine/k8s/kubectl_client.h"

namespace ombrix {

class ProcessReader;

class K8sPodSource final : public ILogSource {
  public:
    enum class StreamState : int32_t {
        Disconnected = 0,  // initial; after close; after kubectl ended with status 0
        Streaming = 1,     // a kubectl child is running and being read
        Reconnecting = 2,  // kubectl ended with another status; a restart is pending
        Failed = 3,        // kubectl could not be started
    };

    static constexpr uint64_t kDefaultMaxLines = 1'000'000;
    // Lines may be up to 1 MiB long (JSON records, stack traces), so the line limit alone would let
    // a stream hold a terabyte; a few hundred MiB keep tens of thousands of long lines.
    static constexpr uint64_t kDefaultMaxBytes = uint64_t{256} << 20;
    static constexpr std::chrono::milliseconds kDefaultReconnectDelay{3000};

    // Buffers at most `maxLines` lines (at least 2) holding at most `maxBytes` bytes of text
    // (line ends not counted). The line that fills the buffer halves it: the older half of the
    // lines goes, or, when the bytes passed their budget, as many of the oldest lines as leave
    // at most half of it; the newest line always stays. `reconnectDelay` is the wait before
    // kubectl is started again after a failure.
    explicit K8sPodSource(uint64_t maxLines = kDefaultMaxLines,
                          std::chrono::milliseconds reconnectDelay = kDefaultReconnectDelay,
                          uint64_t maxBytes = kDefaultMaxBytes);
    // Closes; observers must have unsubscribed before. Lines handed out stay valid.
    ~K8sPodSource() override;
    K8sPodSource(const K8sPodSource&) = delete;
    K8sPodSource& operator=(const K8sPodSource&) = delete;

    // Ends any earlier stream and starts following `config`'s log; false when kubectl (the
    // shell) could not be started, or when a name of the target is refused (see
    // KubectlClient::refusalOf), before anything starts. The buffer and the generation are kept.
    [[nodiscard]] bool connect(const K8sConnectionConfig& config);

    // The whole buffered line (lines are cut at 1 MiB when they arrive), sharing its bytes.
    LineSlice getLine(uint64_t line) override;
    void readLine(uint64_t line, std::string& text) override;
    // Buffered lines.
    uint64_t estimatedLineCount() const override;
    // True unless a kubectl child is streaming.
    bool isIndexComplete() const override;
    std::optional<int64_t> getTimestamp(uint64_t line) override;
    uint32_t sourceId() const override { return sourceId_; }
    // Identity "k8s://namespace/name[/container]"; size in buffered lines.
    SourceState state() const override;
    uint64_t generationId() const override { return generation_.load(std::memory_order_acquire); }
    void subscribe(ISourceObserver* observer) override;
    void unsubscribe(ISourceObserver* observer) override;
    // Stops kubectl and any pending reconnect, joining their threads; waits for kubectl's
    // process group to end, which may take its grace period. Buffer, generation and observers
    // stay; connect may start again.
    void close() override;
    // Asks the stream to stop without waiting for it, not even for a kubectl being started: no
    // reconnect starts any more, a pending one wakes, and kubectl's process group is asked to end,
    // its grace period counting from now (from its start, for a kubectl being started). close()
    // still has to follow, to wait for the rest. Any thread.
    void requestStop();
    // Streaming or reconnecting.
    bool isOpen() const override;

    StreamState streamState() const { return state_.load(std::memory_order_acquire); }

    // How many lines have left the front of the buffer since the source was made: the oldest
    // lines of every halving, and every line a restart of kubectl emptied. Line n of the buffer is
    // therefore line n + that count of all the stream ever buffered, and a holder of a line number
    // can tell whether its line is still there, and where. `generation`, when not null, receives
    // the generation the count belongs to, read together with it.
    uint64_t linesDropped(uint64_t* generation = nullptr) const;

  private:
    void wireProcessCallbacks(ProcessReader& reader);
    // Reader thread.
    void onLine(const std::string& line);
    void onProcessExit(ProcessReader& ended, int code);
    // Hands `ended`, once it is installed, to a new reconnect thread.
    void attemptReconnect(ProcessReader& ended);
    // Reconnect thread: waits, retires `previous`, empties the buffer and starts kubectl again.
    void reconnectWorker(std::unique_ptr<ProcessReader> previous, K8sConnectionConfig config);
    // Starts kubectl for `config` on `reader` and installs it; false when it cannot start or
    // the source is stopping. Spawns without controlMutex_; a stop asked for meanwhile ends the
    // child once it is installed.
    bool startReader(std::unique_ptr<ProcessReader> reader, const K8sConnectionConfig& config);
    void notifyError(const std::string& message);
    // How many of the oldest lines the buffer drops now that a line was appended; 0 while it is
    // within both limits. Needs bufferMutex_.
    size_t linesToDropLocked() const;

    // Constant after construction.
    const uint32_t sourceId_;
    const uint64_t maxLines_;
    const uint64_t maxBytes_;
    const std::chrono::milliseconds reconnectDelay_;

    // Published to every thread. The generation changes under bufferMutex_, together with the
    // lines it numbers.
    std::atomic<StreamState> state_{StreamState::Disconnected};
    std::atomic<uint64_t> generation_{1};
    // Set under controlMutex_ by requestStop, cleared by connect; once set, exits of the child are
    // ignored and no reconnect starts.
    std::atomic<bool> stopping_{false};

    // Guarded by controlMutex_; controlChanged_ is signalled when a stop is asked for, a reader is
    // installed or a reconnect thread handed over.
    std::mutex controlMutex_;
    std::condition_variable controlChanged_;
    K8sConnectionConfig config_;
    std::unique_ptr<ProcessReader> reader_;
    std::thread reconnectThread_;
    int reconnectsStarting_ = 0;  // threads being started for reconnectThread_

    // Guarded by bufferMutex_. Lines are shared so a slice outlives their removal.
    mutable std::mutex bufferMutex_;
    std::deque<std::shared_ptr<const std::string>> lines_;
    uint64_t bytes_ = 0;         // the sizes of lines_' texts, summed
    uint64_t droppedLines_ = 0;  // see linesDropped()
    std::string identity_;

    // Guarded by observerMutex_, which is held during every notification.
    std::mutex observerMutex_;
    std::vector<ISourceObserver*> observers_;

    static std::atomic<uint32_t> nextSourceId_;
};

}  // namespace ombrix
