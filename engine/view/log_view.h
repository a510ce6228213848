// The filtered view: what a window or the server reads instead of the raw source.
//
// ILogView: a list of view rows, each showing one source line. LogView: without a filter the rows
// are the source's lines one to one; with one they are the lines the filter keeps plus the lines
// of at most one context block. Filter passes run on threads of the view's own, publish partial
// results while they run, and appended lines are filtered as they arrive.
//
// Thread rule: any thread may read a LogView; filters, the context block and the callback are
// changed from the owner's thread. The source notifies on its own thread. Lock order: the
// source's observer lock -> appendMutex_ -> workersMutex_ -> stateMutex_; callbackMutex_ is taken
// alone or innermost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/file/log_source.h"
#include "engine/search/match_result.h"
#include "engine/search/scan_beside_build.h"
#include "engine/util/cancellation_token.h"
#include "engine/view/filters.h"

namespace ombrix {

class ILogView {
  public:
    virtual ~ILogView() = default;
    // The source line shown at `row`; owner-less when there is none.
    virtual LineSlice getViewLine(uint64_t row) = 0;
    // The same line as a copy; emptied when there is none.
    virtual void readViewLine(uint64_t row, std::string& text) = 0;
    // The source line at `row`, or kNone.
    virtual uint64_t mapViewToSource(uint64_t row) = 0;
    // The row of a source line, or kNone when it is hidden. Unfiltered: the line itself.
    virtual uint64_t mapSourceToView(uint64_t line) = 0;
    virtual uint64_t viewLineCount() = 0;
    // Installs a filter (null removes it). Never waits for a filter pass.
    virtual void setFilter(std::unique_ptr<IFilter> filter) = 0;
    // The installed filter; valid until the next setFilter. Owner's thread only.
    virtual const IFilter* getFilter() = 0;
    virtual bool hasFilter() = 0;
    // A copy of the shown set (empty without a filter).
    virtual MatchResult matches() = 0;
    virtual uint64_t generationId() const = 0;
    virtual ILogSource* source() const = 0;
    // The first row at or after `from` (wrapping around) whose text holds `text`, or, with
    // `regex`, in which that expression matches; kNone when none does.
    virtual uint64_t findNext(std::string_view text, uint64_t from, bool regex) = 0;
    // The same going backwards from the row before `from`.
    virtual uint64_t findPrev(std::string_view text, uint64_t from, bool regex) = 0;
};

class LogView : public ILogView, public ISourceObserver {
  public:
    static constexpr uint64_t kNone = MatchResult::kNone;
    using NewLinesCallback = std::function<void(uint64_t count)>;

    // Subscribes to `source` (not owned; it must outlive the view). A null source gives an
    // empty view.
    explicit LogView(ILogSource* source);
    // Unsubscribes, cancels every filter pass and joins its thread.
    ~LogView() override;
    LogView(const LogView&) = delete;
    LogView& operator=(const LogView&) = delete;

    LineSlice getViewLine(uint64_t row) override;
    void readViewLine(uint64_t row, std::string& text) override;
    uint64_t mapViewToSource(uint64_t row) override;
    uint64_t mapSourceToView(uint64_t line) override;
    uint64_t viewLineCount() override;
    void setFilter(std::unique_ptr<IFilter> filter) override;
    const IFilter* getFilter() override;
    bool hasFilter() override;
    MatchResult matches() override;
    uint64_t generationId() const override { return generation_.load(std::memory_order_acquire); }
    ILogSource* source() const override { return source_; }
    uint64_t findNext(std::string_view text, uint64_t from, bool regex) override;
    uint64_t findPrev(std::string_view text, uint64_t from, bool regex) override;

    // Whether the rows are still being made: a filter pass runs (already true when setFilter
    // returns; a pass that read a file beside the build of its index runs until that build has
    // settled), or, with a filter, the source has lines the view has not tested yet or has moved
    // to a generation the rows are not of, or the rows were read from a file before its index
    // was built and that build has yet to settle (once it has, they are compared with the file
    // here, and made again when it changed). False means a row for every line the source holds
    // that the filter keeps.
    bool isFiltering();
    // Source lines appended since construction or the last truncation or rotation; resets it.
    uint64_t consumeNewLines() { return newLines_.exchange(0); }
    // Replaces the callback told, on the source's notifying thread, how many source lines were
    // appended. After this returns the old callback is neither running nor called again; the
    // callback must not call back into this view's setter.
    void setNewLinesCallback(NewLinesCallback callback);

    // Context blocks. Opens the block line - radius .. line + radius around `line` (replacing
    // any earlier block) and returns the row of `line`, or -1 when the filter keeps it out of a
    // block that ends before it. Unfiltered: returns `line` and records nothing.
    int64_t expandContextAround(uint64_t line, uint32_t radius);
    // False when there is no block.
    bool contextBlock(uint64_t& first, uint64_t& last, uint64_t& anchor);
    void clearContext();
    // Whether `line` is shown only as context.
    bool isContextLine(uint64_t line);

