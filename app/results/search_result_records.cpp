/*
 * Builds the result records and reads identity from a document's shared ownership, so a key never
 * prolongs its life.
 */
#include "app/results/search_result_records.h"

#include "app/logview/log_document.h"

#include <algorithm>

DocumentKey DocumentKey::of(const LogDocument& document) {
    return DocumentKey(document.weak_from_this());
}

SearchFileResult SearchFileResult::of(const std::shared_ptr<LogDocument>& document,
                                      std::int64_t totalMatches,
                                      std::shared_ptr<SearchEngineRef> engineRef) {
    SearchFileResult file;
    file.document = document;
    // Without a document the key stays unset and the name empty; count and ref are stored all the
    // same.
    if (document) {
        file.key = DocumentKey(document);
        file.displayName = document->displayName();
    }
    file.totalMatches = totalMatches;
    file.engineRef = std::move(engineRef);
    return file;
}

int SearchRunResult::filesWithMatches() const {
    // Counts of 3, 0 and 2 give 2.
    return static_cast<int>(std::count_if(
        files.begin(), files.end(), [](const SearchFileResult& f) { return f.totalMatches > 0; }));
}
