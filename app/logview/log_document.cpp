#include "app/logview/log_document.h"

#include "app/support/file_path.h"
#include "app/support/gui_thread.h"
#include "app/support/k8s_target.h"
#include "app/support/private_folder.h"
#include "engine/bridge/engine_bridge.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The new-lines callback's user value. Lives as long as the document; the engine stops calling
// the callback before the document lets it go.
struct LogDocument::NewLinesBox {
    // Set before the callback is installed; constant afterwards.
    std::weak_ptr<LogDocument> doc;
    // Set by the engine's notifying thread when it queues a hop to the GUI thread, cleared by
    // that hop before it reads the line count: while it is set, lines that arrive are left to the
    // hop already queued, so a source that grows faster than the window takes its lines in queues
    // one hop, not one per line.
    std::atomic<bool> hopQueued{false};
};

namespace {

// The strong reference an engine callback carries as its user value, with the search generation it
// was started under. Passed as a raw pointer on purpose: if the hop to the GUI thread is dropped
// (no application object any more), the reference leaks rather than releasing the document, and so
// running its teardown, on an engine thread.
struct RetainedDocument {
    std::shared_ptr<LogDocument> doc;
    std::uint64_t generation;
};

// Makes the untitled placeholder's empty file and returns its path; empty when there is no private
// folder. The folder and the file are created without following a symbolic link planted there.
QString makeUntitledFile() {
    const QString base = PrivateFolder::path();
    if (base.isEmpty()) return {};
    const QString folder = base + QStringLiteral("/ombrix-untitled");
    ::mkdir(FilePath::toBytes(folder).constData(), 0700);  // an existing folder is fine
    const QString file = folder + QStringLiteral("/Untitled");
    const int fd = ::open(FilePath::toBytes(file).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return file;
}

}  // namespace

LogDocument::LogDocument(Passkey) {}

std::shared_ptr<LogDocument> LogDocument::open(const QString& path) {
    ox_source* source = ox_open(FilePath::toBytes(path).constData());
    if (!source) return nullptr;
    auto doc = std::make_shared<LogDocument>(Passkey{});
    doc->path_ = path;
    doc->name_ = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    doc->displayName_ = FilePath::display(doc->name_);
    doc->source_ = source;
    doc->attachView();
    ox_source_start_watching(source);
    return doc;
}

std::shared_ptr<LogDocument> LogDocument::open(const K8sTarget& target) {
    ox_source* source =
        ox_k8s_open(target.namespaceName.toUtf8().constData(), target.kind.rawValue(),
                    target.resourceName.toUtf8().constData(), target.container.toUtf8().constData(),
                    target.allReplicas ? 1 : 0, target.kubeconfig.toUtf8().constData());
    if (!source) return nullptr;
    auto doc = std::make_shared<LogDocument>(Passkey{});
    doc->path_ = QStringLiteral("k8s://%1/%2").arg(target.namespaceName, target.resourceName);
    doc->name_ = target.resourceName;
    if (!target.container.isEmpty()) doc->name_ += QStringLiteral(" \u00b7 ") + target.container;
    doc->name_ += QStringLiteral(" (%1)").arg(target.namespaceName);
    // kubectl's names are shown as file names are: a pod listed with an escape sequence in its
    // name would otherwise colour or reorder the title.
    doc->displayName_ = FilePath::display(doc->name_);
    doc->isK8s_ = true;
    doc->source_ = source;
    doc->attachView();
    doc->following = true;
    return doc;
}

std::shared_ptr<LogDocument> LogDocument::untitled() {
    const QString file = makeUntitledFile();
    if (file.isEmpty()) return nullptr;
    std::shared_ptr<LogDocument> doc = open(file);
    if (doc) doc->isUntitled_ = true;
    return doc;
}

void LogDocument::attachView() {
    view_ = ox_view_create(source_);
    search_ = ox_search_create();
    newLinesBox_ = std::make_unique<NewLinesBox>();
    newLinesBox_->doc = weak_from_this();
    ox_view_set_new_lines_callback(view_, &LogDocument::newLinesCallback, newLinesBox_.get());
    lastSeenGeneration_ = ox_source_generation(source_);
}

LogDocument::~LogDocument() {
    // Once this returns the engine neither runs nor calls the callback again, so the box can go.
    if (view_) ox_view_set_new_lines_callback(view_, nullptr, nullptr);
    newLinesBox_.reset();

    // The view and a running search read the source, so the source is closed last.
    auto release = [source = source_, search = search_, view = view_] {
        if (source) ox_source_quiesce(source);
        if (search) ox_search_destroy(search);
        if (view) ox_view_destroy(view);
        if (source) ox_close(source);
    };
    if (GuiThread::isCurrent() || !QCoreApplication::instance()) {
        release();
    } else {
        GuiThread::post(release);
    }
}

SourceEncoding LogDocument::encoding() {
    if (!encoding_) encoding_ = sourceEncodingFromEngine(ox_source_encoding(source_));
    return *encoding_;
}

void* LogDocument::retainForCallback() {
    return new RetainedDocument{shared_from_this(), searchGeneration_};
}

void LogDocument::runSearchAsync(const QString& pattern, bool movesView) {
    if (!source_ || !search_) return;
    lastPattern = pattern;
    searchMovesView = movesView;
    searchGeneration_ += 1;
    if (pattern.isEmpty()) {
        ox_search_cancel(search_);
        searchActive = false;
        searchInProgress = false;
        searchHasSettled = false;
        if (onSearchDone) onSearchDone(0);
        return;
    }
    searchInProgress = true;
    searchHasSettled = false;
    searchActive = true;
    // The search reads the whole file as it is when it starts: earlier lines owe nothing.
    extensionOwed_ = false;
    searchResultVersion_ += 1;
    ox_search_run_async(search_, source_, pattern.toUtf8().constData(), 0, 1,
                        &LogDocument::searchCallback, retainForCallback());
}

void LogDocument::extendSearchForNewLines() {
    if (!searchActive || !source_ || !search_) return;
    if (searchInProgress) {
        // One operation at a time on the handle; the one running may have read the file before
        // these lines came, so one more extension follows it.
        extensionOwed_ = true;
        return;
    }
    extensionOwed_ = false;
    searchInProgress = true;
    ox_search_extend_async(search_, source_, &LogDocument::extensionCallback, retainForCallback());
    // Starting an extension drops the engine's scoped copy of the result: scope it again at once,
    // so that counts and ordinals never take in the lines the filter hides while it runs.
    if (filters()) rescopeSearchToView();
}

void LogDocument::extendIfOwed(std::uint64_t generation) {
    // A handler may have started or cleared a search since, which owes nothing.
    if (generation != searchGeneration_ || !std::exchange(extensionOwed_, false)) return;
    extendSearchForNewLines();
}

void LogDocument::searchCallback(void* user, std::int64_t result) {
    hopToGuiThread(user, result, &LogDocument::searchCompleted);
}

void LogDocument::extensionCallback(void* user, std::int64_t result) {
    hopToGuiThread(user, result, &LogDocument::extensionCompleted);
}

void LogDocument::hopToGuiThread(void* user, std::int64_t result, Completion completion) {
    // Engine threads never touch the document: the completion runs on the GUI thread, which then
    // gives back the reference taken when the operation started.
    if (!user) return;
    auto* retained = static_cast<RetainedDocument*>(user);
    GuiThread::post([retained, result, completion] {
        std::unique_ptr<RetainedDocument> release(retained);
        (retained->doc.get()->*completion)(retained->generation, result);
    });
}

void LogDocument::searchCompleted(std::uint64_t generation, std::int64_t result) {
    // A cancelled search was replaced or cleared; whoever did that reports for itself.
    if (result == -2 || generation != searchGeneration_) return;
    searchInProgress = false;
    searchActive = result >= 0;
    searchHasSettled = result >= 0;
    searchEpoch_ += 1;
    ensureSearchScope();
    if (onSearchDone) onSearchDone(result);
    extendIfOwed(generation);
}

void LogDocument::extensionCompleted(std::uint64_t generation, std::int64_t result) {
    // A search started since then owns searchInProgress now.
    if (generation != searchGeneration_) return;
    searchInProgress = false;
    searchEpoch_ += 1;
    ensureSearchScope();
    if (result >= 0 && onSearchExtended) onSearchExtended(result);
    extendIfOwed(generation);
}

void LogDocument::newLinesCallback(void* user, std::uint64_t) {
    if (!user) return;
    auto* box = static_cast<NewLinesBox*>(user);
    // With a hop already queued these lines are left to it: this exchange and the hop's, both
    // acquire-release, make them visible to the count the hop reads after clearing the flag.
    if (box->hopQueued.exchange(true, std::memory_order_acq_rel)) return;
    GuiThread::post([doc = box->doc] {
        // The box goes with the document, so it is only touched while the document is held.
        std::shared_ptr<LogDocument> strong = doc.lock();
        if (!strong) return;
        strong->newLinesBox_->hopQueued.exchange(false, std::memory_order_acq_rel);
        if (strong->onNewLines) strong->onNewLines();
    });
}

void LogDocument::setRegexFilter(const QString& pattern) {
    regexPattern = pattern;
    ox_view_set_filters(view_, levelMask, pattern.toUtf8().constData());
    scopeKey_.reset();
}

void LogDocument::ensureSearchScope() {
    // While a pass runs the view's rows are still partial; the refresh timer or the next
    // completion comes back. (Scoping to every partial view of a long pass would cost the GUI
    // thread a look-up per match or row each time.)
    if (!search_ || ox_view_is_filtering(view_) == 1) return;
    const ScopeKey key{filterEpoch_, searchEpoch_, ox_source_generation(source_)};
    if (scopeKey_ == key) return;
    scopeKey_ = key;
    rescopeSearchToView();
}

void LogDocument::rescopeSearchToView() {
    if (!search_) return;
    ox_search_scope_to_view(search_, filters() ? view_ : nullptr);
    searchResultVersion_ += 1;
}

bool LogDocument::handleRotationIfNeeded() {
    const std::uint64_t generation = ox_source_generation(source_);
    if (generation == lastSeenGeneration_) return false;
    lastSeenGeneration_ = generation;
    // The old match lines belong to the file as it was.
    if (searchActive && !lastPattern.isEmpty()) runSearchAsync(lastPattern, false);
    return true;
}
