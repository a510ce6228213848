#include "engine/view/log_view.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/file/local_file_source.h"
#include "engine/search/whole_line.h"
#include "engine/view/filter_scan.h"

namespace ombrix {

LogView::LogView(ILogSource* source) : source_(source) {
    if (!source_) return;
    source_->subscribe(this);
    // Read once subscribed: a later generation is then told to the view as well.
    const uint64_t generation = source_->generationId();
    std::lock_guard<std::mutex> lock(stateMutex_);
    heardGeneration_ = std::max(heardGeneration_, generation);
}

LogView::~LogView() {
    // After this no notification can start, so nothing below races with the append path.
    if (source_) source_->unsubscribe(this);
    std::vector<FilterWorker> workers;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        if (passToken_) passToken_->cancel();
        if (currentWorker_.thread.joinable()) workers.push_back(std::move(currentWorker_));
        for (FilterWorker& w : retiredWorkers_) workers.push_back(std::move(w));
        retiredWorkers_.clear();
    }
    for (FilterWorker& w : workers) w.thread.join();
}

// ---- Reading --------------------------------------------------------------------------------

uint64_t LogView::viewLineCount() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (filter_) return shown_.count();
    }
    return source_ ? source_->estimatedLineCount() : 0;
}

uint64_t LogView::mapViewToSource(uint64_t row) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (filter_) return shown_.at(row);
    }
    if (!source_ || row >= source_->estimatedLineCount()) return kNone;
    return row;
}

uint64_t LogView::mapSourceToView(uint64_t line) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return rowOfLocked(line);
}

uint64_t LogView::rowOfLocked(uint64_t line) const {
    if (!filter_) return line;
    return static_cast<uint64_t>(shown_.indexOf(line));
}

LineSlice LogView::getViewLine(uint64_t row) {
    const uint64_t line = mapViewToSource(row);
    if (line == kNone) return {};
    return source_->getLine(line);
}

void LogView::readViewLine(uint64_t row, std::string& text) {
    const LineSlice slice = getViewLine(row);
    text.assign(slice.text);
}

const IFilter* LogView::getFilter() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return filter_.get();
}

bool LogView::hasFilter() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return filter_ != nullptr;
}

MatchResult LogView::matches() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return shown_;
}

bool LogView::isFiltering() {
    if (filtering_.load(std::memory_order_acquire)) return true;
    uint64_t tested, heard;
    std::optional<UnbuiltPass> unbuilt;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!filter_ || !source_) return false;
        tested = testedThrough_;
        heard = heardGeneration_;
        if (unbuiltPass_) unbuilt.emplace(*unbuiltPass_);
    }
    if (unbuilt && recheckUnbuiltPass(*unbuilt)) return true;
    // Lines the source counts that are still being tested (an append is filtered after the
    // source counts it), or a new generation the view has yet to hear of: the rows are not
    // complete. The count is read before the generation, as a source raises its generation
    // before it drops the old lines.
    const uint64_t lines = source_->estimatedLineCount();
    return tested < lines || source_->generationId() != heard;
}

void LogView::setNewLinesCallback(NewLinesCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    newLinesCallback_ = std::move(callback);
}

// ---- Filters and passes ---------------------------------------------------------------------

void LogView::setFilter(std::unique_ptr<IFilter> filter) {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    const bool filtered = filter != nullptr;
    // The copies for the pass and for appended lines are made here, outside every lock: copying
    // a filter compiles its pattern, and readers must not wait for that.
    std::unique_ptr<IFilter> passFilter = filtered ? filter->clone() : nullptr;
    std::unique_ptr<IFilter> appendCopy = filtered ? filter->clone() : nullptr;
    std::unique_ptr<IFilter> old;
    uint64_t revision;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        old = std::exchange(filter_, std::move(filter));
        revision = ++filterRevision_;
        freshAppendFilter_ = std::move(appendCopy);
        testedThrough_ = 0;
        unbuiltPass_.reset();
    }
    old.reset();
    if (!filtered) {
        // Taken in lock order; a running pass stops and clears `filtering` itself.
        std::scoped_lock lock(workersMutex_, stateMutex_);
        if (passToken_) passToken_->cancel();
        shown_.clear();
        removeContextLocked();
        return;
    }
    if (!passFilter) return;
    deferredFrom_.store(kNone, std::memory_order_release);
    // Starts nothing when a newer setFilter came in between: that call starts its own pass.
    startPass(std::move(passFilter), revision);
}

