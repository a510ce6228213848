// The document window's find bar, stepping between matches, the filter bar and the level pills.

#include "app/document/document_window_controller.h"

#include "app/document/level_filter_view.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
// Reaches up on purpose: a search of all files asks the application for its open documents.
#include "app/shell/app_controller.h"
#include "app/support/feedback.h"
#include "app/support/label_color.h"
#include "app/support/plain_text.h"
#include "app/support/regex_check.h"
#include "app/support/search_field.h"
#include "app/support/segmented_control.h"
#include "app/support/selection_debug.h"
#include "engine/bridge/engine_bridge.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace {

// Turns the text of the find and filter fields into RE2 patterns and hands them to the document or
// to the search over all open files. Searches are asynchronous: runSearch() drops the previous
// result and starts one, and searchDone() later records it, moves the view and opens or closes the
// results pane. A filter change goes through the document first, and only then are the view's line
// count, painting and status refreshed. Two numberings meet here: matches are source lines, while
// selection and scrolling use rows of the filtered view, so code that crosses over must map one to
// the other.
constexpr int kAllFilesSegment = 1;

// `text` as an RE2 pattern that matches it literally: every metacharacter of RE2's syntax gets a
// backslash. Only ASCII punctuation is escaped, since RE2 refuses an escaped letter or non-ASCII
// character.
QString literalPattern(const QString& text) {
    static const QString kMetacharacters = QStringLiteral("\\.+*?()|[]{}^$");
    QString pattern;
    // Room for the worst case, in which each character is a metacharacter and takes a backslash.
    pattern.reserve(text.size() * 2);
    for (QChar c : text) {
        // For example, a.b[1] becomes a\.b\[1\]. A hyphen needs no backslash, since it is special
        // only inside a class and the escaped bracket never opens one. Empty text stays an empty
        // pattern.
        if (kMetacharacters.contains(c)) pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

// ---- Find bar --------------------------------------------------------------------------------

void DocumentWindowController::showFindBar() {
    findBarVisible_ = true;
    findBar_->setFixedHeight(kBarHeight);
    findBar_->show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

void DocumentWindowController::showFindBarAllFiles() {
    showFindBar();
    // Must run before the token is replaced, because the old set can no longer be named from here
    // afterwards. If the scope is already all files, no search starts here; the next runSearch()
    // uses the new token.
    SearchResultsStore::shared().discardIfEmpty(SearchResultSet::Scope::allFiles(allFilesToken_));
    allFilesToken_ = QUuid::createUuid();
    if (scopeControl_->selectedSegment() != kAllFilesSegment) {
        scopeControl_->setSelectedSegment(kAllFilesSegment);
        scopeChanged();
    }
}

void DocumentWindowController::hideFindBar() {
    if (logDocument_->searchActive) {
        // The empty pattern ends the search. recordOwnSearch() has to follow it, since it closes
        // the result set only when no search is active.
        logDocument_->runSearchAsync(QString(), true);
        recordOwnSearch(false);
        updateStatus();
    }
    findBarVisible_ = false;
    findBar_->setFixedHeight(0);
    findBar_->hide();
    logView_->setFocus(Qt::OtherFocusReason);
}

void DocumentWindowController::findFieldChanged(bool jumpToFirst) {
    runSearch(findField_->text(), jumpToFirst);
}

void DocumentWindowController::scopeChanged() {
    findField_->setPlaceholderText(searchesAllFiles() ? QStringLiteral("Find in all open files")
                                                      : QStringLiteral("Find in file"));
    runSearch(findField_->text(), true);
}

void DocumentWindowController::toggleFindRegex() {
    findUsesRegex_ = findRegexToggle_->isChecked();
    syncRegexWording();
    // Passes false so that ticking the box does not ask for a jump to the first match, unlike a
    // change of scope.
    if (!findField_->text().isEmpty()) runSearch(findField_->text(), false);
}

bool DocumentWindowController::searchesAllFiles() const {
    return scopeControl_->selectedSegment() == kAllFilesSegment;
}

void DocumentWindowController::runSearch(const QString& text, bool jumpToFirst) {
    // The guest engine and the current match line belong to an earlier search or to a match chosen
    // in a results pane, so neither may outlast the start of a new search.
    logView_->guestEngine.reset();
    logView_->currentMatchLine = LogTextView::kNoLine;
    multiResult_.reset();
    setSearchError(std::nullopt);
    SearchResultsStore::shared().bringToTop(searchesAllFiles()
                                                ? SearchResultSet::Scope::allFiles(allFilesToken_)
                                                : SearchResultSet::Scope::file(*logDocument_));

    // literalPattern() keeps empty text empty, so clearing the field reaches the search as an
    // empty pattern in both modes.
    const QString pattern = findUsesRegex_ ? text : literalPattern(text);
    if (searchesAllFiles()) {
        multiSearch_->run(pattern, documentsInScope());
    } else {
        // A search in this file cancels the window's all-files search. The reverse does not hold:
        // the branch above leaves the document's own search as it is.
        multiSearch_->cancel();
        multiResult_.reset();
        logDocument_->runSearchAsync(pattern, jumpToFirst);
    }
    logView_->viewport()->update();
    updateStatus();
}

std::vector<std::shared_ptr<LogDocument>> DocumentWindowController::documentsInScope() const {
    std::vector<std::shared_ptr<LogDocument>> documents{logDocument_};
    for (const std::shared_ptr<LogDocument>& document : AppController::shared().openDocuments()) {
        // Compares pointers, so this window's document is not listed twice. With A, B and C open,
        // the window of B gets B, A, C.
        if (std::find(documents.begin(), documents.end(), document) == documents.end()) {
            documents.push_back(document);
        }
    }
    return documents;
}

// ---- Stepping between matches
// --------------------------------------------------------------------

void DocumentWindowController::findNext() {
    stepMatch(ox_search_next_match, ox_search_first_match);
}

void DocumentWindowController::findPrevious() {
    stepMatch(ox_search_prev_match, ox_search_last_match);
}

void DocumentWindowController::stepMatch(StepFunction step, WrapFunction wrap) {
    const std::shared_ptr<LogDocument> document = logView_->document();
    // Asks the view, not logDocument_, for the engine, so that stepping goes through the matches
    // on display.
    ox_search* engine = logView_->displaySearchEngine();
    if (!document || !engine || ox_search_match_count(engine) == 0) {
        Feedback::beep();
    } else if (const std::optional<std::uint64_t> line =
                   visibleMatchFrom(*document, engine, logView_->searchAnchor(), step, wrap)) {
        logView_->reveal(*line);
    } else {
        Feedback::beep();
    }
    updateStatus();
}

std::optional<std::uint64_t> DocumentWindowController::visibleMatchFrom(LogDocument& document,
                                                                        ox_search* engine,
                                                                        std::uint64_t from,
                                                                        StepFunction step,
                                                                        WrapFunction wrap) {
    bool wrapped = false;
    std::int64_t line = std::int64_t(from);
    for (int examined = 0; examined < kMaxStepCandidates; ++examined) {
        // Continues from the last candidate even when the filter hid it. With matches at 10, 20
        // and 30, only 10 shown and a forward step from 20: 30 is hidden, the next step returns a
        // negative value, the wrap gives 10, and 10 is returned.
        line = step(engine, std::uint64_t(line));
        if (line < 0) {
            // A second run off the end means that the pass after the wrap found nothing either.
            // That pass does not stop at the starting line, so the match the user stands on can be
            // returned when it is the only one shown.
            if (wrapped) return std::nullopt;
            line = wrap(engine);
            if (line < 0) return std::nullopt;
            wrapped = true;
        }
        if (ox_view_index_for_source(document.view(), std::uint64_t(line)) >= 0) {
            return std::uint64_t(line);
        }
    }
    return std::nullopt;
}

// ---- Search completion -----------------------------------------------------------------------

void DocumentWindowController::searchDone(std::int64_t count) {
    logView_->viewport()->update();
    if (count > 0 && logDocument_->searchMovesView) {
        SelectionDebug::log([&] {
            return QStringLiteral("onSearchDone -> jumpToFirstMatch (count %1)").arg(count);
        });
        revealFirstMatch();
    }
    if (count == -1) Feedback::beep();
    setSearchError(count == -1 ? std::optional(QStringLiteral("invalid pattern")) : std::nullopt);
    // In all-files scope the pane and its visibility belong to the other search, so the document's
    // own result must not touch them. In file scope both 0 matches and the -1 of a refused pattern
    // hide the pane.
    if (!searchesAllFiles()) {
        recordOwnSearch(false);
        setResultsVisible(count > 0);
    }
    updateStatus();
}

void DocumentWindowController::revealFirstMatch() {
    const std::shared_ptr<LogDocument> document = logView_->document();
    if (!document || !document->searchActive || !document->search()) return;
    ox_search* engine = document->search();
    const std::int64_t first = ox_search_first_match(engine);
    if (first < 0) {
        Feedback::beep();
    } else if (ox_view_index_for_source(document->view(), std::uint64_t(first)) >= 0) {
        logView_->reveal(std::uint64_t(first));
    } else if (const std::optional<std::uint64_t> line =
                   visibleMatchFrom(*document, engine, std::uint64_t(first), ox_search_next_match,
                                    ox_search_first_match)) {
        logView_->reveal(*line);
    } else {
        Feedback::beep();
    }
}

void DocumentWindowController::searchExtended(std::int64_t count) {
    logView_->viewport()->update();
    if (logDocument_->searchActive) {
        // Only ever opens the pane. Unlike searchDone(), an extension neither hides it nor moves
        // the view, since new lines arrive while the user is reading.
        if (count > 0 && !resultsVisible_) setResultsVisible(true);
        recordOwnSearch(false);
    }
    updateStatus();
}

// ---- Filter bar --------------------------------------------------------------------------------

void DocumentWindowController::toggleFilterBar() {
    // Flipped first, because everything below reads the new state. Hiding sends the empty pattern
    // even while an error is shown, so an older filter still in force under a rejected text is
    // removed too.
    filterBarVisible_ = !filterBarVisible_;
    // An invalid regular expression was never applied, so showing the bar does not apply it.
    if (!filterField_->text().isEmpty() && (!filterBarVisible_ || !filterError_)) {
        logDocument_->setRegexFilter(filterBarVisible_ ? filterPatternFromField() : QString());
        refreshAfterFilterChange();
    }
    filterBar_->setFixedHeight(filterBarVisible_ ? kBarHeight : 0);
    filterBar_->setVisible(filterBarVisible_);
}

void DocumentWindowController::focusFilterField() {
    if (!filterBarVisible_) toggleFilterBar();
    filterField_->setFocus(Qt::ShortcutFocusReason);
    filterField_->selectAll();
}

void DocumentWindowController::toggleFilterFromToolbar() {
    if (filterBarVisible_) {
        toggleFilterBar();
    } else {
        focusFilterField();
    }
    updateStatus();
}

QString DocumentWindowController::filterPatternFromField() const {
    const QString text = filterField_->text();
    return filterUsesRegex_ ? text : literalPattern(text);
}

void DocumentWindowController::filterChanged() {
    const QString text = filterField_->text();
    if (filterUsesRegex_ && !text.isEmpty()) {
        // Only regex mode needs the check, as literal text is escaped. Returning here leaves the
        // filter, the selection and the rows untouched.
        if (const std::optional<QString> error = regexError(text)) {
            showFilterError(*error);
            return;
        }
    }
    clearFilterError();
    logDocument_->setRegexFilter(filterPatternFromField());
    // The selection is a row number, and under another filter the same row can hold a different
    // source line.
    logView_->setSelectedViewLine(std::nullopt);
    refreshAfterFilterChange();
}

void DocumentWindowController::showFilterError(const QString& message) {
    // The filter in force stays: only a valid pattern replaces it.
    filterError_ = message;
    filterCountLabel_->setText(QStringLiteral("invalid pattern"));
    setTextColor(filterCountLabel_, systemRedColor());
    filterField_->setToolTip(PlainText::toolTip(message));
    Feedback::beep();
}

void DocumentWindowController::clearFilterError() {
    filterError_.reset();
    setTextColor(filterCountLabel_, secondaryLabelColor(this));
    // Also puts back the field's normal tooltip, which showFilterError() replaced with the error
    // message.
    syncRegexWording();
}

void DocumentWindowController::toggleFilterRegex() {
    filterUsesRegex_ = filterRegexToggle_->isChecked();
    // Comes before filterChanged(), which may set an error tooltip that this call would overwrite.
    // The same text then gets its new meaning: a.b was sent as a\.b and is now sent as typed, or
    // the other way round.
    syncRegexWording();
    filterChanged();
}

void DocumentWindowController::clearFilters() {
    filterField_->clear();
    clearFilterError();
    // Removes the text filter only; the level mask is not changed.
    logDocument_->setRegexFilter(QString());
    refreshAfterFilterChange();
}

void DocumentWindowController::applyLevelFilters() {
    // Stored before setRegexFilter(), which applies it. The call below passes the document's own
    // pattern rather than the field's text, so a rejected expression or the text of a hidden bar
    // does not come into force through a level pill.
    logDocument_->levelMask = levelControl_->applyToMask(logDocument_->levelMask);
    // Hands mask and pattern to the view together and makes the search scope itself again.
    logDocument_->setRegexFilter(logDocument_->regexPattern);
    logView_->setSelectedViewLine(std::nullopt);
    refreshAfterFilterChange();
}

void DocumentWindowController::refreshAfterFilterChange() {
    logView_->refreshLineCount();
    logView_->viewport()->update();
    updateStatus();
}

void DocumentWindowController::syncRegexWording() {
    if (filterUsesRegex_) {
        filterField_->setPlaceholderText(QStringLiteral("Filter lines with a regex\u2026"));
        filterField_->setToolTip(QStringLiteral(
            "Show only lines matching this pattern (RE2 regex). Press Return to apply."));
    } else {
        filterField_->setPlaceholderText(QStringLiteral("Filter lines containing\u2026"));
        filterField_->setToolTip(
            QStringLiteral("Show only lines containing this text. Tick Regex for a pattern."));
    }
    if (filterToolbarItemView_) {
        filterToolbarItemView_->setToolTip(
            filterUsesRegex_ ? QStringLiteral("Filter lines by regex")
                             : QStringLiteral("Filter lines by the text they contain"));
    }
}

// ---- Navigation from the results pane
// ------------------------------------------------------------

std::int64_t DocumentWindowController::rowAtOrBefore(std::uint64_t sourceLine) const {
    ox_view* view = logDocument_->view();
    const std::uint64_t rows = ox_view_line_count(view);
    if (rows == 0) return -1;
    const std::int64_t row = ox_view_index_for_source(view, sourceLine);
    if (row >= 0 && std::uint64_t(row) < rows) return row;
    // Rows hold increasing source lines: find the last row at or before the line.
    std::uint64_t low = 0;
    std::uint64_t high = rows;  // [low, high) is still open
    // Stays 0 when every shown line lies after the requested one, so the first row is returned
    // then although its line is later.
    std::uint64_t best = 0;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const std::int64_t source = ox_view_source_line(view, middle);
        // A negative answer gives no source line to compare, so the best row found so far is used.
        if (source < 0) break;
        if (std::uint64_t(source) <= sourceLine) {
            best = middle;
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::int64_t(best);
}

void DocumentWindowController::reveal(std::uint64_t sourceLine) {
    SelectionDebug::log(
        [&] { return QStringLiteral("DWC.reveal(sourceLine: %1)").arg(sourceLine); }, true);
    // Looked up before anything changes, so that on an empty view the window beeps and keeps its
    // follow state, selection and focus.
    const std::int64_t row = rowAtOrBefore(sourceLine);
    if (row < 0) {
        Feedback::beep();
        return;
    }
    // While following, the refresh would scroll back to the end and lose the revealed line.
    stopFollowing();
    // searchDone() checks this flag, so a search that finishes later does not pull the view away
    // to its first match.
    logDocument_->searchMovesView = false;
    // Two rows of context above the line.
    logView_->scrollToViewLine(std::uint64_t(row), 2);
    logView_->setSelectedViewLine(row);
    logView_->setFocus(Qt::OtherFocusReason);
}
