// LogTextView in wrap mode: breaking lines into rows, laying out the visible blocks, scrolling by
// on-screen distances while the line at the top stays put, hit testing and painting.
//
// Content coordinates stay line-based: every view line owns one row height of content height
// however many rows its block takes on screen, and a y inside line r's band stands for the
// fraction of r's block scrolled above the top edge.

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/logview/log_text_view_colors.h"
#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Bounds the loop in wrapScrollBy. A step never goes past the edge of one line's band, so a huge
// delta lays out a limited number of lines and the rest of it is dropped.
constexpr int kMaxScrollSteps = 256;

}  // namespace

// Never less than one character, so a very narrow view still gets a positive width to break at.
double LogTextView::wrapTextWidth() const {
    return std::max(charWidth_, viewportWidth() - textLeftEdge() - 10);
}

// Ranges follow each other without gaps from offset 0, at most kMaxFragments of them. Empty text
// yields one zero-length range, so a blank line still takes a row.
LogTextView::Fragments LogTextView::fragmentRanges(const QString& text) const {
    const int n = int(text.size());
    Fragments result;
    if (n == 0) {
        result.frags.push_back({0, 0});
        return result;
    }
    if (isUniformWidth(text)) {
        // Equal-width text is cut by arithmetic, with no layout: 25 characters at 10 columns give
        // {0,10}, {10,10} and {20,5}.
        const int columns = std::max(1, int(wrapTextWidth() / charWidth_));
        for (int start = 0; start < n && int(result.frags.size()) < kMaxFragments;
             start += columns) {
            result.frags.push_back({start, std::min(columns, n - start)});
        }
    } else {
        QTextLayout layout(text, font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int start = 0;
        while (start < n && int(result.frags.size()) < kMaxFragments) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(wrapTextWidth());
            // Counting at least one character moves start forward even if a row took none.
            const int length = std::max(1, line.textLength());
            result.frags.push_back({start, std::min(length, n - start)});
            start += length;
        }
        layout.endLayout();
    }
    // True when the row limit ended the breaking before the end of the text; paintWrapped then
    // draws a mark after the last row.
    result.truncated = result.frags.back().end() < n;
    return result;
}

// Returns the text together with the ranges that index into it. An entry remembers only the text's
// length, so wrapCache_ must be cleared when the wrap width, the font or the line behind a number
// changes.
std::pair<QString, LogTextView::Fragments> LogTextView::fragments(std::int64_t viewLine) {
    const int columns = std::max(1, int(wrapTextWidth() / charWidth_));
    // Never more bytes than 1,000 rows can show.
    const int cap =
        int(std::min<std::int64_t>(std::int64_t(columns) * kMaxFragments + 8, kNoCap / 8));
    QString lineText = text(viewLine, cap);
    const auto cached = wrapCache_.find(viewLine);
    // A line still being written may have grown since it was broken.
    if (cached != wrapCache_.end() && cached->second.length == lineText.size()) {
        return {std::move(lineText), cached->second.fragments};
    }
    Fragments broken = fragmentRanges(lineText);
    wrapCache_[viewLine] = WrapEntry{int(lineText.size()), broken};
    return {std::move(lineText), std::move(broken)};
}

// At least 1, so callers can divide by the block height. On a cache miss this breaks the line,
// which makes it costly in loops over many lines.
int LogTextView::fragmentCount(std::int64_t viewLine) {
    return std::max<int>(1, int(fragments(viewLine).second.frags.size()));
}

// wrapScrollTo moves the view to a position rounded down to a half and keeps the exact one in
// wrapAnchor_. For 100.7 the view stands at 100.5 and this returns 100.7, so small scrolls lose
// nothing to rounding. Once the view is more than 1 away from the anchor, its real top counts.
double LogTextView::wrapStartY() const {
    const double top = visibleRect().top();
    if (wrapAnchor_ && std::fabs(*wrapAnchor_ - top) <= 1) return *wrapAnchor_;
    return std::isfinite(top) ? top : 0;
}

