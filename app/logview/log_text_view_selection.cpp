// LogTextView: the selection, what clicks, drags and keys do to it and to the scroll position, and
// the clipboard commands.

#include "app/logview/log_text_view.h"
#include "app/support/feedback.h"
#include "app/support/selection_debug.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// A selection spanning more lines than this copies nothing rather than building a huge string.
constexpr std::int64_t kMaxSelectedTextLines = 1000000;

// Anything not listed belongs to a word, so "db-01.local" stays whole while "key=value" splits at
// the equals sign.
bool isWordDelimiter(QChar c) {
    static const QString delimiters = QStringLiteral(" \t\"'`(){}[]<>,;:=|&");
    return delimiters.contains(c);
}

QString describe(const std::optional<TextPosition>& p) {
    return p ? QString::number(p->line) : QStringLiteral("nil");
}

}  // namespace

std::optional<std::pair<TextPosition, TextPosition>> LogTextView::selection() const {
    if (!selAnchor_) return std::nullopt;
    const TextPosition head = selHead_.value_or(*selAnchor_);
    return std::pair(std::min(*selAnchor_, head), std::max(*selAnchor_, head));
}

// Stricter than an empty selection: both ends must be set and equal, so an anchor alone gives no
// caret.
std::optional<std::int64_t> LogTextView::caretLine() const {
    if (selAnchor_ && selHead_ && *selAnchor_ == *selHead_) return selAnchor_->line;
    return std::nullopt;
}

// Repaints nothing. Callers read caretLine before this call and then update the old and new rows
// themselves.
void LogTextView::setCaret(TextPosition p) {
    selAnchor_ = p;
    selHead_ = p;
}

// The line is not checked against the line count, so that is up to the caller. The log entry comes
// first because it reports the old anchor.
void LogTextView::setSelectedViewLine(std::optional<std::int64_t> viewLine) {
    SelectionDebug::log(
        [&] {
            return QStringLiteral("selectedViewLine %1 -> %2")
                .arg(describe(selAnchor_),
                     viewLine ? QString::number(*viewLine) : QStringLiteral("nil"));
        },
        true);
    const std::optional<std::int64_t> oldCaret = caretLine();
    if (viewLine) {
        setCaret({*viewLine, 0});
    } else {
        selAnchor_.reset();
        selHead_.reset();
    }
    if (oldCaret) updateRow(*oldCaret);
    if (viewLine) updateRow(*viewLine);
}

TextPosition LogTextView::position(QPointF p) {
    if (wordWrap) return wrappedPosition(p);
    const std::int64_t line =
        knownLineCount_ == 0
            ? 0
            : std::clamp<std::int64_t>(rowAt(p.y()), 0, std::int64_t(knownLineCount_) - 1);
    const QString lineText = text(line);
    // The clamp is needed because column can go past the end of a uniform-width line when the
    // click is to the right of its text.
    return {line, std::clamp(column(lineText, p.x() - textLeftEdge()), 0, int(lineText.size()))};
}

void LogTextView::selectWord(TextPosition p) {
    const QString lineText = text(p.line);
    if (lineText.isEmpty()) return;
    const int n = int(lineText.size());
    // A click past the end picks the last character. An empty line has already returned and leaves
    // the selection as it was.
    const int i = std::clamp(p.column, 0, n - 1);
    // A delimiter is selected by itself, not together with its neighbours.
    if (isWordDelimiter(lineText.at(i))) {
        selAnchor_ = TextPosition{p.line, i};
        selHead_ = TextPosition{p.line, i + 1};
        return;
    }
    // Grows both ways from i up to the nearest delimiters: in "level=info ok" column 8 gives start
    // 6 and end 10, which is "info".
    int start = i;
    while (start > 0 && !isWordDelimiter(lineText.at(start - 1))) --start;
    int end = i + 1;
    while (end < n && !isWordDelimiter(lineText.at(end))) ++end;
    selAnchor_ = TextPosition{p.line, start};
    selHead_ = TextPosition{p.line, end};
}

