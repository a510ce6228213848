#pragma once
// The records a search over the open logs shares with the rest of the application: the identity of
// a document, one file's line of a result (SearchFileResult, also known as
// MultiFileSearch::FileResult) and the outcome of one run (SearchRunResult, also known as
// MultiFileSearch::Result). Plain values; GUI thread only, like everything that makes or reads
// them.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class LogDocument;
class SearchEngineRef;

// The identity of a LogDocument object that never keeps the document alive. Two keys are equal
// when they were taken from the same object; since they compare by the shared ownership block
// rather than by address, a document opened later at the address of a closed one never takes over
// the closed one's key.
class DocumentKey {
  public:
    explicit DocumentKey(std::weak_ptr<const LogDocument> document)
        : document_(std::move(document)) {}
    // The key of a document owned by a std::shared_ptr (every document is).
    static DocumentKey of(const LogDocument& document);

    friend bool operator==(const DocumentKey& a, const DocumentKey& b) {
        return !a.document_.owner_before(b.document_) && !b.document_.owner_before(a.document_);
    }
    // An arbitrary but fixed order, for ordered sets of keys.
    friend bool operator<(const DocumentKey& a, const DocumentKey& b) {
        return a.document_.owner_before(b.document_);
    }

  private:
    std::weak_ptr<const LogDocument> document_;
};

// One file's line in a result set.
struct SearchFileResult {
    // Held weakly: result sets never keep a document alive; null once it has gone.
    std::weak_ptr<LogDocument> document{};
    // The document's identity; names the file among a set's collapsed files.
    std::optional<DocumentKey> key{};
    // The document's display name when the record was made.
    QString displayName{};
    // Number of matching lines.
    std::int64_t totalMatches = 0;
    // The ref whose handle holds this file's matches; shared with the run and the operations in
    // flight on it.
    std::shared_ptr<SearchEngineRef> engineRef{};

    // The record of a live document: the document, its key and its display name now.
    static SearchFileResult of(const std::shared_ptr<LogDocument>& document,
                               std::int64_t totalMatches,
                               std::shared_ptr<SearchEngineRef> engineRef);
};

// The outcome of one run of the search over the open logs, or a snapshot of it while it runs.
struct SearchRunResult {
    QString pattern{};
    std::vector<SearchFileResult> files{};
    // The pattern did not compile; `errorMessage` holds the engine's compile error.
    bool invalidPattern = false;
    QString errorMessage{};
    // The run was stopped before it finished.
    bool wasStopped = false;

    // The number of files with at least one match.
    int filesWithMatches() const;
};