// Stacks blocks from the top line down until the visible bottom is passed. The y values are
// content coordinates that hold only for the current scroll position.
std::vector<LogTextView::WrapBlock> LogTextView::wrapLayout() {
    std::vector<WrapBlock> blocks;
    const QRectF visible = visibleRect();
    if (knownLineCount_ == 0 || !std::isfinite(visible.top()) || !std::isfinite(visible.bottom())) {
        return blocks;
    }
    const double startY = wrapStartY();
    const auto count = std::int64_t(knownLineCount_);
    std::int64_t line = std::clamp<std::int64_t>(rowAt(startY), 0, count - 1);
    const double fraction = std::max(0.0, (startY - double(line) * rowHeight_) / rowHeight_);
    double y = visible.top();
    for (; line < count && visible.bottom() > y; ++line) {
        auto [lineText, broken] = fragments(line);
        const double height = rowHeight_ * double(broken.frags.size());
        const double blockY = blocks.empty() ? visible.top() - fraction * height : y;
        blocks.push_back({line, std::move(broken.frags), broken.truncated, blockY});
        y = blockY + height;
    }
    return blocks;
}

double LogTextView::wrapScrollY(std::int64_t line, double offsetFromTop) {
    if (offsetFromTop < 0) {
        const double height = rowHeight_ * fragmentCount(line);
        // Capped inside the line's own band, so that the line stays the top line.
        const double fraction = std::min(-offsetFromTop / height, 0.999);
        return (double(line) + fraction) * rowHeight_;
    }
    if (offsetFromTop == 0) return double(line) * rowHeight_;
    if (line < 1) return 0;
    double off = offsetFromTop;
    for (std::int64_t k = line - 1; k >= 0; --k) {
        const double height = rowHeight_ * fragmentCount(k);
        if (off < height) return (double(k) + (height - off) / height) * rowHeight_;
        off -= height;
        // Line k starts exactly at the edge; going on would lay out one more line for the same
        // result.
        if (off == 0) return double(k) * rowHeight_;
    }
    // The lines above are too few to fill the offset, so the content's start is the closest
    // position.
    return 0;
}

void LogTextView::wrapScrollTo(double y) {
    const double maximum = std::max(contentSize_.height() - viewportHeight(), 0.0);
    y = std::clamp(std::isfinite(y) ? y : 0.0, 0.0, maximum);
    if (y >= maximum - 0.5) wrapUpwardTravel_ = 0;
    // The anchor and the expected origin are set before scrollToPoint, so code that runs inside
    // that call already sees the new values.
    wrapAnchor_ = y;
    // Less than 0.5 below y, which stays within the tolerance of 1 that wrapStartY allows.
    const double origin = std::floor(2 * y) / 2;
    wrapExpectedOriginY_ = origin;
    scrollToPoint(QPointF(scrollX_, origin));
    updateVisible();
}

// Moves by on-screen pixels, positive meaning down. The ratio of screen to content distance
// changes at every line, so each step ends at a band's edge at the latest. With rows of 20, a
// delta of 40 inside a four-row block moves y by 10, half the band and half the block.
void LogTextView::wrapScrollBy(double visualDelta) {
    if (!wordWrap || knownLineCount_ == 0) return;
    const double maximum = std::max(contentSize_.height() - viewportHeight(), 0.0);
    const bool down = visualDelta > 0;
    const double direction = down ? 1 : -1;
    double y = wrapStartY();
    double remaining = visualDelta;
    for (int steps = 0; std::fabs(remaining) > 0.01 && steps < kMaxScrollSteps; ++steps) {
        const std::int64_t line =
            std::clamp<std::int64_t>(rowAt(y), 0, std::int64_t(knownLineCount_) - 1);
        // A block of R rows on screen is one row in content: move through it R times slower.
        const int rows = fragmentCount(line);
        const double lineTop = double(line) * rowHeight_;
        const double toBoundary = down ? lineTop + rowHeight_ - y : y - lineTop;
        const double wanted = std::fabs(remaining) / rows;
        // Scrolling up from exactly a line's top leaves no distance to the boundary. The tiny step
        // enters the band above, whose row count then applies; a step of zero would never get
        // there.
        const double step =
            toBoundary > 0.001 ? std::min(toBoundary, wanted) : std::min(wanted, 0.001);
        y += direction * step;
        if (y <= 0) break;
        // `remaining` is in screen pixels, so the content step is multiplied by the rows again.
        remaining -= direction * rows * step;
        if (y >= maximum) break;
    }
    const double finalY = std::clamp(y, 0.0, maximum);
    if (!down) {
        // Adds up over calls, so several small upward scrolls count as leaving the bottom once
        // they total one row. The callback runs before the view moves, and finalY is already fixed
        // by then.
        wrapUpwardTravel_ += std::fabs(visualDelta);
        if (wrapUpwardTravel_ >= rowHeight_ && onUserScrolledAwayFromBottom) {
            onUserScrolledAwayFromBottom();
        }
    } else if (finalY >= maximum - 0.5) {
        wrapUpwardTravel_ = 0;
    }
    wrapScrollTo(finalY);
}

