// The document window's results pane and its search over all open files: recording the window's
// own search in the results store, the all-files search's progress and end, navigation from the
// pane, and the pane's Close and Stop buttons.

#include "app/document/document_window_controller.h"

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_view.h"
// Reaches up on purpose: a result in another file is revealed in that file's window, which only
// the application controller knows.
#include "app/shell/app_controller.h"
#include "app/support/feedback.h"
#include "app/support/search_engine_ref.h"
#include "engine/bridge/engine_bridge.h"

void DocumentWindowController::installResultsCallbacks() {
    QPointer<DocumentWindowController> self(this);
    multiSearch_->onProgress = [self](const SearchRunResult& result) {
        if (self) self->multiSearchProgress(result);
    };
    multiSearch_->onFinished = [self](const SearchRunResult& result) {
        if (self) self->multiSearchFinished(result);
    };
    resultsView_->setResultFontSize(resultFontSize());
    resultsView_->onClose = [self] {
        if (self) self->closeResults();
    };
    resultsView_->onStop = [self] {
        if (self) self->stopAllSearches();
    };
    resultsView_->onSelectInFile = [self](const std::shared_ptr<LogDocument>& document,
                                          std::uint64_t sourceLine,
                                          const std::shared_ptr<SearchEngineRef>& engine) {
        if (self) self->selectInFile(document, sourceLine, engine);
    };
}

void DocumentWindowController::recordOwnSearch(bool running) {
    SearchResultsStore& store = SearchResultsStore::shared();
    const auto scope = SearchResultSet::Scope::file(*logDocument_);
    if (!logDocument_->searchActive || logDocument_->lastPattern.isEmpty()) {
        store.closeSet(scope);
        return;
    }
    std::int64_t count = 0;
    if (ox_search* search = logDocument_->search()) {
        logDocument_->ensureSearchScope();
        count = std::int64_t(ox_search_match_count(search));
    }
    recordedSearchVersion_ = logDocument_->searchResultVersion();
    // The timer records a running search four times a second: keep the ref the set already has,
    // so that whoever borrowed it for highlighting keeps it.
    std::shared_ptr<SearchEngineRef> ref;
    if (const SearchResultsStore::SetPtr set = store.set(scope); set && !set->files.empty()) {
        ref = set->files.front().engineRef;
    }
    if (!ref || ref->engine() != logDocument_->search()) {
        ref = SearchEngineRef::borrowing(logDocument_->search());
    }
    store.record(scope, logDocument_->lastPattern,
                 {SearchFileResult::of(logDocument_, count, std::move(ref))}, running, false);
}

void DocumentWindowController::keepOwnSearchRecorded() {
    LogDocument& document = *logDocument_;
    if (!document.searchActive) return;
    document.ensureSearchScope();
    if (recordedSearchVersion_ == document.searchResultVersion()) return;
    if (!SearchResultsStore::shared().set(SearchResultSet::Scope::file(document))) return;
    recordOwnSearch(document.searchRunning());
}

void DocumentWindowController::keepAllFilesResultCurrent() {
    if (!multiResult_ || multiSearch_->isRunning()) return;
    const SearchResultsStore::SetPtr set =
        SearchResultsStore::shared().set(SearchResultSet::Scope::allFiles(allFilesToken_));
    if (!set || set->isRunning || set->pattern != multiResult_->pattern) return;
    multiResult_->files = set->files;
}

void DocumentWindowController::multiSearchProgress(const SearchRunResult& result) {
    if (!searchesAllFiles()) return;
    SearchResultsStore::shared().record(SearchResultSet::Scope::allFiles(allFilesToken_),
                                        result.pattern, result.files, true, false);
    setResultsVisible(true);
    updateStatus();
}

void DocumentWindowController::multiSearchFinished(const SearchRunResult& result) {
    SearchResultsStore& store = SearchResultsStore::shared();
    const auto scope = SearchResultSet::Scope::allFiles(allFilesToken_);
    multiResult_ = result;
    if (result.invalidPattern) Feedback::beep();
    setSearchError(result.invalidPattern ? std::optional(QStringLiteral("invalid pattern"))
                                         : std::nullopt);
    if (result.wasStopped) {
        if (store.set(scope) || searchesAllFiles()) {
            store.record(scope, result.pattern, result.files, false, true);
        }
    } else if (searchesAllFiles() && !result.invalidPattern) {
        if (!result.pattern.isEmpty()) {
            store.record(scope, result.pattern, result.files, false, false);
            setResultsVisible(true);
        } else {
            store.closeSet(scope);
            if (!store.sets().empty()) setResultsVisible(true);
        }
    }
    updateStatus();
}

void DocumentWindowController::setSearchError(std::optional<QString> error) {
    searchError_ = std::move(error);
    updateRefusal();
}

void DocumentWindowController::updateRefusal() {
    std::optional<QString> refusal;
    if (searchError_) {
        refusal = QStringLiteral("Invalid pattern");
        if (multiResult_ && !multiResult_->errorMessage.isEmpty()) {
            *refusal += QStringLiteral(": ") + multiResult_->errorMessage;
        }
    }
    if (refusal == refusal_) return;
    refusal_ = refusal;
    resultsView_->setRefusal(refusal_);
}

void DocumentWindowController::selectInFile(const std::shared_ptr<LogDocument>& document,
                                            std::uint64_t sourceLine,
                                            const std::shared_ptr<SearchEngineRef>& engine) {
    DocumentWindowController* target =
        document == logDocument_ ? this : AppController::shared().controller(document.get());
    if (!target) {
        Feedback::beep();
        return;
    }
    if (target != this) {
        target->show();
        target->raise();
        target->activateWindow();
    }
    target->logView_->guestEngine = engine;
    target->logView_->viewport()->update();
    target->reveal(sourceLine);
}

void DocumentWindowController::closeResults() {
    multiSearch_->cancel();
    logDocument_->runSearchAsync(QString(), true);
    recordOwnSearch(false);
    updateStatus();
    SearchResultsStore::shared().closeSet(SearchResultSet::Scope::allFiles(allFilesToken_));
    setResultsVisible(false);
}

void DocumentWindowController::stopAllSearches() {
    for (DocumentWindowController* controller : AppController::shared().controllers()) {
        controller->stopSearches(true);
    }
    stopSearches(false);
}

void DocumentWindowController::stopSearches(bool recordOwn) {
    multiSearch_->cancel();
    if (ox_search* search = logDocument_->search()) {
        ox_search_cancel(search);
        logDocument_->searchInProgress = false;
    }
    if (recordOwn) recordOwnSearch(false);
    updateStatus();
}