void LogTextView::mouseDownAt(QPointF contentPoint, int clickCount,
                              Qt::KeyboardModifiers modifiers) {
    if (const std::optional<QRectF> block = contextBlockRect()) {
        // The painted box of 13 units with 4 more on each side, so the click area is 21 by 21. It
        // is tested before the focus and the selection are touched, so closing the block by a
        // click changes neither in this method.
        const QRectF closeBox(block->right() - 19 - 4, block->top() + 2 - 4, 13 + 8, 13 + 8);
        if (closeBox.contains(contentPoint)) {
            closeContextBlock();
            return;
        }
    }
    setFocus(Qt::MouseFocusReason);
    const TextPosition p = position(contentPoint);
    // Has to be read before the branches below replace the selection, or the old caret row could
    // not be repainted.
    const std::optional<std::int64_t> oldCaret = caretLine();
    if (clickCount == 2) {
        selectWord(p);
    } else if (clickCount == 3) {
        selAnchor_ = TextPosition{p.line, 0};
        selHead_ = TextPosition{p.line, int(text(p.line).size())};
    } else if (modifiers.testFlag(Qt::ShiftModifier) && selAnchor_) {
        // Keeps the anchor and moves only the head. Without an anchor a shift-click just sets the
        // caret, and double and triple clicks ignore Shift.
        selHead_ = p;
    } else {
        setCaret(p);
    }
    if (oldCaret) updateRow(*oldCaret);
    if (const std::optional<std::int64_t> newCaret = caretLine()) updateRow(*newCaret);
    updateVisible();
}

void LogTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    leftPress(event);
}

// Qt sends the second press of a double click here instead of to mousePressEvent, so both must
// feed the same click counter.
void LogTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    leftPress(event);
}

// Counts clicks by itself, because Qt has no triple-click event. A click continues the run if it
// is close enough in time and place to the previous one, not to the first.
void LogTextView::leftPress(QMouseEvent* event) {
    const QPointF point = event->position();
    const qint64 now = qint64(event->timestamp());
    const bool continues =
        clickCount_ > 0 && now - lastClickTime_ <= QApplication::doubleClickInterval() &&
        (point - lastClickPoint_).manhattanLength() <= QApplication::startDragDistance();
    clickCount_ = continues ? clickCount_ + 1 : 1;
    // A fourth quick click starts over as a single click, so it sets the caret again.
    if (clickCount_ > 3) clickCount_ = 1;
    lastClickTime_ = now;
    lastClickPoint_ = point;
    mouseDownAt(toContent(point), clickCount_, event->modifiers());
    event->accept();
}

void LogTextView::mouseMoveEvent(QMouseEvent* event) {
    // Without an anchor there is nothing to extend, so the drag is ignored.
    if (!(event->buttons() & Qt::LeftButton) || !selAnchor_) return;
    // Scrolls first, because toContent on the next line must use the new offset for the head to
    // land under the pointer.
    autoscroll(event->position());
    const TextPosition head = position(toContent(event->position()));
    if (selHead_ != head) {
        selHead_ = head;
        updateVisible();
    }
}

void LogTextView::autoscroll(QPointF viewportPoint) {
    // A drag past an edge scrolls by the distance it went past.
    const double dy = viewportPoint.y() < 0                  ? viewportPoint.y()
                      : viewportPoint.y() > viewportHeight() ? viewportPoint.y() - viewportHeight()
                                                             : 0;
    // The distance keeps its sign: in a viewport 400 wide, x = 430 gives 30 and x = -12 gives -12.
    const double dx = viewportPoint.x() < 0                 ? viewportPoint.x()
                      : viewportPoint.x() > viewportWidth() ? viewportPoint.x() - viewportWidth()
                                                            : 0;
    if (dx != 0 || dy != 0) scrollToPoint(QPointF(scrollX_ + dx, scrollY_ + dy));
}

void LogTextView::keyPressEvent(QKeyEvent* event) {
    if (handleNavigationKey(event)) {
        event->accept();
        return;
    }
    // No text input: other keys get the default handling.
    QAbstractScrollArea::keyPressEvent(event);
}

// Returns true even if the key moves nothing, as with End in an empty view, so the base class does
// not handle the same key again.
bool LogTextView::handleNavigationKey(QKeyEvent* event) {
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
        case Qt::Key_Down:
            moveSelection(1, shift);
            return true;
        case Qt::Key_Up:
            moveSelection(-1, shift);
            return true;
        case Qt::Key_PageDown:
            moveSelection(linesPerPage(), shift);
            return true;
        case Qt::Key_PageUp:
            moveSelection(-linesPerPage(), shift);
            return true;
        case Qt::Key_Home:
            // Home ignores Shift and sets a caret even in an empty view, so code that reads the
            // caret cannot assume its line exists.
            setSelectedViewLine(0);
            scrollToViewLine(0, 2);
            return true;
        case Qt::Key_End:
            // With no lines, the count less one would be line -1.
            if (knownLineCount_ > 0) {
                setSelectedViewLine(std::int64_t(knownLineCount_) - 1);
                scrollToBottom();
            }
            return true;
        case Qt::Key_Escape:
            cancelOperation();
            return true;
        default:
            return false;
    }
}

// Never returns less than 1, so the page keys still move in a very low view. Wrapped text uses the
// number of entries in the wrap layout instead of dividing heights.
int LogTextView::linesPerPage() {
    if (wordWrap) return std::max<int>(1, int(wrapLayout().size()));
    const double rows = std::floor(viewportHeight() / rowHeight_);
    // A row height of 0 makes the quotient infinite or not a number, and converting that to int is
    // undefined.
    return std::isfinite(rows) ? std::max(1, int(rows)) : 1;
}

