/*
 * Ties an engine handle to a serial queue. Operations go through perform(), which queues them with
 * the handle, and the destructor uses the same queue to end an owned handle.
 */
#include "app/support/search_engine_ref.h"

#include "engine/bridge/engine_bridge.h"

namespace {
const QString kQueueLabel = QStringLiteral("ombrix.shared-search");
}

SearchEngineRef::SearchEngineRef(Passkey, ox_search* handle, bool borrowed)
    : operationQueue_(std::make_unique<SerialQueue>(kQueueLabel)),
      engine_(handle),
      borrowed_(borrowed) {}

std::shared_ptr<SearchEngineRef> SearchEngineRef::makeOwning() {
    auto ref = std::make_shared<SearchEngineRef>(Passkey{}, nullptr, false);
    ref->engine_ = ox_search_create();
    return ref;
}

std::shared_ptr<SearchEngineRef> SearchEngineRef::borrowing(ox_search* handle) {
    return std::make_shared<SearchEngineRef>(Passkey{}, handle, true);
}

SearchEngineRef::~SearchEngineRef() {
    // The task captures the handle by value, since this object is gone by the time it may run.
    if (borrowed_ || !engine_) return;
    // Queued behind every operation still waiting, so none of them meets a freed handle.
    operationQueue_->async([engine = engine_] {
        ox_search_cancel(engine);
        ox_search_destroy(engine);
    });
}

void SearchEngineRef::perform(std::function<void(ox_search*)> body) {
    if (!engine_ || !body) return;
    // A body gets the handle alone, so it can still run after the ref has been released.
    operationQueue_->async([engine = engine_, body = std::move(body)] { body(engine); });
}

void SearchEngineRef::cancel() {
    perform([](ox_search* engine) { ox_search_cancel(engine); });
}
