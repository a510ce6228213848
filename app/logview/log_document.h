#pragma once
// LogDocument: one open log (a local file, a followed Kubernetes stream, or the empty untitled
// placeholder) and the three engine handles that serve it: its source, the filtered view over the
// source, and the search handle of the document's own search. It holds the level mask and text
// filter the view applies, runs the document's search and its extension over appended lines,
// keeps the search result scoped to the rows the filtered view shows, notices a new source
// generation, and turns the engine's callbacks into calls on the GUI thread. It has no user
// interface.
//
// GUI thread only, with one exception: the last reference may be dropped on any thread (a search
// queue, say). The destructor then detaches the new-lines callback at once and frees the engine
// handles on the GUI thread, in the order quiesce the source, destroy the search, destroy the view,
// close the source.
//
// Lifetime: documents are shared (std::shared_ptr). A running search or extension holds one
// reference until its completion has run on the GUI thread, so a document with an operation in
// flight outlives its window; the new-lines callback refers to the document weakly.

#include "app/logview/line_decoding.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct K8sTarget;
struct ox_source;
struct ox_view;
struct ox_search;

class LogDocument : public std::enable_shared_from_this<LogDocument> {
    struct Passkey {};

  public:
    static constexpr std::uint32_t kAllLevels = 127;

    // Opens a local file; null when the engine cannot open it (missing, unreadable, not a regular
    // file). The caller shows the alert.
    static std::shared_ptr<LogDocument> open(const QString& path);
    // Starts following a pod or workload stream through kubectl; null when the engine cannot
    // start it. The document follows from the start.
    static std::shared_ptr<LogDocument> open(const K8sTarget& target);
    // The placeholder of an untitled window: the empty file "Untitled" in the folder
    // "ombrix-untitled" of the temporary directory, emptied on every call; null only when the
    // engine cannot open that file.
    static std::shared_ptr<LogDocument> untitled();

    explicit LogDocument(Passkey);
    ~LogDocument();
    LogDocument(const LogDocument&) = delete;
    LogDocument& operator=(const LogDocument&) = delete;

    // Constant after construction.
    // The file's path; "k8s://namespace/resource" for a stream; the temporary file's path for the
    // untitled placeholder.
    const QString& path() const { return path_; }
    // The document's own name, as it really is: the file's name, or "resource · container
    // (namespace)" for a stream. A name built from the document (an export's) starts from it.
    const QString& name() const { return name_; }
    // name() as shown to people, on one line and in its own order (FilePath::display): the window
    // title and the results pane.
    const QString& displayName() const { return displayName_; }
    bool isK8s() const { return isK8s_; }
    bool isUntitled() const { return isUntitled_; }
    // Owned by the document; never null for a document that open() returned.
    ox_source* source() const { return source_; }
    ox_view* view() const { return view_; }
    ox_search* search() const { return search_; }

    // The source's text encoding, read from the engine on first use.
    SourceEncoding encoding();

    // Starts the document's own search (case-insensitive regular expression) for a non-empty
    // pattern, or clears the search for an empty one, calling onSearchDone(0) before returning.
    // A search's result arrives later through onSearchDone; a search that a newer one cancelled
    // reports nothing.
    void runSearchAsync(const QString& pattern, bool movesView);
    // Extends the active search over the lines appended since it ran. While a search or an
    // extension runs, one more extension is owed instead and starts once it has ended, however
    // often lines arrive meanwhile. The new total arrives through onSearchExtended.
    void extendSearchForNewLines();
    // Stores the text filter (a case-insensitive RE2 include pattern; empty for none) and applies
    // it with levelMask to the view, which starts a filter pass on an engine thread.
    void setRegexFilter(const QString& pattern);
    // Scopes the search result to the rows the filtered view shows when the filter, the search or
    // the source generation changed since the last scoping; nothing while a filter pass runs.
    void ensureSearchScope();
    // Scopes the search result to the filtered view now (to the whole file when nothing filters).
    void rescopeSearchToView();
    // Forgets the last scoping, so that the next ensureSearchScope() scopes again.
    void clearScopeKey() { scopeKey_.reset(); }
    // Notices a new source generation (truncation, rotation, reconnection): re-runs an active
    // search with the last pattern without moving the view and returns true; false when the
    // generation is the one seen last.
    bool handleRotationIfNeeded();