// Content height needed beyond one row per line. With a view of 100, rows of 20 and ten lines of
// which only the last wraps, into 3 rows, the top position is 140; 140 + 100 - 200 gives 40.
double LogTextView::wrapExtraHeight() {
    const double visibleHeight = viewportHeight();
    if (knownLineCount_ == 0 || visibleHeight <= 0) return 0;
    // Room for the greatest scroll position to show the last line's whole block at the bottom.
    const auto last = std::int64_t(knownLineCount_ - 1);
    const double y =
        wrapScrollY(last, visibleHeight - rowHeight_ * fragmentCount(last)) + visibleHeight;
    return std::max(0.0, y - double(knownLineCount_) * rowHeight_);
}

void LogTextView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // A wheel notch is 120 units, so one notch with 3 wheel lines set scrolls 3 rows.
    const QPointF lines = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines();
    if (wordWrap) {
        // Horizontal deltas mean nothing when nothing is wider than the view.
        const double d = !pixels.isNull() ? pixels.y() : lines.y() * rowHeight_;
        // Qt reports a wheel turned up as positive, while wrapScrollBy takes positive as down.
        if (d != 0) wrapScrollBy(-d);
        event->accept();
        return;
    }
    const QPointF d = !pixels.isNull()
                          ? QPointF(pixels)
                          : QPointF(lines.x() * charWidth_ * 3, lines.y() * rowHeight_);
    if (d.isNull()) return;
    scrollToPoint(QPointF(scrollX_ - d.x(), scrollY_ - d.y()));
    event->accept();
    if (onUserScrolled) onUserScrolled();
}

// In wrap mode only lines in the current layout have a rectangle, since the place of others is
// unknown without breaking the lines between; they yield nullopt.
std::optional<QRectF> LogTextView::renderedRect(std::int64_t viewLine) {
    if (!wordWrap) {
        return QRectF(0, double(viewLine) * rowHeight_, contentSize_.width(), rowHeight_);
    }
    for (const WrapBlock& block : wrapLayout()) {
        if (block.line == viewLine) {
            return QRectF(0, block.y, contentSize_.width(),
                          rowHeight_ * double(block.frags.size()));
        }
    }
    return std::nullopt;
}

// Takes p in content coordinates, the same as the blocks' y. Points above the first block give its
// start.
TextPosition LogTextView::wrappedPosition(QPointF p) {
    const std::vector<WrapBlock> layout = wrapLayout();
    if (layout.empty()) return {0, 0};
    if (p.y() < layout.front().y) return {layout.front().line, 0};
    // Searching from the end finds the last block that starts at or above p; the check before
    // guarantees there is one.
    auto block = std::find_if(layout.rbegin(), layout.rend(),
                              [&](const WrapBlock& b) { return b.y <= p.y(); });
    const QString lineText = fragments(block->line).first;
    const double bottom = block->y + rowHeight_ * double(block->frags.size());
    // Below the last block the position is the end of its text, including any part cut from the
    // rows.
    if (block == layout.rbegin() && p.y() >= bottom) return {block->line, int(lineText.size())};
    const int row =
        std::clamp(int((p.y() - block->y) / rowHeight_), 0, int(block->frags.size()) - 1);
    const Fragment frag = block->frags[std::size_t(row)];
    // The column is measured within the row's own text, then shifted by the row's start: column 3
    // in a row starting at 20 is offset 23.
    const int c = std::clamp(column(lineText.mid(frag.start, frag.length), p.x() - textLeftEdge()),
                             0, frag.length);
    return {block->line, frag.start + c};
}

