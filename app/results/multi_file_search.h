#pragma once
// MultiFileSearch: one search over every open log at once, owned by a document window. Each run
// makes a fresh engine search handle per document, wrapped in an owning SearchEngineRef whose
// serial queue starts and ends the work on it, so that all documents are searched at the same time
// and the GUI thread never waits for the engine. As each document's search ends, the run reports a
// snapshot of every file's count through onProgress, and after the last one the result through
// onFinished; every completion, also of a replaced or cancelled run, then goes on to the results
// store, which keeps the counts current afterwards.
//
// GUI thread only. A completion that arrives after the object went away only reaches the store.

#include "app/results/search_result_records.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LogDocument;
class SearchEngineRef;

class MultiFileSearch : public QObject {
    Q_OBJECT

  public:
    using FileResult = SearchFileResult;
    using Result = SearchRunResult;
    using Documents = std::vector<std::shared_ptr<LogDocument>>;

    explicit MultiFileSearch(QObject* parent = nullptr);
    // Cancels the engines of the running search and reports nothing.
    ~MultiFileSearch() override;

    // Starts a new run of `pattern` (a regular expression; the caller escapes a literal find text)
    // over `documents`, case-insensitively, leaving the previous run behind without a report. An
    // empty pattern, an invalid one or no documents report through onFinished before run()
    // returns; so does the last document when none of them has a source.
    void run(const QString& pattern, const Documents& documents);
    // Stops the current run; when one was going, reports its counts at this moment through
    // onFinished with wasStopped set.
    void cancel();

    // Called on the GUI thread, inside the call that produced the result.
    std::function<void(const Result&)> onProgress;
    std::function<void(const Result&)> onFinished;

    // A run is waiting for documents to finish.
    bool isRunning() const { return isRunning_; }
    // Raised by every run and every cancel.
    int generation() const { return generation_; }
    // Documents of the current run still to finish.
    int remaining() const { return remaining_; }
    // The pattern of the last run that passed validation.
    const QString& lastPattern() const { return lastPattern_; }
    // The owning ref of each document of the current run, in the documents' order.
    const std::vector<std::shared_ptr<SearchEngineRef>>& engines() const { return engines_; }

  private:
    struct CompletionBox;

    // Launches the search of documents_[index], or counts the document at once when it cannot be
    // searched.
    void launch(std::size_t index, const QString& pattern);
    // Marks every ref of the current run cancelled and asks its engine to stop; nothing waits.
    void cancelEngines();
    // Forgets the current run's documents and engines.
    void forgetRun();
    // One document of run `gen` finished (with a count or a refusal).
    void completeOne(int gen, const QString& pattern);
    Result snapshot(const QString& pattern, bool stopped) const;
    void finish(const Result& result);

    static void completionCallback(void* user, std::int64_t result);
    static void completionArrived(std::unique_ptr<CompletionBox> box, std::int64_t result);

    bool isRunning_ = false;
    int generation_ = 0;
    Documents documents_;
    std::vector<std::shared_ptr<SearchEngineRef>> engines_;
    int remaining_ = 0;
    QString lastPattern_;
};
