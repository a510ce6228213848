/*
 * Gives the window controller's find, filter and search-result operations empty bodies, so calling
 * them changes no state and their arguments are ignored. The exception is documentsInScope, which
 * answers with the controller's own document.
 */
#include "app/document_window_controller.h"

#include "app/log_document.h"
#include "app/log_text_view.h"

void DocumentWindowController::showFindBar() {}
void DocumentWindowController::showFindBarAllFiles() {}
void DocumentWindowController::hideFindBar() {}
void DocumentWindowController::findFieldChanged(bool) {}
void DocumentWindowController::scopeChanged() {}
void DocumentWindowController::toggleFindRegex() {}
void DocumentWindowController::runSearch(const QString&, bool) {}
void DocumentWindowController::findNext() {}
void DocumentWindowController::findPrevious() {}
std::vector<std::shared_ptr<LogDocument>> DocumentWindowController::documentsInScope() const {
    // The list has one element whatever the search scope is, and the shared pointer in it keeps
    // the document alive for as long as the caller holds the list.
    return {logDocument_};
}
void DocumentWindowController::toggleFilterBar() {}
void DocumentWindowController::focusFilterField() {}
void DocumentWindowController::toggleFilterFromToolbar() {}
void DocumentWindowController::filterChanged() {}
void DocumentWindowController::toggleFilterRegex() {}
void DocumentWindowController::clearFilters() {}
void DocumentWindowController::applyLevelFilters() {}
void DocumentWindowController::syncRegexWording() {}
void DocumentWindowController::recordOwnSearch(bool) {}
void DocumentWindowController::reveal(std::uint64_t) {}
void DocumentWindowController::searchDone(std::int64_t) {}
void DocumentWindowController::searchExtended(std::int64_t) {}