    // ISourceObserver, on the source's notifying thread.
    void onAppend(const AppendEvent& event) override;
    void onTruncate(uint64_t newGeneration) override;
    void onRotate(uint64_t newGeneration) override;
    void onError(const std::string&) override {}

  private:
    // The published pass of a file whose index had not started to be built: the build to come
    // counts the file as it is then. Once that build has settled, the rows are compared with the
    // file (when asked whether the view is filtering), and made again when it changed.
    struct UnbuiltPass {
        ScanBesideBuild scan;
        uint64_t serial;  // tells this pass from a later one
    };
    // Whether the rows of `pass` are still being made, or made again: see UnbuiltPass.
    bool recheckUnbuiltPass(const UnbuiltPass& pass);

    struct FilterWorker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void startPass(std::unique_ptr<IFilter> filter, uint64_t revision);
    // Scans the source with `filter` and publishes the rows; a scan of a file that ran beside its
    // index build is checked once the build settled, and made again when the file changed.
    void runPass(std::unique_ptr<IFilter> filter, CancellationTokenPtr token);
    // Shows a pass's rows before it publishes them (without a context block).
    void showPartial(const MatchResult& result, const CancellationTokenPtr& token);
    // Shows the rows of a scan that ran beside a build, and waits for that build to settle.
    ScanBesideBuild::Verdict settleBesideBuild(const ScanBesideBuild& beside,
                                               const MatchResult& result,
                                               const CancellationTokenPtr& token);
    // `unbuilt`: the scan read a file whose index was not built yet (see UnbuiltPass).
    void publishPass(MatchResult& result, uint64_t linesScanned, const CancellationTokenPtr& token,
                     const ScanBesideBuild* unbuilt = nullptr);
    void endPass(const CancellationTokenPtr& token);
    // A pass that failed halfway leaves the rows it published as they are.
    void giveUpPass(const CancellationTokenPtr& token) noexcept;
    void startOver(uint64_t newGeneration);
    // appendMutex_ held. `token` (may be null) is a publishing pass's.
    void filterAppended(uint64_t from, uint64_t to, const CancellationToken* token = nullptr);
    IFilter* appendFilter(uint64_t& revision);
    void lowerDeferredFrom(uint64_t line);

    // stateMutex_ held.
    uint64_t rowOfLocked(uint64_t line) const;
    void removeContextLocked();
    void reapplyContext(MatchResult& set);
    void markContextOnly(uint64_t first, uint64_t last, const MatchResult& filterResult);
    // The lines [from, to) were tested; `kept` (ascending) are those the filter keeps.
    void showTestedLocked(uint64_t from, uint64_t to, const std::vector<uint64_t>& kept);

    uint64_t findFrom(std::string_view text, uint64_t from, bool regex, bool forward);

    // Constant after construction.
    ILogSource* const source_;

    // Published to every thread.
    std::atomic<uint64_t> deferredFrom_{kNone};  // first line appended during a pass, unfiltered
    std::atomic<uint64_t> generation_{1};        // raised by setFilter, set by truncation
    std::atomic<uint64_t> newLines_{0};
    std::atomic<bool> filtering_{false};  // cleared only by the pass whose token is current

    // Guarded by callbackMutex_, which is held while the callback runs.
    std::mutex callbackMutex_;
    NewLinesCallback newLinesCallback_;

    // Guarded by appendMutex_: serialises filtering appended lines (the append path and a pass's
    // catch-up after it publishes). The append filter is a clone of the filter compiled once per
    // filter change.
    std::mutex appendMutex_;
    std::unique_ptr<IFilter> appendFilter_;
    uint64_t appendFilterRevision_ = 0;

    // Guarded by workersMutex_.
    std::mutex workersMutex_;
    CancellationTokenPtr passToken_;
    FilterWorker currentWorker_;
    std::vector<FilterWorker> retiredWorkers_;

    // Guarded by stateMutex_.
    std::mutex stateMutex_;
    std::unique_ptr<IFilter> filter_;
    uint64_t filterRevision_ = 0;
    std::unique_ptr<IFilter> freshAppendFilter_;  // the append copy made by the last setFilter
    MatchResult shown_;  // with a filter: the filter's result plus the context block
    // The source generation the view last heard of (a truncation or rotation told it, or it was
    // there when the view was made): with a filter, a pass for it has started since.
    uint64_t heardGeneration_ = 0;
    // Every source line below this has been tested for the rows shown (a pass may have read past
    // the lines the source counts yet).
    uint64_t testedThrough_ = 0;
    uint64_t contextFirst_ = kNone;
    uint64_t contextLast_ = kNone;
    uint64_t contextAnchor_ = kNone;
    MatchResult savedFilterResult_;  // the filter's own result while a block is shown
    bool hasSavedFilterResult_ = false;
    MatchResult contextOnly_;  // lines of the block that the filter hides
    std::optional<UnbuiltPass> unbuiltPass_;
    uint64_t unbuiltPasses_ = 0;
};

}  // namespace ombrix
