#include "app/results/multi_file_search.h"

#include "app/logview/log_document.h"
#include "app/results/search_results_store.h"
#include "app/support/gui_thread.h"
#include "app/support/regex_check.h"
#include "app/support/search_engine_ref.h"
#include "engine/bridge/engine_bridge.h"

#include <QPointer>

#include <optional>

// The user value of one document's search callback. It holds the document (and with it the source
// the engine reads) and the ref until the completion has run on the GUI thread. Passed to the
// engine as a raw pointer on purpose: when the hop is dropped because the application is gone, the
// references leak rather than being released on an engine thread.
struct MultiFileSearch::CompletionBox {
    QPointer<MultiFileSearch> owner;
    int gen = 0;
    QString pattern;
    std::shared_ptr<LogDocument> document;
    std::shared_ptr<SearchEngineRef> ref;
    // The source's generation when the search was launched.
    std::uint64_t sourceGeneration = 0;
};

MultiFileSearch::MultiFileSearch(QObject* parent) : QObject(parent) {}

MultiFileSearch::~MultiFileSearch() {
    cancelEngines();
    forgetRun();
}

void MultiFileSearch::cancelEngines() {
    for (const std::shared_ptr<SearchEngineRef>& ref : engines_) {
        ref->pendingExtend = false;
        ref->wasCancelled = true;
        ref->cancel();
    }
}

void MultiFileSearch::forgetRun() {
    engines_.clear();
    remaining_ = 0;
    documents_.clear();
}

void MultiFileSearch::finish(const Result& result) {
    if (onFinished) onFinished(result);
}

void MultiFileSearch::run(const QString& pattern, const Documents& documents) {
    cancelEngines();
    forgetRun();
    generation_ += 1;

    if (pattern.isEmpty()) {
        isRunning_ = false;
        finish(Result{});
        return;
    }
    if (const std::optional<QString> error = regexError(pattern)) {
        isRunning_ = false;
        finish(Result{.pattern = pattern, .invalidPattern = true, .errorMessage = *error});
        return;
    }

    documents_ = documents;
    lastPattern_ = pattern;
    for (std::size_t i = 0; i < documents_.size(); ++i) {
        engines_.push_back(SearchEngineRef::makeOwning());
    }
    remaining_ = static_cast<int>(documents_.size());
    isRunning_ = !documents_.empty();
    if (documents_.empty()) {
        finish(Result{.pattern = pattern});
        return;
    }
    for (const std::shared_ptr<SearchEngineRef>& ref : engines_) ref->extending = true;

    const int gen = generation_;
    for (std::size_t i = 0; i < documents_.size(); ++i) {
        launch(i, pattern);
        // A document counted at once reports from in here, and its handler may start another run.
        if (generation_ != gen) return;
    }
}

void MultiFileSearch::launch(std::size_t index, const QString& pattern) {
    const std::shared_ptr<LogDocument>& document = documents_[index];
    const std::shared_ptr<SearchEngineRef>& ref = engines_[index];
    ox_source* source = document ? document->source() : nullptr;
    if (!ref->engine() || !source) {
        ref->extending = false;
        completeOne(generation_, pattern);
        return;
    }
    auto* box =
        new CompletionBox{this, generation_, pattern, document, ref, ox_source_generation(source)};
    ref->perform([source, box, utf8 = pattern.toUtf8()](ox_search* engine) {
        ox_search_run_async(engine, source, utf8.constData(), 0, 1,
                            &MultiFileSearch::completionCallback, box);
    });
}

void MultiFileSearch::completionCallback(void* user, std::int64_t result) {
    if (!user) return;
    auto* box = static_cast<CompletionBox*>(user);
    GuiThread::post(
        [box, result] { completionArrived(std::unique_ptr<CompletionBox>(box), result); });
}

void MultiFileSearch::completionArrived(std::unique_ptr<CompletionBox> box, std::int64_t result) {
    SearchEngineRef& ref = *box->ref;
    if (!ref.wasCancelled &&
        ox_source_generation(box->document->source()) != box->sourceGeneration) {
        // The file was truncated or replaced while it was searched: the lines found are void.
        ref.resultsInvalidated = true;
        ref.pendingResearch = true;
    }
    // Lines appended while the search ran are picked up by an extension the store starts.
    if (result >= 0 && !ref.wasCancelled) ref.pendingExtend = true;
    // A refusal counts as finished; a cancelled search belongs to a run that reports for itself.
    if (result != -2 && box->owner) box->owner->completeOne(box->gen, box->pattern);
    SearchResultsStore::shared().finishOperation(box->ref, box->document, result);
}

void MultiFileSearch::completeOne(int gen, const QString& pattern) {
    if (gen != generation_ || !isRunning_) return;
    remaining_ -= 1;
    if (remaining_ <= 0) {
        isRunning_ = false;
        const Result result = snapshot(pattern, false);
        forgetRun();
        finish(result);
    } else if (onProgress) {
        onProgress(snapshot(pattern, false));
    }
}

MultiFileSearch::Result MultiFileSearch::snapshot(const QString& pattern, bool stopped) const {
    Result result{.pattern = pattern, .wasStopped = stopped};
    for (std::size_t i = 0; i < documents_.size(); ++i) {
        std::shared_ptr<SearchEngineRef> ref = i < engines_.size() ? engines_[i] : nullptr;
        std::int64_t totalMatches = 0;
        if (ref && !ref->resultsInvalidated && ref->engine()) {
            totalMatches = static_cast<std::int64_t>(ox_search_match_count(ref->engine()));
        }
        result.files.push_back(FileResult::of(documents_[i], totalMatches, std::move(ref)));
    }
    return result;
}

void MultiFileSearch::cancel() {
    cancelEngines();
    std::optional<Result> stopped;
    if (isRunning_) stopped = snapshot(lastPattern_, true);
    forgetRun();
    generation_ += 1;
    isRunning_ = false;
    if (stopped) finish(*stopped);
}
