/*
 * Gives the controller's follow, scroll and refresh operations empty bodies: calling them changes
 * nothing, and a passed bool is ignored.
 */
#include "app/document_window_controller.h"

#include "app/log_document.h"
#include "app/log_text_view.h"

void DocumentWindowController::toggleFollow(bool) {}
void DocumentWindowController::syncFollowButton() {}
void DocumentWindowController::toggleLiveToolbar(bool) {}
void DocumentWindowController::userDidLiveScroll() {}
void DocumentWindowController::handleNewLines() {}
void DocumentWindowController::refresh() {}
void DocumentWindowController::stopFollowing() {}
