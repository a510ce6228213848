/*
 * Edits the list of result sets and runs the engine operations that renew their counts. List edits
 * finish before postChange() is called, because observers run inside it. When a document grows or
 * is replaced, the store either starts an operation on the file's ref or marks it as owed there.
 * The engine answers through extendCallback(), which hops to the GUI thread and hands the result
 * to finishOperation(), where the count is stored or the owed work begins. The ref's `extending`
 * flag ties these steps together: it is set before a start and cleared first when the operation
 * ends.
 */
#include "app/results/search_results_store.h"

#include "app/logview/log_document.h"
#include "app/support/gui_thread.h"
#include "app/support/notification_hub.h"
#include "app/support/search_engine_ref.h"
#include "engine/bridge/engine_bridge.h"

#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

// The user value of an extension's or a re-search's callback. It keeps the document (and with it
// the source the engine reads) and the ref alive until the completion has run on the GUI thread.
// Passed as a raw pointer on purpose: when the hop is dropped because the application is gone,
// the references leak rather than being released on an engine thread.
struct ExtendBox {
    std::shared_ptr<SearchEngineRef> ref;
    std::shared_ptr<LogDocument> document;
};

void extendCallback(void* user, std::int64_t result) {
    if (!user) return;
    auto* box = static_cast<ExtendBox*>(user);
    GuiThread::post([box, result] {
        // Owns the box from here on, so the ref and the document are released only after
        // finishOperation() has returned.
        std::unique_ptr<ExtendBox> release(box);
        SearchResultsStore::shared().finishOperation(box->ref, box->document, result);
    });
}

// Compares by address. A document that is already gone locks to null, which equals no live
// document.
bool holdsDocument(const SearchFileResult& file, const LogDocument& document) {
    const std::shared_ptr<LogDocument> held = file.document.lock();
    return held.get() == &document;
}

// A file that fails this test is skipped before any of its state is touched, so it keeps the count
// it has.
bool canStartOn(const SearchFileResult& file) {
    return file.engineRef && file.engineRef->engine();
}

}  // namespace

// ---- SearchResultSet ---------------------------------------------------------------------------

SearchResultSet::SearchResultSet(const Scope& scope, QString pattern)
    : id(QUuid::createUuid()), scope(scope), pattern(std::move(pattern)) {}

