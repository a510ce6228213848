/*
 * Forwards the bookmark and go-to-end actions to logView_, which must be set before any of them
 * runs, as none checks it. The remaining actions have empty bodies.
 */
#include "app/document_window_controller.h"

#include "app/go_to_line_sheet.h"
#include "app/log_document.h"
#include "app/log_text_view.h"

void DocumentWindowController::setupToolbar() {}
void DocumentWindowController::goToLine() {}
void DocumentWindowController::goToLineNumber(std::uint64_t) {}
void DocumentWindowController::exportFiltered() {}
void DocumentWindowController::revealInFinder() {}
void DocumentWindowController::nextBookmarkAction() {
    logView_->nextBookmark();
}
void DocumentWindowController::previousBookmarkAction() {
    logView_->previousBookmark();
}
void DocumentWindowController::toggleBookmarkAction() {
    logView_->toggleBookmark();
}
void DocumentWindowController::clearBookmarksAction() {
    // Clearing means replacing the bookmarks with an empty value.
    logView_->setBookmarks({});
}
void DocumentWindowController::goToStartAction() {}
void DocumentWindowController::goToEndAction() {
    logView_->goToEnd();
}
void DocumentWindowController::jumpToNow() {
    // Does the same as goToEndAction.
    logView_->goToEnd();
}
GoToLineSheet* DocumentWindowController::goToLineSheet() const {
    // Returns the stored pointer as it is and opens nothing.
    return goToLineSheet_;
}