// Draws each block in layers: caret band, bookmark bar and line number once, then selection and
// text row by row. Later layers cover earlier ones, so the order matters.
void LogTextView::paintWrapped(QPainter& painter, LogDocument& doc) {
    const std::vector<WrapBlock> layout = wrapLayout();
    if (layout.empty()) return;
    const bool active = isEmphasized();
    const LogViewColors colors = LogViewColors::from(palette(), active);
    const std::optional<std::int64_t> caret = caretLine();
    const std::set<std::uint64_t> contextLines =
        contextLinesOf(layout.front().line, layout.back().line);
    ox_search* engine = displaySearchEngine();
    const double boundsWidth = contentSize_.width();
    const double left = textLeftEdge() - scrollX_;

    for (const WrapBlock& block : layout) {
        const QString lineText = fragments(block.line).first;
        // A negative result means there is no source line; the bookmark, number, context and
        // search lookups are all skipped then, as they need an unsigned line number.
        const std::int64_t src = ox_view_source_line(doc.view(), std::uint64_t(block.line));
        const double blockY = block.y - scrollY_;  // viewport coordinates
        const double blockHeight = rowHeight_ * double(block.frags.size());
        const bool onCaret = caret && *caret == block.line;
        if (onCaret) {
            painter.fillRect(QRectF(bandLeftEdge() - scrollX_, blockY,
                                    std::max(0.0, boundsWidth - bandLeftEdge()), blockHeight),
                             colors.band);
        }
        if (src >= 0 && bookmarks_.count(std::uint64_t(src))) {
            painter.fillRect(QRectF(-scrollX_, blockY, 4, blockHeight), colors.accent);
        }
        if (src >= 0 && showLineNumbers) paintLineNumber(painter, src, blockY);
        const bool emphasizedBand = onCaret && active;
        RowPaint row =
            rowPaint(lineText, emphasizedBand, src >= 0 && contextLines.count(std::uint64_t(src)));
        const bool hasHits =
            engine && src >= 0 && ox_search_line_matches(engine, std::uint64_t(src)) == 1;
        // Hits stand out only on the current match line, and not there either while it carries the
        // emphasized caret band.
        const bool muted = std::uint64_t(src) != currentMatchLine || emphasizedBand;
        for (std::size_t k = 0; k < block.frags.size(); ++k) {
            const Fragment frag = block.frags[k];
            const double rowY = blockY + double(k) * rowHeight_;
            const bool lastFragment = k + 1 == block.frags.size();
            paintSelection(painter, block.line, lineText, frag.start, frag.length, lastFragment,
                           rowY);
            if (frag.length > 0) {
                // One RowPaint serves all rows of the block, so the previous row's hits must go
                // first.
                row.hits.clear();
                if (hasHits) {
                    for (const auto& [start, length] :
                         fragmentSearchRanges(engine, std::uint64_t(src), lineText, frag)) {
                        row.hits.push_back({start, length, !muted});
                    }
                }
                paintRowText(painter, row, lineText, frag.start, frag.length,
                             QPointF(left, rowY + textYOffset_));
            }
            if (lastFragment && block.truncated) {
                const double width = xOffset(lineText.mid(frag.start, frag.length), frag.length);
                painter.setPen(colors.lineNumber);
                painter.drawText(
                    QPointF(left + width, rowY + textYOffset_ + QFontMetricsF(font_).ascent()),
                    QStringLiteral(" \u22ef"));
            }
        }
    }
    if (showLineNumbers) {
        // One device pixel wide: at a ratio of 2 the line is 0.5 units.
        const double scale =
            viewport()->devicePixelRatioF() > 0 ? viewport()->devicePixelRatioF() : 2;
        painter.fillRect(QRectF(cachedGutter_ - scrollX_, 0, 1 / scale, viewportHeight()),
                         colors.separator);
    }
}
