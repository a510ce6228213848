#pragma once
// SearchResultsStore: the application's model of recent searches, shown by every document window's
// results pane. It holds at most eight result sets, newest first: one document's own search
// (scope file) or one window's search across all open files (scope allFiles, named by that
// window's token). The windows write it and the panes read it; every change raises `version` and
// posts "ombrix.searchResults.didChange" through the NotificationHub.
//
// The store also keeps the counts of allFiles sets current while their files grow or are
// replaced: it extends a file's search over appended lines, or runs it again, through the file's
// SearchEngineRef, one engine operation at a time per ref (further requests are folded into the
// ref's pendingExtend and pendingResearch flags). Every such operation, and each document's search
// of a multi-file run, ends in finishOperation(). The store starts nothing on borrowed refs.
//
// GUI thread only. No operation waits for the engine.

#include "app/results/search_result_records.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

class LogDocument;
class SearchEngineRef;

// One result set. Shared by reference between the store, the panes and operations in flight.
class SearchResultSet {
  public:
    // Which search the set shows: a document's own search, or the search across all open files of
    // the window whose token it holds. Equal when of the same kind with equal payloads.
    class Scope {
      public:
        static Scope file(const LogDocument& document) { return Scope(DocumentKey::of(document)); }
        static Scope file(const DocumentKey& document) { return Scope(document); }
        static Scope allFiles(const QUuid& token) { return Scope(token); }

        bool isFile() const { return std::holds_alternative<DocumentKey>(value_); }
        bool isAllFiles() const { return std::holds_alternative<QUuid>(value_); }

        friend bool operator==(const Scope&, const Scope&) = default;

      private:
        explicit Scope(std::variant<DocumentKey, QUuid> value) : value_(std::move(value)) {}
        std::variant<DocumentKey, QUuid> value_;
    };

    SearchResultSet(const Scope& scope, QString pattern);

    // Constant after construction. `id` names the set for its life; the pane remembers its
    // selection by it.
    const QUuid id;
    const Scope scope;

    QString pattern;
    std::vector<SearchFileResult> files;
    // The whole set is folded in the panes.
    bool isCollapsed = false;
    // The keys of the files whose matches are folded in the panes.
    std::set<DocumentKey> collapsedFileKeys;
    // The set's search is still going.
    bool isRunning = false;
    // The set's search was stopped before it finished.
    bool wasStopped = false;

    // The header text: "pattern" — N matches in F files (allFiles) or in the file's name (file).
    QString title() const;
    // Removes the file at `index` and its collapsed key; nothing for an index outside `files`.
    void removeFile(int index);
    // Folds or unfolds the file at `index`; nothing for an index outside `files` or a file without
    // a key. Posts nothing: the caller posts the change.
    void toggleFileCollapsed(int index);
    // Forgets the collapsed keys that no file of the set carries any more.
    void dropStaleCollapsedKeys();
    // The sum of the files' match counts.
    std::int64_t totalMatches() const;

    // "1 match", "0 matches", "1,234 matches": the count grouped as the user's locale groups it.
    static QString count(std::int64_t matches);
};

class SearchResultsStore {
  public:
    using SetPtr = std::shared_ptr<SearchResultSet>;
    using Scope = SearchResultSet::Scope;

    static constexpr int kMaxSets = 8;

    // The one store, made on first use and kept for the life of the process.
    static SearchResultsStore& shared();

    // Newest first.
    const std::vector<SetPtr>& sets() const { return sets_; }
    // Raised by 1 before every change notification.
    int version() const { return version_; }

    // Updates the set of `scope` in place (keeping its id, fold state and place), or inserts a new
    // one at the top and drops the oldest beyond kMaxSets. Returns the set.
    SetPtr record(const Scope& scope, const QString& pattern, std::vector<SearchFileResult> files,
                  bool isRunning, bool wasStopped);
    // The first set of `scope`, or null.
    SetPtr set(const Scope& scope) const;
    // Removes the sets of `scope`; posts a change also when there was none.
    void closeSet(const Scope& scope);
    // Removes the sets of `scope` that are finished and have no match; posts a change also when
    // nothing was removed.
    void discardIfEmpty(const Scope& scope);
    // Removes that very set.
    void close(const SetPtr& set);
    // Moves the set of `scope` to the top; nothing (and no post) when it is first or absent.
    void bringToTop(const Scope& scope);
    // Removes one file of `set`, and the set when it was its last file; nothing for an index
    // outside its files.
    void removeFile(const SetPtr& set, int index);

    // `document` grew: extends the search of every allFiles set that holds it over the appended
    // lines, or owes the extension while another operation runs on that file's ref.
    void extendSharedSets(const std::shared_ptr<LogDocument>& document);
    // `document`'s file was truncated or replaced: in every allFiles set that holds it, the file
    // counts 0 matches until its search, run again now or once the running operation ends, stores
    // a count.
    void researchRotatedFile(const std::shared_ptr<LogDocument>& document);
    // The engine operation in flight on `ref` for `document` ended with `count` (a match count, or
    // -1 or -2 when it failed or was cancelled): stores the count, or starts the work owed.
    void finishOperation(const std::shared_ptr<SearchEngineRef>& ref,
                         const std::shared_ptr<LogDocument>& document, std::int64_t count);

    // Raises `version` and posts the change notification. The pane calls it after it folded a set
    // or a file.
    void postChange();

    // Drops every set without posting, so that each test starts from an empty store.
    void removeAllForTest() { sets_.clear(); }

  private:
    SearchResultsStore() = default;

    void startExtend(const std::shared_ptr<SearchEngineRef>& ref,
                     const std::shared_ptr<LogDocument>& document);
    void startResearch(const SetPtr& set, const std::shared_ptr<SearchEngineRef>& ref,
                       const std::shared_ptr<LogDocument>& document);
    // Removes the sets for which `remove` holds, keeping the order of the rest.
    template <typename Predicate>
    void removeSetsIf(Predicate remove);

    std::vector<SetPtr> sets_;
    int version_ = 0;
};
