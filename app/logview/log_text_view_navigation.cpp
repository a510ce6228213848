// LogTextView: line-level navigation (bookmarks, the context block, revealing a found line, the
// line Find Next steps from, Go to End), the context menu and the view's commands.

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/support/feedback.h"
#include "app/support/selection_debug.h"
#include "engine/bridge/engine_bridge.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>

namespace {

// A null title marks a separator, and buildContextMenu() tests the title, not the command.
struct MenuItem {
    const char* title;
    std::string_view command;  // empty for a separator
};

const MenuItem kContextMenu[] = {
    {"Copy", Command::copy},
    {"Copy Whole Line(s)", Command::copyWholeLines},
    {"Select All", Command::selectAll},
    {nullptr, {}},
    {"Toggle Bookmark", Command::toggleBookmark},
    {"Show 3 Lines Around", Command::expandContext3},
    {"Show 10 Lines Around", Command::expandContext10},
    {"Show 50 Lines Around", Command::expandContext50},
    {nullptr, {}},
    {"Inspect JSON\u2026", Command::inspectJSON},
    {nullptr, {}},
    {"Show in File Manager", Command::showInFileManager},
    {"Copy File Path", Command::copyFilePath},
};

}  // namespace

// --- The current line -------------------------------------------------------------------------

std::int64_t LogTextView::currentViewLine() {
    // The selection's anchor wins over the scroll position, so commands act on the selected line
    // even when it is scrolled out of sight. Without a selection it is the top visible row, and
    // never a negative one.
    if (selAnchor_) return selAnchor_->line;
    return std::max<std::int64_t>(0, rowAt(visibleRect().top()));
}

std::uint64_t LogTextView::currentSourceLine() {
    const std::int64_t src = sourceLineOf(currentViewLine());
    return src < 0 ? 0 : std::uint64_t(src);
}

// --- Bookmarks --------------------------------------------------------------------------------

void LogTextView::setBookmarks(std::set<std::uint64_t> lines) {
    // The set is stored before the callback runs, so an observer that hands the same set back
    // stops at this test instead of calling round in a circle.
    if (lines == bookmarks_) return;
    bookmarks_ = std::move(lines);
    if (onBookmarksChanged) onBookmarksChanged(bookmarks_);
    updateVisible();
}

void LogTextView::adoptBookmarks(std::set<std::uint64_t> lines) {
    // Takes over a set without telling onBookmarksChanged. An empty set is ignored and leaves the
    // present bookmarks in place.
    if (lines.empty()) return;
    bookmarks_ = std::move(lines);
    updateVisible();
}

void LogTextView::toggleBookmark() {
    const std::int64_t line = currentViewLine();
    const std::int64_t src = sourceLineOf(line);
    if (!document() || src < 0) {
        Feedback::beep();
        return;
    }
    std::set<std::uint64_t> lines = bookmarks_;
    // erase() returns how many it removed, so zero means the line had no bookmark yet: with {4,
    // 9}, toggling 9 leaves {4} and toggling 7 gives {4, 7, 9}.
    if (!lines.erase(std::uint64_t(src))) lines.insert(std::uint64_t(src));
    setBookmarks(std::move(lines));
    // Without a selection the line was taken from the scroll position; selecting it shows which
    // line was meant.
    if (!selAnchor_) setSelectedViewLine(line);
    updateVisible();
}

void LogTextView::nextBookmark() {
    stepToBookmark(true);
}

void LogTextView::previousBookmark() {
    stepToBookmark(false);
}

void LogTextView::stepToBookmark(bool forward) {
    // No wrap-around: past the last bookmark in the direction there is nothing to go to.
    const std::uint64_t current = currentSourceLine();
    std::optional<std::uint64_t> target;
    if (forward) {
        const auto next = bookmarks_.upper_bound(current);
        if (next != bookmarks_.end()) target = *next;
    } else {
        const auto after = bookmarks_.lower_bound(current);
        // The test against begin() guards std::prev, which must not step before the first element.
        if (after != bookmarks_.begin()) target = *std::prev(after);
    }
    if (!target) {
        Feedback::beep();
        return;
    }
    goToBookmark(*target);
}

std::optional<std::uint64_t> LogTextView::startNavigationTo(const LogDocument& doc,
                                                            std::uint64_t sourceLine) {
    // Bookmarks and matches are source lines, while scrolling needs rows. A line that the view
    // does not show, or whose row is past the count the view knows, beeps and ends the navigation.
    const std::int64_t row = ox_view_index_for_source(doc.view(), sourceLine);
    if (row < 0 || std::uint64_t(row) >= knownLineCount_) {
        Feedback::beep();
        return std::nullopt;
    }
    // Called only once the target is known to exist and before the caller scrolls, so a failed
    // jump does not count as navigation.
    if (onExplicitNavigation) onExplicitNavigation();
    return std::uint64_t(row);
}