void LogTextView::moveSelection(std::int64_t delta, bool extend) {
    if (knownLineCount_ == 0) return;
    const std::int64_t base = selHead_ ? selHead_->line : selAnchor_ ? selAnchor_->line : 0;
    const std::int64_t target =
        std::clamp<std::int64_t>(base + delta, 0, std::int64_t(knownLineCount_) - 1);
    if (extend && selAnchor_) {
        selHead_ = TextPosition{target, 0};
        updateVisible();
    } else {
        const std::optional<std::int64_t> oldCaret = caretLine();
        setCaret({target, 0});
        if (oldCaret) updateRow(*oldCaret);
        updateRow(target);
    }
    // Only a line out of sight scrolls.
    if (!isLineTopOnScreen(target)) scrollToViewLine(std::uint64_t(target), 2);
}

void LogTextView::cancelOperation() {
    const std::optional<std::int64_t> oldCaret = caretLine();
    selAnchor_.reset();
    selHead_.reset();
    if (oldCaret) updateRow(*oldCaret);
    updateVisible();
}

// Tells whether selectedText would return anything without building the string, so the two must
// keep the same limits.
bool LogTextView::hasSelectedText() const {
    const auto range = selection();
    if (!range || range->first == range->second) return false;
    const auto [start, end] = *range;
    // Text that spans lines holds at least a line feed, unless it is too long to build.
    if (start.line != end.line) return end.line - start.line <= kMaxSelectedTextLines;
    const int length = int(text(start.line).size());
    // Columns past the end count as the end: 12 and 20 in a line of 10 both become 10, so nothing
    // is selected.
    return std::min(start.column, length) < std::min(end.column, length);
}

QString LogTextView::selectedText() const {
    const auto range = selection();
    if (!range || range->first == range->second) return {};
    const auto [start, end] = *range;
    if (start.line == end.line) {
        const QString lineText = text(start.line);
        const int a = std::min(start.column, int(lineText.size()));
        const int b = std::min(end.column, int(lineText.size()));
        return lineText.mid(a, std::max(0, b - a));
    }
    if (end.line - start.line > kMaxSelectedTextLines) return {};
    QString result = text(start.line);
    // The first line loses what precedes the start column. The lines between are added whole, and
    // the last one only up to the end column, with no line feed after it.
    result.remove(0, std::min(start.column, int(result.size())));
    result += u'\n';
    for (std::int64_t line = start.line + 1; line < end.line; ++line) {
        result += text(line);
        result += u'\n';
    }
    const QString last = text(end.line);
    result += last.left(std::min(end.column, int(last.size())));
    return result;
}

void LogTextView::copy() {
    keepSelectionOnItsText();
    QString copied = selectedText();
    if (copied.isEmpty()) {
        // With only a caret, its line is copied without a line feed.
        if (const std::optional<std::int64_t> caret = caretLine()) copied = text(*caret);
    }
    // An empty result leaves the clipboard's content in place.
    if (copied.isEmpty()) {
        Feedback::beep();
        return;
    }
    QApplication::clipboard()->setText(copied);
}

void LogTextView::copyWholeLines() {
    keepSelectionOnItsText();
    if (!selAnchor_) return;
    const std::int64_t headLine = selHead_ ? selHead_->line : selAnchor_->line;
    const std::int64_t first = std::min(selAnchor_->line, headLine);
    // A caret in an empty view, or a selection left past the end by a filter, names lines that
    // are not there: they copy nothing, not an empty line each.
    const std::int64_t last =
        std::min(std::max(selAnchor_->line, headLine), std::int64_t(knownLineCount_) - 1);
    // The first test catches lines that do not exist; the second allows a difference of 1000000,
    // which is 1000001 lines.
    if (last < first || last - first > kMaxSelectedTextLines) {
        Feedback::beep();
        return;
    }
    QString copied;
    for (std::int64_t line = first; line <= last; ++line) {
        copied += text(line);
        // The last line gets a line feed too, unlike in selectedText.
        copied += u'\n';
    }
    QApplication::clipboard()->setText(copied);
}

void LogTextView::selectAll() {
    if (knownLineCount_ == 0) return;
    const std::optional<std::int64_t> oldCaret = caretLine();
    const auto last = std::int64_t(knownLineCount_) - 1;
    selAnchor_ = TextPosition{0, 0};
    // Ends at the last line's length. If the view holds a single empty line both ends are equal,
    // so the result is a caret.
    selHead_ = TextPosition{last, int(text(last).size())};
    if (oldCaret) updateRow(*oldCaret);
    updateVisible();
}