    // Whether levelMask or regexPattern narrows the view.
    bool filters() const { return levelMask != kAllLevels || !regexPattern.isEmpty(); }

    // Raised whenever the search's counts and ordinals may read differently: a search started, or
    // the result was scoped to the view again (as every completion does, and the start of an
    // extension under a filter). Whoever keeps a copy of the count (the results store, through the
    // window) records it again when this moved. A running search's count grows without raising
    // it.
    std::uint64_t searchResultVersion() const { return searchResultVersion_; }

    // State the document window reads and writes directly.
    // Shown log levels: bit n for LogLevel n (0 TRACE ... 6 no level). The window changes it and
    // then calls setRegexFilter(regexPattern), so that mask and pattern reach the view together.
    std::uint32_t levelMask = kAllLevels;
    // The text filter last given to setRegexFilter().
    QString regexPattern;
    // A search with a non-empty pattern is in force: true from the start of a search; after its
    // completion true exactly when it gave a count.
    bool searchActive = false;
    // Follow mode; true from the start for a stream.
    bool following = false;
    // A search or an extension of the document's search is running.
    bool searchInProgress = false;
    // The last search finished with a count and no search started since.
    bool searchHasSettled = false;
    // A search is running, as opposed to an extension of a settled one.
    bool searchRunning() const { return searchInProgress && !searchHasSettled; }
    // Whether the current search's completion should move the view to the first visible match;
    // the log view clears it when it reveals a line.
    bool searchMovesView = true;
    // The pattern of the last runSearchAsync(), run again after a rotation.
    QString lastPattern;

    // Called on the GUI thread after the source grew. However fast the source grows, one call at
    // a time is queued: lines that arrive while it waits are left to it, so the handler reads the
    // line count itself.
    std::function<void()> onNewLines;
    // Called with the search's match count, -1 for a refused pattern, 0 when it was cleared.
    std::function<void(std::int64_t)> onSearchDone;
    // Called with the new total after an extension; only with counts of 0 or more.
    std::function<void(std::int64_t)> onSearchExtended;

  private:
    struct NewLinesBox;
    struct ScopeKey {
        std::uint64_t filterEpoch = 0;
        std::uint64_t searchEpoch = 0;
        std::uint64_t generation = 0;
        friend bool operator==(const ScopeKey&, const ScopeKey&) = default;
    };

    // Creates the view and the search handle over source_ and installs the new-lines callback.
    void attachView();
    void searchCompleted(std::uint64_t generation, std::int64_t result);
    void extensionCompleted(std::uint64_t generation, std::int64_t result);
    // Starts the extension owed since the search or extension of `generation` began, unless a
    // newer search took over.
    void extendIfOwed(std::uint64_t generation);
    // A strong reference for an engine callback's user value, with the search it belongs to; the
    // completion gives it back.
    void* retainForCallback();

    using Completion = void (LogDocument::*)(std::uint64_t generation, std::int64_t result);
    static void hopToGuiThread(void* user, std::int64_t result, Completion completion);
    static void searchCallback(void* user, std::int64_t result);
    static void extensionCallback(void* user, std::int64_t result);
    static void newLinesCallback(void* user, std::uint64_t count);

    // Constant after construction.
    QString path_;
    QString name_;
    QString displayName_;
    bool isK8s_ = false;
    bool isUntitled_ = false;
    ox_source* source_ = nullptr;
    ox_view* view_ = nullptr;
    ox_search* search_ = nullptr;
    // The new-lines callback's user value; kept until the callback is detached, after which the
    // engine no longer calls it.
    std::unique_ptr<NewLinesBox> newLinesBox_;

    // GUI thread only.
    std::optional<SourceEncoding> encoding_;
    std::optional<ScopeKey> scopeKey_;
    // Nothing advances it: a filter change clears the scope key instead.
    std::uint64_t filterEpoch_ = 0;
    // Raised each time a search or an extension completes.
    std::uint64_t searchEpoch_ = 0;
    // Raised by every runSearchAsync(). A completion of an earlier search or of an extension that
    // an earlier search overtook reports nothing: a search that finished just before it was
    // cleared or replaced must not bring its result back.
    std::uint64_t searchGeneration_ = 0;
    std::uint64_t lastSeenGeneration_ = 0;
    // Lines arrived while the search or an extension ran, which may have read the file before
    // they came: one more extension is due when it ends.
    bool extensionOwed_ = false;
    std::uint64_t searchResultVersion_ = 0;
};