void LogTextView::goToBookmark(std::uint64_t sourceLine) {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc) return;
    const std::optional<std::uint64_t> row = startNavigationTo(*doc, sourceLine);
    if (!row) return;
    setSelectedViewLine(std::int64_t(*row));
    scrollToViewLine(*row, 2);
}

// --- Search position --------------------------------------------------------------------------

std::optional<std::pair<std::uint64_t, std::uint64_t>> LogTextView::matchPosition() const {
    // No value means that no search is active; a pair with index 0 means that there are no matches
    // or none is current.
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || !doc->searchActive || !doc->search()) return std::nullopt;
    const std::uint64_t total = ox_search_match_count(doc->search());
    const std::uint64_t index = (total == 0 || currentMatchLine == kNoLine)
                                    ? 0
                                    : ox_search_ordinal_of(doc->search(), currentMatchLine);
    return std::pair(index, total);
}

std::uint64_t LogTextView::searchAnchor() {
    // Find steps from the current match if there is one, else from the top visible line. Unlike
    // currentSourceLine(), it does not look at the selection.
    if (currentMatchLine != kNoLine) return currentMatchLine;
    const std::int64_t src = sourceLineOf(std::max<std::int64_t>(0, rowAt(visibleRect().top())));
    return src < 0 ? 0 : std::uint64_t(src);
}

void LogTextView::reveal(std::uint64_t sourceLine) {
    SelectionDebug::log(
        [&] { return QStringLiteral("LogTextView.reveal(sourceLine: %1)").arg(sourceLine); }, true);
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc) return;
    const std::optional<std::uint64_t> shown = startNavigationTo(*doc, sourceLine);
    if (!shown) return;
    const std::int64_t row = std::int64_t(*shown);
    // These change only after the row was found, so a failed reveal leaves the current match as it
    // was.
    doc->searchMovesView = false;
    currentMatchLine = sourceLine;
    setSelectedViewLine(row);
    const double visibleHeight = viewportHeight();
    if (wordWrap) {
        // Centres the whole wrapped line: a height of 400 with three fragments of 20 leaves 170
        // above it. A line taller than the view starts at the top.
        const double offset = std::max(0.0, (visibleHeight - rowHeight_ * fragmentCount(row)) / 2);
        wrapScrollTo(wrapScrollY(row, offset));
    } else {
        // Puts the top of the row at mid-height: row 100 at height 20 in a view of 400 scrolls to
        // 1800, and row 5 clamps to 0.
        scrollToPoint(QPointF(0, std::max(0.0, double(row) * rowHeight_ - visibleHeight / 2)));
    }
    updateVisible();
}

void LogTextView::goToEnd() {
    if (knownLineCount_ == 0) return;
    const auto last = std::int64_t(knownLineCount_) - 1;
    const double visibleHeight = viewportHeight();
    if (wordWrap) {
        // The offset is not clamped here: a last line of 500 in a view of 400 gets -100, so that
        // its end is what shows.
        wrapScrollTo(wrapScrollY(last, visibleHeight - rowHeight_ * fragmentCount(last)));
    } else {
        // A log shorter than the view would give a negative position and stays at 0.
        scrollToPoint(
            QPointF(0, std::max(0.0, double(knownLineCount_) * rowHeight_ - visibleHeight)));
    }
    setSelectedViewLine(last);
}

// --- Context blocks ---------------------------------------------------------------------------

void LogTextView::scrollKeepingLine(double top, std::int64_t oldLine, std::int64_t newLine) {
    // The line keeps its height on screen while the rows above it come or go.
    scrollToPoint(QPointF(0, std::max(0.0, top + double(newLine - oldLine) * rowHeight_)));
    setSelectedViewLine(newLine);
}

void LogTextView::closeContextBlock() {
    const std::shared_ptr<LogDocument> doc = document();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t anchor = 0;
    if (!doc || ox_view_context_block(doc->view(), &first, &last, &anchor) != 1) return;
    // The anchor's row and the scroll position must be read before the block is cleared, because
    // clearing renumbers the rows.
    const std::int64_t anchorRow = ox_view_index_for_source(doc->view(), anchor);
    const double top = visibleRect().top();
    ox_view_clear_context(doc->view());
    // The row count has to match the engine's new rows before anything scrolls by row.
    refreshLineCount();
    if (anchorRow >= 0) {
        // The source line is the same before and after, so it finds the anchor again under its new
        // row. If it has none, the scroll position is left alone.
        const std::int64_t row = ox_view_index_for_source(doc->view(), anchor);
        if (row >= 0) scrollKeepingLine(top, anchorRow, row);
    }
    updateVisible();
}

