/*
 * Updating the status does nothing, and both status texts are null, hence empty, strings.
 */
#include "app/document_window_controller.h"

#include "app/log_document.h"

void DocumentWindowController::updateStatus() {}
QString DocumentWindowController::allFilesSummary() const {
    return {};
}
QString DocumentWindowController::outsideTheFilter(LogDocument&) const {
    return {};
}