void LogView::startPass(std::unique_ptr<IFilter> filter, uint64_t revision) {
    auto token = std::make_shared<CancellationToken>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::vector<FilterWorker> finished;
    {
        std::lock_guard<std::mutex> workers(workersMutex_);
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            if (filterRevision_ != revision || !filter_) return;
            if (passToken_) passToken_->cancel();
            passToken_ = token;
            shown_.clear();
            unbuiltPass_.reset();
        }
        filtering_.store(true, std::memory_order_release);
        if (currentWorker_.thread.joinable()) retiredWorkers_.push_back(std::move(currentWorker_));
        // Reap the retired passes that have ended; the others stop at their next check.
        for (auto it = retiredWorkers_.begin(); it != retiredWorkers_.end();) {
            if (it->done->load(std::memory_order_acquire)) {
                finished.push_back(std::move(*it));
                it = retiredWorkers_.erase(it);
            } else {
                ++it;
            }
        }
        currentWorker_.done = done;
        currentWorker_.thread = std::thread([this, f = std::move(filter), token, done]() mutable {
            runPass(std::move(f), token);
            done->store(true, std::memory_order_release);
        });
    }
    // The bodies of these threads have ended: joining them only collects the threads.
    for (FilterWorker& w : finished) w.thread.join();
}

void LogView::runPass(std::unique_ptr<IFilter> filter, CancellationTokenPtr token) {
    try {
        auto partial = [this, &token](const MatchResult& result) { showPartial(result, token); };
        auto* file = dynamic_cast<LocalFileSource*>(source_);
        while (true) {
            // Noted before the scan reads the file.
            std::optional<ScanBesideBuild> beside;
            if (file) beside.emplace(*file);
            MatchResult result;
            uint64_t scanned = 0;
            const bool finished =
                FilterScan::run(source_, filter.get(), result, token, partial, &scanned);
            if (!finished || token->isCancelled()) break;
            const auto verdict =
                beside ? settleBesideBuild(*beside, result, token) : ScanBesideBuild::Verdict::Kept;
            if (verdict == ScanBesideBuild::Verdict::Changed) continue;
            // Moot: a newer pass takes over, for a new filter or the source's new generation.
            if (verdict == ScanBesideBuild::Verdict::Moot) break;
            publishPass(result, scanned, token,
                        beside && beside->awaitsBuild() ? &*beside : nullptr);
            return;
        }
    } catch (...) {
        // Out of memory: the pass shows what it published last; the view stays usable.
        giveUpPass(token);
    }
    endPass(token);
}

void LogView::showPartial(const MatchResult& result, const CancellationTokenPtr& token) {
    if (token->isCancelled()) return;
    MatchResult copy = result;
    copy.finalize();
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!token->isCancelled()) std::swap(shown_, copy);
}

ScanBesideBuild::Verdict LogView::settleBesideBuild(const ScanBesideBuild& beside,
                                                    const MatchResult& result,
                                                    const CancellationTokenPtr& token) {
    if (!beside.ranBesideBuild()) return ScanBesideBuild::Verdict::Kept;
    // The rows describe the text the index counted only once its build has settled: they show
    // meanwhile, and the view reports filtering until then.
    showPartial(result, token);
    return beside.settle(*token);
}