QString SearchResultSet::count(std::int64_t matches) {
    return QLocale().toString(static_cast<qlonglong>(matches)) +
           (matches == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
}

std::int64_t SearchResultSet::totalMatches() const {
    return std::accumulate(
        files.begin(), files.end(), std::int64_t{0},
        [](std::int64_t sum, const SearchFileResult& file) { return sum + file.totalMatches; });
}

QString SearchResultSet::title() const {
    QString where;
    if (scope.isAllFiles()) {
        const auto count = static_cast<qulonglong>(files.size());
        where = QString::number(count) +
                (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    } else {
        where = files.empty() ? QStringLiteral("\u2014") : files.front().displayName;
    }
    // One arg() call with three values fills all places at once, so a pattern that itself contains
    // "%2" is shown as typed. Chained calls would replace that text with the count.
    return QStringLiteral("\"%1\" \u2014 %2 in %3").arg(pattern, count(totalMatches()), where);
}

void SearchResultSet::removeFile(int index) {
    if (index < 0 || index >= static_cast<int>(files.size())) return;
    // `key` refers into the file's own entry, so the fold is forgotten before that entry is
    // erased.
    if (const std::optional<DocumentKey>& key = files[index].key) collapsedFileKeys.erase(*key);
    files.erase(files.begin() + index);
}

void SearchResultSet::toggleFileCollapsed(int index) {
    if (index < 0 || index >= static_cast<int>(files.size())) return;
    const std::optional<DocumentKey>& key = files[index].key;
    if (!key) return;
    // erase() returns how many keys it removed: 1 means the file was folded and is now unfolded, 0
    // means it was not, so its key is added.
    if (!collapsedFileKeys.erase(*key)) collapsedFileKeys.insert(*key);
}

void SearchResultSet::dropStaleCollapsedKeys() {
    std::erase_if(collapsedFileKeys, [this](const DocumentKey& key) {
        // A file without a key equals no stored key, so it keeps none alive.
        return std::none_of(files.begin(), files.end(),
                            [&](const SearchFileResult& file) { return file.key == key; });
    });
}

// ---- SearchResultsStore: the list of sets ------------------------------------------------------

SearchResultsStore& SearchResultsStore::shared() {
    // Never destroyed: its sets hold refs whose destruction queues work on the serial queues' pool,
    // which a static destructor at exit could no longer rely on.
    static SearchResultsStore* const store = new SearchResultsStore;
    return *store;
}

void SearchResultsStore::postChange() {
    // Raised first, so an observer that compares versions during the post already sees the new
    // one.
    version_ += 1;
    NotificationHub::post(Notification::SearchResultsDidChange);
}

template <typename Predicate>
void SearchResultsStore::removeSetsIf(Predicate remove) {
    // Moved out first: releasing a set may release the last holder of a ref, and nothing of that
    // should run while the list is half rewritten.
    std::vector<SetPtr> removed;
    // Kept sets move to the front in their old order. With A, B, C and B to be removed, the list
    // becomes A, C, B and `keep` points at B.
    auto keep = std::stable_partition(sets_.begin(), sets_.end(),
                                      [&](const SetPtr& set) { return !remove(*set); });
    std::move(keep, sets_.end(), std::back_inserter(removed));
    sets_.erase(keep, sets_.end());
}

SearchResultsStore::SetPtr SearchResultsStore::record(const Scope& scope, const QString& pattern,
                                                      std::vector<SearchFileResult> files,
                                                      bool isRunning, bool wasStopped) {
    SetPtr target = set(scope);
    // Holds the dropped sets until the function returns, so they are released after the list is
    // complete and the change is posted.
    std::vector<SetPtr> pushedOut;
    if (!target) {
        target = std::make_shared<SearchResultSet>(scope, pattern);
        sets_.insert(sets_.begin(), target);
        while (static_cast<int>(sets_.size()) > kMaxSets) {
            pushedOut.push_back(std::move(sets_.back()));
            sets_.pop_back();
        }
    }
    target->pattern = pattern;
    target->files = std::move(files);
    target->isRunning = isRunning;
    target->wasStopped = wasStopped;
    // Runs after the new files are in place: a folded file that is found again stays folded, the
    // keys of the others go.
    target->dropStaleCollapsedKeys();
    postChange();
    return target;
}

SearchResultsStore::SetPtr SearchResultsStore::set(const Scope& scope) const {
    auto found = std::find_if(sets_.begin(), sets_.end(),
                              [&](const SetPtr& set) { return set->scope == scope; });
    return found == sets_.end() ? nullptr : *found;
}

void SearchResultsStore::closeSet(const Scope& scope) {
    removeSetsIf([&](const SearchResultSet& set) { return set.scope == scope; });
    postChange();
}

void SearchResultsStore::discardIfEmpty(const Scope& scope) {
    removeSetsIf([&](const SearchResultSet& set) {
        // A stopped search counts as finished here, since only isRunning is asked. A running set
        // with 0 matches stays.
        return set.scope == scope && !set.isRunning && set.totalMatches() == 0;
    });
    postChange();
}

void SearchResultsStore::close(const SetPtr& set) {
    // Matches by identity, not by scope. A null `set` removes nothing, yet the change is still
    // posted.
    removeSetsIf([&](const SearchResultSet& candidate) { return &candidate == set.get(); });
    postChange();
}

void SearchResultsStore::bringToTop(const Scope& scope) {
    auto found = std::find_if(sets_.begin(), sets_.end(),
                              [&](const SetPtr& set) { return set->scope == scope; });
    if (found == sets_.end() || found == sets_.begin()) return;
    // Moves one set and keeps the order of the rest: A, B, C, D with C found becomes C, A, B, D.
    std::rotate(sets_.begin(), found, found + 1);
    postChange();
}

void SearchResultsStore::removeFile(const SetPtr& set, int index) {
    if (!set || index < 0 || index >= static_cast<int>(set->files.size())) return;
    set->removeFile(index);
    // Removing the last file takes the set with it, and the single post below covers both steps.
    if (set->files.empty()) {
        removeSetsIf([&](const SearchResultSet& candidate) { return &candidate == set.get(); });
    }
    postChange();
}

// ---- SearchResultsStore: keeping counts current ------------------------------------------------

void SearchResultsStore::extendSharedSets(const std::shared_ptr<LogDocument>& document) {
    if (!document) return;
    for (const SetPtr& set : sets_) {
        if (!set->scope.isAllFiles()) continue;
        for (const SearchFileResult& file : set->files) {
            if (!holdsDocument(file, *document) || !canStartOn(file)) continue;
            SearchEngineRef& ref = *file.engineRef;
            if (ref.extending) {
                // A flag, not a counter: three growths during one running operation lead to one
                // further extension.
                ref.pendingExtend = true;
            } else if (document->source()) {
                // Set before the start, so that a later set in this loop with the same ref owes an
                // extension instead of starting a second operation.
                ref.extending = true;
                ref.pendingExtend = false;
                startExtend(file.engineRef, document);
            }
        }
    }
}

void SearchResultsStore::researchRotatedFile(const std::shared_ptr<LogDocument>& document) {
    if (!document) return;
    bool changed = false;
    for (const SetPtr& set : sets_) {
        if (!set->scope.isAllFiles() || set->pattern.isEmpty()) continue;
        for (SearchFileResult& file : set->files) {
            if (!holdsDocument(file, *document) || !canStartOn(file)) continue;
            SearchEngineRef& ref = *file.engineRef;
            ref.resultsInvalidated = true;
            // The old matches describe content that was replaced, so they stop counting at once,
            // before the new run has an answer.
            file.totalMatches = 0;
            changed = true;
            if (ref.extending) {
                // The running operation is not interrupted; finishOperation() discards its count
                // and starts the run owed here.
                ref.pendingResearch = true;
            } else if (document->source()) {
                ref.pendingResearch = false;
                ref.extending = true;
                // A full run takes the place of an extension that was still owed.
                ref.pendingExtend = false;
                startResearch(set, file.engineRef, document);
            }
        }
        set->dropStaleCollapsedKeys();
    }
    // Posted once, after the loop, because observers may change the list that the loop walks.
    if (changed) postChange();
}

void SearchResultsStore::finishOperation(const std::shared_ptr<SearchEngineRef>& ref,
                                         const std::shared_ptr<LogDocument>& document,
                                         std::int64_t count) {
    if (!ref) return;
    // Cleared even when no set holds the ref any more, or the ref would refuse later operations.
    ref->extending = false;

    SetPtr holder;
    SearchFileResult* file = nullptr;
    for (const SetPtr& set : sets_) {
        auto found = std::find_if(set->files.begin(), set->files.end(),
                                  [&](const SearchFileResult& f) { return f.engineRef == ref; });
        if (found != set->files.end()) {
            holder = set;
            file = &*found;
            break;
        }
    }
    if (!holder) return;

    // The count is void while a re-search is owed: the file was replaced after it was computed.
    if (ref->pendingResearch) {
        if (document && document->source() && ref->engine()) {
            ref->pendingResearch = false;
            ref->extending = true;
            ref->pendingExtend = false;
            startResearch(holder, ref, document);
        }
        return;
    }
    // A failed or cancelled operation leaves the stored total and the invalidated mark as they
    // were.
    if (count < 0 || !ref->engine()) return;

    ref->resultsInvalidated = false;
    // The total is read from the engine; `count` only tells success from failure.
    file->totalMatches = static_cast<std::int64_t>(ox_search_match_count(ref->engine()));
    holder->dropStaleCollapsedKeys();
    // Started before the post: observers run inside it and may change the sets.
    if (ref->pendingExtend && document && document->source()) {
        ref->extending = true;
        ref->pendingExtend = false;
        startExtend(ref, document);
    }
    postChange();
}

void SearchResultsStore::startExtend(const std::shared_ptr<SearchEngineRef>& ref,
                                     const std::shared_ptr<LogDocument>& document) {
    ox_source* source = document->source();
    auto* box = new ExtendBox{ref, document};
    ref->perform([source, box](ox_search* engine) {
        ox_search_extend_async(engine, source, &extendCallback, box);
    });
}

void SearchResultsStore::startResearch(const SetPtr& set,
                                       const std::shared_ptr<SearchEngineRef>& ref,
                                       const std::shared_ptr<LogDocument>& document) {
    ox_source* source = document->source();
    auto* box = new ExtendBox{ref, document};
    // The pattern is copied as UTF-8 into the task, so a later record() that changes the set's
    // pattern does not affect this run.
    ref->perform([source, box, pattern = set->pattern.toUtf8()](ox_search* engine) {
        ox_search_run_async(engine, source, pattern.constData(), 0, 1, &extendCallback, box);
    });
}