void LogTextView::expandContext(std::uint32_t radius) {
    const std::shared_ptr<LogDocument> doc = document();
    // Only a filtered view hides neighbours that a context block could bring back.
    if (!doc || !doc->filters()) {
        Feedback::beep();
        return;
    }
    const std::int64_t line = currentViewLine();
    const std::int64_t src = sourceLineOf(line);
    if (src < 0) {
        Feedback::beep();
        return;
    }
    const double top = visibleRect().top();
    const std::int64_t row = ox_view_expand_context(doc->view(), std::uint64_t(src), radius);
    refreshLineCount();
    // If the line moves from row 40 to 43 at height 20, the top goes from 600 to 660 and the line
    // stays put on screen.
    if (row >= 0) scrollKeepingLine(top, line, row);
    updateVisible();
}

// --- Context menu and commands ----------------------------------------------------------------

QMenu* LogTextView::buildContextMenu() {
    // The view is the menu's parent, so Qt deletes the menu with it.
    auto* menu = new QMenu(this);
    for (const MenuItem& item : kContextMenu) {
        if (!item.title) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.title));
        const std::string command(item.command);
        // The command travels with the action so that the aboutToShow handler can find it;
        // separators have none and are skipped there.
        action->setProperty("ombrixCommand", QString::fromStdString(command));
        connect(action, &QAction::triggered, this, [this, command] {
            // Checked again at the click, since the log can change while the menu is open.
            if (validateCommand(command)) performCommand(command);
        });
    }
    // The menu is built once and reused, so the enabled states are worked out each time it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* action : menu->actions()) {
            const QString command = action->property("ombrixCommand").toString();
            if (!command.isEmpty()) action->setEnabled(validateCommand(command.toStdString()));
        }
    });
    return menu;
}

QMenu* LogTextView::menuAt(QPointF contentPoint) {
    const TextPosition p = position(contentPoint);
    const auto range = selection();
    if (!range || p.line < range->first.line || p.line > range->second.line) {
        // Read before the caret moves, because its old row needs repainting too.
        const std::optional<std::int64_t> oldCaret = caretLine();
        setCaret(p);
        if (oldCaret) updateRow(*oldCaret);
        updateRow(p.line);
        updateVisible();
    }
    return contextMenu_;
}

void LogTextView::contextMenuEvent(QContextMenuEvent* event) {
    const QPointF local = viewport()->mapFrom(this, event->pos());
    QMenu* menu = menuAt(toContent(local));
    menu->popup(event->globalPos());
    event->accept();
}

// Says whether the view handles a command at all; validateCommand() says whether it can run now. A
// new command needs an entry here and a branch in performCommand().
bool LogTextView::respondsToCommand(std::string_view command) const {
    static const std::string_view kCommands[] = {
        Command::copy,
        Command::copyWholeLines,
        Command::selectAll,
        Command::cancelOperation,
        Command::toggleBookmark,
        Command::nextBookmark,
        Command::previousBookmark,
        Command::expandContext3,
        Command::expandContext10,
        Command::expandContext50,
        Command::closeContextBlock,
        Command::inspectJSON,
        Command::showInFileManager,
        Command::copyFilePath,
    };
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

bool LogTextView::validateCommand(std::string_view command) const {
    const std::shared_ptr<LogDocument> doc = document();
    if (command == Command::copy) {
        return hasSelectedText() || caretLine().has_value();
    }
    if (command == Command::copyWholeLines) return selAnchor_.has_value();
    if (command == Command::selectAll || command == Command::toggleBookmark) {
        return knownLineCount_ > 0;
    }
    if (command == Command::showInFileManager) return doc && !doc->isK8s();
    if (command == Command::inspectJSON) {
        // The anchor test comes first, so the line is fetched and checked only when there is a
        // selection.
        return selAnchor_ && ox_line_has_json(text(selAnchor_->line).toUtf8().constData()) == 1;
    }
    if (command == Command::expandContext3 || command == Command::expandContext10 ||
        command == Command::expandContext50) {
        return doc && doc->filters();
    }
    // Other commands count as enabled, even when they may find nothing to do: nextBookmark() then
    // beeps.
    return true;
}

// Does not validate, so callers that care ask validateCommand() first, as the context menu does.
// An unknown command does nothing.
void LogTextView::performCommand(std::string_view command) {
    if (command == Command::copy)
        copy();
    else if (command == Command::copyWholeLines)
        copyWholeLines();
    else if (command == Command::selectAll)
        selectAll();
    else if (command == Command::cancelOperation)
        cancelOperation();
    else if (command == Command::toggleBookmark)
        toggleBookmark();
    else if (command == Command::nextBookmark)
        nextBookmark();
    else if (command == Command::previousBookmark)
        previousBookmark();
    else if (command == Command::expandContext3)
        expandContext(3);
    else if (command == Command::expandContext10)
        expandContext(10);
    else if (command == Command::expandContext50)
        expandContext(50);
    else if (command == Command::closeContextBlock)
        closeContextBlock();
    else if (command == Command::inspectJSON)
        inspectJSON();
    else if (command == Command::showInFileManager)
        showInFileManager();
    else if (command == Command::copyFilePath)
        copyFilePath();
}
