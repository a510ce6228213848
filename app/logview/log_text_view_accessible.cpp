/*
 * Turns the rows on screen into one string for screen readers and answers Qt's text interface from
 * it. The LogTextView half gathers the visible lines and joins them with newlines; the
 * LogTextViewAccessible half calls it through view() and maps the selection to offsets in that
 * string. Nothing is cached: each query builds the text afresh, so an offset holds only until the
 * view scrolls or its lines change. install() has to run before Qt can create the interface for a
 * view.
 */
#include "app/logview/log_text_view_accessible.h"

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <mutex>

// --- What the view tells assistive technology ---------------------------------------------------

QString LogTextView::accessibilityLabel() const {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc) return QStringLiteral("Log");
    if (doc->isK8s()) return QStringLiteral("Kubernetes log stream: ") + doc->displayName();
    return QStringLiteral("Log file: ") + doc->displayName();
}

// Returns the first visible row with the text of the lines, so that callers can turn a row into an
// index of the list. An empty view gives row 0 and no lines.
std::pair<std::int64_t, QStringList> LogTextView::accessibleLines() {
    QStringList lines;
    if (knownLineCount_ == 0) return {0, lines};
    if (wordWrap) {
        const std::vector<WrapBlock> layout = wrapLayout();
        for (const WrapBlock& block : layout) lines.append(text(block.line));
        return {layout.empty() ? 0 : layout.front().line, lines};
    }
    // The whole rows that fit and the one partly below them.
    const std::int64_t first = std::max<std::int64_t>(0, rowAt(visibleRect().top()));
    // A row height of zero makes this infinite or NaN, which must not be cast to an integer; the
    // count is then 1.
    const double rows = std::floor(viewportHeight() / rowHeight_);
    const std::int64_t count =
        std::isfinite(rows) ? std::max<std::int64_t>(1, std::int64_t(rows)) : 1;
    // The end is inclusive: with a height of 100, rows of 18 and first row 10, count is 5 and rows
    // 10 to 15 are read, unless the log ends sooner.
    const std::int64_t last = std::min(first + count, std::int64_t(knownLineCount_) - 1);
    for (std::int64_t line = first; line <= last; ++line) lines.append(text(line));
    return {first, lines};
}

QString LogTextView::accessibilityValue() {
    return accessibleLines().second.join(u'\n');
}

QString LogTextView::accessibilityHelp() {
    return QStringLiteral(
        "Arrow keys move by line, Page Up and Page Down by screen. Ctrl+F searches, Ctrl+L goes to "
        "a line.");
}

// Counts what a reader sees as characters, unlike characterCount(): an "e" followed by a combining
// accent is one here and two there.
int LogTextView::accessibilityCharacterCount() {
    const QString value = accessibilityValue();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    int count = 0;
    while (graphemes.toNextBoundary() > 0) ++count;
    return count;
}

// --- The accessible interface -------------------------------------------------------------------

LogTextViewAccessible::LogTextViewAccessible(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::EditableText) {}

void LogTextViewAccessible::install() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                // Returning null lets Qt go on to other factories. The widget check is what makes
                // the cast below valid.
                if (className != QLatin1String("LogTextView") || !object->isWidgetType()) {
                    return nullptr;
                }
                return new LogTextViewAccessible(static_cast<QWidget*>(object));
            });
    });
}

LogTextView* LogTextViewAccessible::view() const {
    return static_cast<LogTextView*>(widget());
}

QString LogTextViewAccessible::text(QAccessible::Text t) const {
    switch (t) {
        case QAccessible::Name:
            return view()->accessibilityLabel();
        case QAccessible::Value:
            return view()->accessibilityValue();
        case QAccessible::Help:
            return LogTextView::accessibilityHelp();
        default:
            return QAccessibleWidget::text(t);
    }
}

QAccessible::State LogTextViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    // The role is EditableText, so this flag is what says that the text can't be changed.
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void* LogTextViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast picks the text interface's own base subobject; a plain `this` turned into void*
    // would point at another base.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Columns are clamped to their line and each line counts one more for its newline. With first row
// 10 and lines "abc" and "de", a selection from row 10 column 1 to row 11 column 2 becomes 1 to 6.
bool LogTextViewAccessible::visibleSelection(int* start, int* end) const {
    const auto range = view()->selection();
    if (!range || range->first == range->second) return false;
    const auto [first, lines] = view()->accessibleLines();
    const std::int64_t last = first + lines.size() - 1;
    if (lines.isEmpty() || range->second.line < first || range->first.line > last) return false;
    auto offsetOf = [&, first = first, lines = lines](const TextPosition& p) {
        if (p.line < first) return 0;
        int offset = 0;
        if (p.line > last) {
            for (const QString& line : lines) offset += int(line.size()) + 1;
            // The last line has no newline after it, so one unit is taken off again.
            return std::max(0, offset - 1);
        }
        for (std::int64_t i = first; i < p.line; ++i) offset += int(lines[i - first].size()) + 1;
        return offset + std::min(p.column, int(lines[p.line - first].size()));
    };
    *start = offsetOf(range->first);
    *end = offsetOf(range->second);
    // A selection that ends at column 0 of the first visible row comes out as 0 to 0 and counts as
    // not visible.
    return *start < *end;
}

void LogTextViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0) visibleSelection(startOffset, endOffset);
}

int LogTextViewAccessible::selectionCount() const {
    int start = 0;
    int end = 0;
    return visibleSelection(&start, &end) ? 1 : 0;
}

int LogTextViewAccessible::cursorPosition() const {
    int start = 0;
    int end = 0;
    return visibleSelection(&start, &end) ? end : 0;
}

QString LogTextViewAccessible::text(int startOffset, int endOffset) const {
    const QString value = view()->accessibilityValue();
    const int start = std::clamp(startOffset, 0, int(value.size()));
    // A negative end means the end of the text. The lower bound is the clamped start, so a
    // reversed range gives an empty string.
    const int end =
        std::clamp(endOffset < 0 ? int(value.size()) : endOffset, start, int(value.size()));
    return value.mid(start, end - start);
}

int LogTextViewAccessible::characterCount() const {
    // Offsets of the text interface are UTF-16 units, so its count is too.
    return int(view()->accessibilityValue().size());
}

QString LogTextViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = std::max(offset, characterCount());
    return {};
}

QString LogTextViewAccessible::selectedText() const {
    return view()->selectedText();
}
