#pragma once
// SearchEngineRef: one engine search handle with a serial queue of its own ("ombrix.shared-search")
// on which every call that starts, extends, cancels or destroys work on the handle is made, so
// that such calls never block the GUI thread and run one at a time in the order queued. Reads of
// the result (match count, match lines, match spans in a line) are made directly.
//
// Two kinds: an owning ref makes its handle and, when the last holder lets it go, cancels and
// destroys it on its queue after everything queued before; a borrowed ref wraps a handle that a
// LogDocument owns and never starts, cancels or destroys anything on it.
//
// Shared (std::shared_ptr) between a search run, the result sets that show it and the callbacks in
// flight. The fields are GUI thread only; only the bodies given to perform() run on the queue, and
// they touch nothing but the handle they are given.

#include "app/support/serial_queue.h"

#include <functional>
#include <memory>

struct ox_search;

class SearchEngineRef {
    struct Passkey {};

  public:
    // A ref owning a new handle (made after its queue).
    static std::shared_ptr<SearchEngineRef> makeOwning();
    // A ref reading through a handle that someone else owns; `handle` may be null.
    static std::shared_ptr<SearchEngineRef> borrowing(ox_search* handle);

    SearchEngineRef(Passkey, ox_search* handle, bool borrowed);
    ~SearchEngineRef();
    SearchEngineRef(const SearchEngineRef&) = delete;
    SearchEngineRef& operator=(const SearchEngineRef&) = delete;

    // The handle, or null.
    ox_search* engine() const { return engine_; }
    bool borrowed() const { return borrowed_; }

    // Queues `body` on the ref's queue with the handle; nothing when there is no handle.
    void perform(std::function<void(ox_search*)> body);
    // Queues a cancel of the running search or extension.
    void cancel();

    // Flags of the results store's bookkeeping, all false at first.
    // An operation started by the multi-file search or the results store is in flight.
    bool extending = false;
    // An extension over appended lines is owed once the operation in flight ends.
    bool pendingExtend = false;
    // The run that made the ref was cancelled or replaced.
    bool wasCancelled = false;
    // The document's file was replaced after the result was computed: the result reads as 0
    // matches until a new search stores a count.
    bool resultsInvalidated = false;
    // A full re-search is owed once the operation in flight ends.
    bool pendingResearch = false;

  private:
    // Constant after construction. The queue is declared first so that it exists before the
    // handle is made and still exists when the destructor queues the handle's end.
    std::unique_ptr<SerialQueue> operationQueue_;
    ox_search* engine_ = nullptr;
    bool borrowed_ = false;
};