bool LogView::recheckUnbuiltPass(const UnbuiltPass& pass) {
    const std::optional<ScanBesideBuild::Verdict> verdict = pass.scan.checkOnceBuilt();
    // No build yet: the rows stand for the file as the pass read it. A build under way: they
    // describe its text only once it has settled and been compared.
    if (!verdict) return !pass.scan.awaitsBuild();
    std::unique_ptr<IFilter> clone;
    uint64_t revision = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Another caller took this pass up already.
        if (!unbuiltPass_ || unbuiltPass_->serial != pass.serial) return false;
        unbuiltPass_.reset();
        // Moot: the source's new generation starts a pass of its own.
        if (*verdict != ScanBesideBuild::Verdict::Changed || !filter_) return false;
        clone = filter_->clone();
        revision = filterRevision_;
    }
    if (!clone) return false;
    deferredFrom_.store(kNone, std::memory_order_release);
    startPass(std::move(clone), revision);
    return true;
}

void LogView::giveUpPass(const CancellationTokenPtr& token) noexcept {
    try {
        // No more rows are coming for these lines: a caller waiting for the view to stop
        // filtering must not wait for ever.
        const uint64_t lines = source_->estimatedLineCount();
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!token->isCancelled()) testedThrough_ = std::max(testedThrough_, lines);
    } catch (...) {
        // Not even that could be done: the view goes on reporting filtering.
    }
}

void LogView::endPass(const CancellationTokenPtr& token) {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // An older, cancelled pass must not clear the flag of a newer one.
    if (passToken_ == token) filtering_.store(false, std::memory_order_release);
}

void LogView::publishPass(MatchResult& result, uint64_t linesScanned,
                          const CancellationTokenPtr& token, const ScanBesideBuild* unbuilt) {
    // Serialised with the append path, so that no append slips between the result and the
    // catch-up below.
    std::lock_guard<std::mutex> appendLock(appendMutex_);
    bool published = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!token->isCancelled()) {
            std::swap(shown_, result);
            reapplyContext(shown_);
            testedThrough_ = linesScanned;
            if (unbuilt) unbuiltPass_.emplace(UnbuiltPass{*unbuilt, ++unbuiltPasses_});
            published = true;
        }
    }
    if (published) {
        // Lines appended while the pass ran (or that it did not reach) are filtered now, not at
        // the next append: a file that has gone quiet must show them too. The scan reads the
        // file itself, so it may have seen lines the source does not count yet (its index is
        // still being built); those are announced when it does, and a line already shown is
        // never added twice. The pass ends only after this, so that a caller who waits for the
        // view to stop filtering sees these lines.
        const uint64_t known = source_->estimatedLineCount();
        lowerDeferredFrom(std::min(linesScanned, known));
        const uint64_t from = deferredFrom_.exchange(kNone, std::memory_order_acq_rel);
        filterAppended(from, known, token.get());
    }
    endPass(token);
}

void LogView::lowerDeferredFrom(uint64_t line) {
    uint64_t current = deferredFrom_.load(std::memory_order_acquire);
    while (line < current &&
           !deferredFrom_.compare_exchange_weak(current, line, std::memory_order_acq_rel)) {
    }
}

// ---- Appended lines -------------------------------------------------------------------------

void LogView::onAppend(const AppendEvent& event) {
    const uint64_t count = source_->estimatedLineCount();
    const uint64_t first = event.firstNewLine;
    if (count <= first) return;
    newLines_.fetch_add(count - first, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(appendMutex_);
        bool filtered;
        uint64_t tested;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            filtered = filter_ != nullptr;
            tested = testedThrough_;
        }
        if (filtered) {
            if (filtering_.load(std::memory_order_acquire)) {
                // The pass filters these when it publishes.
                lowerDeferredFrom(first);
            } else {
                // Lines the source counted without telling (while its index was built) that the
                // pass did not reach are tested with the new ones.
                const uint64_t deferred = deferredFrom_.exchange(kNone, std::memory_order_acq_rel);
                filterAppended(std::min({deferred, first, tested}), count);
            }
        }
    }
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (newLinesCallback_) newLinesCallback_(count - first);
}

