// LogTextView: the selection across a new generation of the source. The selection holds rows,
// and a new generation gives the rows other lines: a pod stream that halves its buffer drops its
// oldest lines and every later line moves up; a file read afresh holds other text altogether.

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "engine/bridge/engine_bridge.h"

void LogTextView::keepSelectionOnItsText() {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || !doc->source()) return;
    std::uint64_t generation = 0;
    const std::uint64_t dropped = ox_source_lines_dropped(doc->source(), &generation);
    if (shownGeneration_ == 0) {
        shownGeneration_ = generation;
        shownDroppedLines_ = dropped;
    }
    const bool madeSinceNoted =
        selAnchor_ && (!selectionOrigin_ || selectionOrigin_->anchor != selAnchor_ ||
                       selectionOrigin_->head != selHead_);
    if (madeSinceNoted) noteSelectionOrigin(*doc, generation);
    if (selectionOrigin_ && !selAnchor_ && !selectionOrigin_->pending) {
        selectionOrigin_.reset();  // the user cleared it
    } else if (selectionOrigin_ &&
               (selectionOrigin_->generation != generation || selectionOrigin_->pending)) {
        carrySelection(*doc, generation, dropped);
    }
    shownGeneration_ = generation;
    shownDroppedLines_ = dropped;
}

void LogTextView::noteSelectionOrigin(const LogDocument& doc, std::uint64_t generation) {
    const TextPosition head = selHead_.value_or(*selAnchor_);
    SelectionOrigin origin;
    origin.generation = shownGeneration_;
    origin.droppedLines = shownDroppedLines_;
    origin.anchor = selAnchor_;
    origin.head = selHead_;
    if (shownGeneration_ == generation) {
        origin.anchorSourceLine = ox_view_source_line(doc.view(), std::uint64_t(selAnchor_->line));
        origin.headSourceLine = ox_view_source_line(doc.view(), std::uint64_t(head.line));
        // Rows read across the start of a new generation may name lines of either.
        if (ox_source_generation(doc.source()) != generation) origin.anchorSourceLine = -1;
    } else if (doc.isK8s() && !doc.filters()) {
        // Made on the rows of a generation that has gone by: an unfiltered stream's rows are its
        // lines, so they are known all the same.
        origin.anchorSourceLine = selAnchor_->line;
        origin.headSourceLine = head.line;
    }
    selectionOrigin_ = origin;
}

void LogTextView::carrySelection(const LogDocument& doc, std::uint64_t generation,
                                 std::uint64_t droppedLines) {
    const SelectionOrigin origin = *selectionOrigin_;
    // A file read afresh may hold some of the old lines, but nothing says which, or where.
    if (!doc.isK8s()) {
        clearSelection();
        return;
    }
    // A pod stream's line n is its line droppedLines + n of all it ever buffered.
    const auto sourceLineNow = [&](std::int64_t sourceLine) -> std::int64_t {
        if (sourceLine < 0) return -1;
        const std::uint64_t streamLine = origin.droppedLines + std::uint64_t(sourceLine);
        return streamLine < droppedLines ? -1 : std::int64_t(streamLine - droppedLines);
    };
    const std::int64_t anchorLine = sourceLineNow(origin.anchorSourceLine);
    const std::int64_t headLine = sourceLineNow(origin.headSourceLine);
    if (anchorLine < 0 || headLine < 0) {
        clearSelection();
        return;
    }
    // A filtered view makes the rows of a new generation on an engine thread: until it has,
    // its rows map no line of the new generation, or map it by the old one's rows.
    const bool rowsPending = ox_view_is_filtering(doc.view()) == 1;
    const std::int64_t anchorRow =
        rowsPending ? -1 : ox_view_index_for_source(doc.view(), std::uint64_t(anchorLine));
    const std::int64_t headRow =
        rowsPending ? -1 : ox_view_index_for_source(doc.view(), std::uint64_t(headLine));
    if (rowsPending || ox_source_generation(doc.source()) != generation) {
        // Hidden, and tried again at the next look from the lines noted before.
        selAnchor_.reset();
        selHead_.reset();
        selectionOrigin_->pending = true;
        updateVisible();
        return;
    }
    if (anchorRow < 0 || headRow < 0) {  // a context line, which the new rows do not show
        clearSelection();
        return;
    }
    selAnchor_ = TextPosition{anchorRow, origin.anchor->column};
    selHead_ =
        origin.head ? std::optional(TextPosition{headRow, origin.head->column}) : std::nullopt;
    selectionOrigin_ = SelectionOrigin{.generation = generation,
                                       .droppedLines = droppedLines,
                                       .anchorSourceLine = anchorLine,
                                       .headSourceLine = headLine,
                                       .anchor = selAnchor_,
                                       .head = selHead_};
    updateVisible();
}

void LogTextView::clearSelection() {
    selAnchor_.reset();
    selHead_.reset();
    selectionOrigin_.reset();
    updateVisible();
}
