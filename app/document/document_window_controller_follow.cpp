// The document window's follow mode, its Streaming toggle, new lines and the refresh timer.

#include "app/document/document_window_controller.h"

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/search_results_store.h"
#include "app/support/label_color.h"
#include "app/support/preferences.h"
#include "engine/bridge/engine_bridge.h"

#include <QToolButton>

#include <algorithm>

// ---- Follow ----------------------------------------------------------------------------------

void DocumentWindowController::stopFollowing() {
    if (!logDocument_->following) return;
    logDocument_->following = false;
    syncFollowButton();
    updateStatus();
}

void DocumentWindowController::toggleFollow(bool on) {
    logDocument_->following = on;
    syncFollowButton();
    // While the file is still being indexed the jump waits for the refresh timer, which scrolls
    // as soon as the line count changes.
    if (on && ox_index_complete(logDocument_->source()) == 1) logView_->scrollToBottom();
    updateStatus();
}

void DocumentWindowController::syncFollowButton() {
    if (!followButton_) return;
    const bool following = logDocument_->following;
    followButton_->setChecked(following);
    setTextColor(followButton_,
                 following ? palette().color(QPalette::Highlight) : secondaryLabelColor(this));
    followButton_->setToolTip(
        following ? QStringLiteral("Following \u2014 auto-scrolling to newest lines.")
                  : QStringLiteral("Follow \u2014 auto-scroll to the newest line as it arrives."));
}

void DocumentWindowController::userDidLiveScroll() {
    if (!Preferences::scrollPausesFollow() || !logDocument_->following) return;
    const QRectF visible = logView_->visibleRect();
    const double bottom = std::max(0.0, logView_->contentSize().height() - visible.height());
    if (visible.top() < bottom - logView_->rowHeight()) stopFollowing();
}

// ---- Streaming ---------------------------------------------------------------------------------

void DocumentWindowController::toggleLiveToolbar(bool on) {
    if (on) {
        ox_source_start_watching(logDocument_->source());
    } else {
        ox_source_stop_watching(logDocument_->source());
    }
    if (liveToolbarButton_) {
        setTextColor(liveToolbarButton_, on ? systemRedColor() : secondaryLabelColor(this));
        liveToolbarButton_->setToolTip(on ? QStringLiteral("Pause reading new lines")
                                          : QStringLiteral("Resume reading new lines"));
    }
    updateStatus();
}

// ---- New lines and the refresh timer
// -------------------------------------------------------------

bool DocumentWindowController::refreshLineCount() {
    if (heldPaintForFollow_) {
        // Opening a large followed file: re-reading the count while the index grows would scroll
        // the view to the end of every partial index.
        if (ox_index_complete(logDocument_->source()) != 1 && logDocument_->following) return true;
        heldPaintForFollow_ = false;
    }
    if (logView_->refreshLineCount() && logDocument_->following) logView_->scrollToBottom();
    return false;
}

void DocumentWindowController::handleNewLines() {
    if (refreshLineCount()) return;
    logDocument_->extendSearchForNewLines();
    SearchResultsStore::shared().extendSharedSets(logDocument_);
    updateStatus();
}

void DocumentWindowController::refresh() {
    refreshLineCount();
    if (logDocument_->handleRotationIfNeeded()) handleRotation();
    if (ox_view_is_filtering(logDocument_->view()) == 1 || logDocument_->searchInProgress) {
        logView_->viewport()->update();
    }
    showResultsForRunningSearch();
    updateStatus();
}

void DocumentWindowController::handleRotation() {
    logView_->guestEngine.reset();
    // The old line numbers mean nothing in the new file; the view reports the empty set, so the
    // stored bookmarks of the path go too.
    logView_->setBookmarks({});
    logView_->viewport()->update();
    SearchResultsStore& store = SearchResultsStore::shared();
    store.closeSet(SearchResultSet::Scope::file(*logDocument_));
    store.researchRotatedFile(logDocument_);
}

void DocumentWindowController::showResultsForRunningSearch() {
    LogDocument& document = *logDocument_;
    if (resultsVisible_ && document.searchInProgress) {
        // An extension of a settled search is no search running: the find bar says so too.
        recordOwnSearch(document.searchRunning());
    } else if (!searchesAllFiles() && document.searchInProgress && document.search() &&
               document.searchActive) {
        // The pane opens as soon as a running search of this file has found a match.
        document.ensureSearchScope();
        if (ox_search_match_count(document.search()) > 0) setResultsVisible(true);
    }
}