IFilter* LogView::appendFilter(uint64_t& revision) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    revision = filterRevision_;
    if (!filter_) return nullptr;
    if (!appendFilter_ || appendFilterRevision_ != revision) {
        appendFilter_ = freshAppendFilter_ ? std::move(freshAppendFilter_) : filter_->clone();
        appendFilterRevision_ = revision;
    }
    return appendFilter_.get();
}

void LogView::filterAppended(uint64_t from, uint64_t to, const CancellationToken* token) {
    // Without a token this is the append path, which leaves lines to a running pass; with one it
    // is that pass catching up before it ends.
    if (from >= to || (!token && filtering_.load(std::memory_order_acquire))) return;
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    uint64_t revision = 0;
    IFilter* filter = appendFilter(revision);
    if (!filter) return;
    const LineTest keeps = [filter](std::string_view text) { return !filter->hidesText(text); };
    std::string scratch;
    std::vector<uint64_t> kept;
    for (uint64_t line = from; line < to; ++line) {
        // A pass catching up stops when it is cancelled (a newer filter, or the view going away).
        if (token && line % 4096 == 0 && token->isCancelled()) return;
        const LineSlice slice = source_->getLine(line);
        if (!slice.exists()) continue;
        if (testSourceLine(*source_, line, slice, scratch, keeps)) kept.push_back(line);
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A newer filter or a truncation took over: its own pass covers these lines.
    const bool superseded =
        token ? token->isCancelled() : filtering_.load(std::memory_order_acquire);
    if (generation_.load(std::memory_order_acquire) != generation || filterRevision_ != revision ||
        superseded) {
        return;
    }
    showTestedLocked(from, to, kept);
}

void LogView::showTestedLocked(uint64_t from, uint64_t to, const std::vector<uint64_t>& kept) {
    testedThrough_ = std::max(testedThrough_, to);
    // The lines were tested afresh: a last line that was still being written when it was shown
    // may be hidden now that it is complete, and a line already shown is not shown twice.
    if (!hasSavedFilterResult_) {
        shown_.replaceSpan(from, to, kept);
        return;
    }
    savedFilterResult_.replaceSpan(from, to, kept);
    if (contextLast_ < from) {
        shown_.replaceSpan(from, to, kept);
        return;
    }
    // The context block reaches these lines: which of its lines are context only changes too.
    shown_ = savedFilterResult_;
    contextOnly_.clear();
    markContextOnly(contextFirst_, contextLast_, shown_);
    shown_.insertRangeSorted(contextFirst_, contextLast_);
}

// ---- Truncation and rotation ----------------------------------------------------------------

void LogView::onTruncate(uint64_t newGeneration) {
    startOver(newGeneration);
}

void LogView::onRotate(uint64_t newGeneration) {
    startOver(newGeneration);
}

void LogView::startOver(uint64_t newGeneration) {
    std::lock_guard<std::mutex> appendLock(appendMutex_);
    generation_.store(newGeneration, std::memory_order_release);
    newLines_.store(0, std::memory_order_release);
    std::unique_ptr<IFilter> clone;
    uint64_t revision;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Generations only grow; one told late (a rotation told after a later truncation) is no
        // step back, though the view starts over all the same.
        heardGeneration_ = std::max(heardGeneration_, newGeneration);
        testedThrough_ = 0;
        shown_.clear();
        unbuiltPass_.reset();
        removeContextLocked();
        if (!filter_) return;
        clone = filter_->clone();
        revision = filterRevision_;
    }
    if (!clone) return;
    deferredFrom_.store(kNone, std::memory_order_release);
    startPass(std::move(clone), revision);
}

}  // namespace ombrix
