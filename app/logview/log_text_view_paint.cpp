// LogTextView: painting the unwrapped rows (line numbers, level colours, search hits, the caret
// band, the selection, bookmarks and the context block), and the text measures painting uses.

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/logview/log_text_view_colors.h"
#include "engine/bridge/engine_bridge.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Paints the visible log rows in viewport coordinates and measures text for painting and hit
// testing. A paint event settles the selection, clears the background and, unless the view wraps,
// draws row by row: caret band, selection, bookmark bar and line number first, then the text, so
// that the text lies over the fills. What a row shows is worked out before it is drawn: one step
// picks the text colour, another turns the search engine's UTF-8 ranges into UTF-16 ones, and both
// end up as formats of a one-line text layout. The context block goes on last, over the finished
// rows, and its rectangle also serves the mouse code.
constexpr int kMaxLineHits = 512;
// Both hit caps size pairs of 64-bit stack arrays, so 768 entries take 12 KB. The same cap is
// passed to the engine, and the loops rely on the returned count staying within it.
constexpr int kMaxFragmentHits = 768;
// Counted in UTF-16 units, like the fragment's start and end, not in pixels like the sizes below.
constexpr double kFragmentMargin = 128;
constexpr double kBookmarkBarWidth = 4;
// The mouse code repeats this side as a plain 13 when it tests for a click on the box, so change
// both together.
constexpr double kCloseBoxSide = 13;
// Wide enough for any row the view reads, and within the text engine's fixed-point range.
constexpr double kUnwrappedLineWidth = 16e6;

// A single unwrapped line of `text` in `font`, for measures and painting.
struct SingleLine {
    SingleLine(const QString& text, const QFont& font,
               const QList<QTextLayout::FormatRange>& formats = {})
        : layout(text, font) {
        // Formats change the layout, so they come first.
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        // Qt drops most of the layout data at endLayout unless caching is on, and the measuring or
        // drawing that follows would have to work it out again.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        // createLine can return an invalid line, so measuring code checks isValid before it asks
        // for positions.
        if (line.isValid()) line.setLineWidth(kUnwrappedLineWidth);
        layout.endLayout();
    }
    QTextLayout layout;
    // A QTextLine is a light handle into the data that the layout owns, so it must not be used
    // after this object is gone.
    QTextLine line;
};

}  // namespace

// --- Measures ---------------------------------------------------------------------------------

int LogTextView::column(const QString& text, double x) const {
    if (x <= 0) return 0;
    // Rounds to the nearest boundary between characters: with a width of 8, x = 11 gives column 1
    // and x = 13 gives column 2. The result is not limited to the text's length, so callers clamp
    // it.
    if (isUniformWidth(text)) return int(std::round(x / charWidth_));
    SingleLine single(text, font_);
    if (!single.line.isValid()) return 0;
    return std::max(0, single.line.xToCursor(x, QTextLine::CursorBetweenCharacters));
}

// The inverse of column: the x of the boundary before UTF-16 unit index, from the start of the
// text. The uniform path multiplies without checking index, so callers keep it within the text.
double LogTextView::xOffset(const QString& text, int index) const {
    if (isUniformWidth(text)) return index * charWidth_;
    SingleLine single(text, font_);
    return single.line.isValid() ? single.line.cursorToX(index) : 0;
}

bool LogTextView::isEmphasized() const {
    return isActiveWindow() && hasFocus();
}

// --- Row content ------------------------------------------------------------------------------

std::vector<std::pair<int, int>> LogTextView::searchRanges(ox_search* engine,
                                                           std::uint64_t sourceLine,
                                                           const QString& text) {
    // The engine reports positions in these UTF-8 bytes, while the layout and the rest of the view
    // count UTF-16 units.
    const QByteArray utf8 = lastReadUtf8(text);
    std::uint64_t offsets[kMaxLineHits];
    std::uint64_t lengths[kMaxLineHits];
    const int count =
        ox_search_line_ranges(engine, sourceLine, utf8.constData(), offsets, lengths, kMaxLineHits);
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < count; ++i) {
        // In "é=1" the equals sign is at byte 2 but at UTF-16 index 1, so using the engine's
        // offset directly would shift the highlight. A range that cannot be converted is dropped.
        const auto range = utf16Range(text, offsets[i], lengths[i]);
        if (range && range->first + range->second <= text.size()) ranges.push_back(*range);
    }
    return ranges;
}

// Searches only a window around one fragment, so the cost for a row depends on the fragment and
// its margins and not on the length of the whole line. The ranges returned count from the
// fragment's start, which is what paintRowText expects for a partial row.
std::vector<std::pair<int, int>> LogTextView::fragmentSearchRanges(ox_search* engine,
                                                                   std::uint64_t sourceLine,
                                                                   const QString& text,
                                                                   Fragment fragment) {
    // A margin on either side finds a hit that starts on the row before or ends on the next.
    const int windowStart = std::max(0, fragment.start - int(kFragmentMargin));
    const int windowEnd = std::min(fragment.end() + int(kFragmentMargin), int(text.size()));
    // Also covers an empty text and a fragment that lies wholly past the end of the text.
    if (windowEnd <= windowStart) return {};
    const QString window = text.mid(windowStart, windowEnd - windowStart);
    const QByteArray utf8 = window.toUtf8();
    std::uint64_t offsets[kMaxFragmentHits];
    std::uint64_t lengths[kMaxFragmentHits];
    const int count = ox_search_line_ranges(engine, sourceLine, utf8.constData(), offsets, lengths,
                                            kMaxFragmentHits);
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < count; ++i) {
        const auto range = utf16Range(window, offsets[i], lengths[i]);
        if (!range) continue;
        // Goes from window to text positions, then clips to the fragment. For a fragment 200 to
        // 300 the window starts at 72; a hit at 120 with length 15 is 192 to 207 in the text, is
        // clipped to 200 to 207 and is stored as start 0, length 7.
        const int start = std::max(windowStart + range->first, fragment.start);
        const int end = std::min(windowStart + range->first + range->second, fragment.end());
        // A hit that lies wholly in a margin belongs to a neighbouring row and ends up with no
        // length here.
        if (end > start) ranges.emplace_back(start - fragment.start, end - start);
    }
    return ranges;
}

// Settles only the text colour and leaves the hits empty for the caller to fill. The focused caret
// band wins over the level colour and over the fading of context lines.
LogTextView::RowPaint LogTextView::rowPaint(const QString& text, bool onEmphasizedBand,
                                            bool isContext) {
    const LogViewColors colors = LogViewColors::from(palette(), isEmphasized());
    RowPaint row{colors.text, {}};
    if (colorizeLevels) {
        // Only the first 100 UTF-16 units are examined, so a level named later in a long line has
        // no effect on its colour.
        const int level = ox_detect_level(lastReadUtf8(text.left(100)).constData());
        // A level outside 0 to 6, or one without a colour of its own, keeps the normal text
        // colour.
        if (level >= 0 && level < 7 && colors.levels[level]) row.color = *colors.levels[level];
    }
    if (onEmphasizedBand) {
        row.color = colors.bandText;
    } else if (isContext) {
        // Scales the alpha instead of setting it, so a colour that is already translucent fades in
        // proportion: 1.0 becomes 0.55 and 0.5 becomes 0.275.
        row.color.setAlphaF(row.color.alphaF() * 0.55f);
    }
    return row;
}

std::vector<LogTextView::PaintedHit> LogTextView::rowHits(ox_search* engine,
                                                          std::int64_t sourceLine,
                                                          const QString& text,
                                                          bool onEmphasizedBand) {
    std::vector<PaintedHit> hits;
    // The negative test has to come before the cast, which would turn -1 into a huge line number.
    // Asking whether the line matches at all comes before the range search, so rows without a hit
    // skip the conversion work.
    if (!engine || sourceLine < 0 ||
        ox_search_line_matches(engine, std::uint64_t(sourceLine)) != 1) {
        return hits;
    }
    // Only the current match stands out, and not on the focused caret band, whose colour it
    // shares.
    const bool muted = std::uint64_t(sourceLine) != currentMatchLine || onEmphasizedBand;
    // Emphasis is decided for the line as a whole: if the current match line holds three hits, all
    // three stand out.
    for (const auto& [start, length] : searchRanges(engine, std::uint64_t(sourceLine), text)) {
        hits.push_back({start, length, !muted});
    }
    return hits;
}

// Takes a view row and maps it to its source line, then follows the same path as painting.
std::vector<LogTextView::PaintedHit> LogTextView::hitsForTest(std::int64_t viewLine,
                                                              const QString& text,
                                                              bool onEmphasizedBand) {
    return rowHits(displaySearchEngine(), sourceLineOf(viewLine), text, onEmphasizedBand);
}

// Draws length units of text from start. The hits in row must count from start too, because the
// layout sees only that piece.
void LogTextView::paintRowText(QPainter& painter, const RowPaint& row, const QString& text,
                               int start, int length, QPointF at) {
    const LogViewColors colors = LogViewColors::from(palette(), isEmphasized());
    QList<QTextLayout::FormatRange> formats;
    QTextLayout::FormatRange base;
    // The base colour covers the whole piece and is added first; where formats overlap the later
    // one wins, so the hit colours replace it.
    base.start = 0;
    base.length = length;
    base.format.setForeground(row.color);
    formats.append(base);
    for (const PaintedHit& hit : row.hits) {
        QTextLayout::FormatRange range;
        range.start = hit.start;
        range.length = hit.length;
        range.format.setBackground(hit.emphasized ? colors.currentMatch : colors.findHighlight);
        range.format.setForeground(hit.emphasized ? colors.currentMatchText : colors.findText);
        formats.append(range);
    }
    SingleLine single(text.mid(start, length), font_, formats);
    single.layout.draw(&painter, at);
}

// Source lines count from 0 and are shown from 1. The number is right-aligned 10 units before the
// gutter's edge: with a gutter of 60 and a number 24 wide it runs from 26 to 50, less the
// horizontal scroll.
void LogTextView::paintLineNumber(QPainter& painter, std::int64_t sourceLine, double y) {
    const QString number = QString::number(sourceLine + 1);
    const double width = QFontMetricsF(font_).horizontalAdvance(number);
    const double right = cachedGutter_ - 10;
    painter.setPen(LogViewColors::from(palette(), isEmphasized()).lineNumber);
    const QFontMetricsF metrics(font_);
    // drawText with a point takes the baseline, so the ascent is added to the top of the text; the
    // row text is placed by its top instead.
    painter.drawText(QPointF(right - width - scrollX_, y + textYOffset_ + metrics.ascent()),
                     number);
}

// Collects source lines, not view rows, for the range from first to last inclusive. Painting
// gathers the set once and looks up each row by its source line; without filters the engine is not
// asked at all.
std::set<std::uint64_t> LogTextView::contextLinesOf(std::int64_t first, std::int64_t last) {
    std::set<std::uint64_t> lines;
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || !doc->filters()) return lines;
    for (std::int64_t row = first; row <= last; ++row) {
        const std::int64_t src = sourceLineOf(row);
        if (src >= 0 && ox_view_is_context_line(doc->view(), std::uint64_t(src)) == 1) {
            lines.insert(std::uint64_t(src));
        }
    }
    return lines;
}

// --- Painting ---------------------------------------------------------------------------------

void LogTextView::paintEvent(QPaintEvent* event) {
    keepSelectionOnItsText();
    QPainter painter(viewport());
    const LogViewColors colors = LogViewColors::from(palette(), isEmphasized());
    // Comes before the early return, so a view without a document or lines is still cleared.
    painter.fillRect(event->rect(), colors.background);
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || knownLineCount_ == 0) return;
    painter.setFont(font_);
    if (wordWrap) {
        paintWrapped(painter, *doc);
        return;
    }
    // The event's rectangle is in viewport coordinates, while rows are found by content position,
    // so the scroll offset is added.
    paintUnwrapped(painter, QRectF(event->rect()).translated(scrollX_, scrollY_), *doc);
}

void LogTextView::paintUnwrapped(QPainter& painter, const QRectF& dirty, LogDocument& doc) {
    const std::int64_t first = std::max<std::int64_t>(0, rowAt(dirty.top()));
    // Takes in one row beyond the dirty bottom but stops at the last known line. A dirty area
    // below all rows leaves last less than first.
    const std::int64_t last =
        std::min<std::int64_t>(rowAt(dirty.bottom()) + 1, std::int64_t(knownLineCount_) - 1);
    if (last < first) return;
    const bool active = isEmphasized();
    const LogViewColors colors = LogViewColors::from(palette(), active);
    const std::optional<std::int64_t> caret = caretLine();
    const int cap = columnCapForDrawing(dirty.right());
    const std::set<std::uint64_t> contextLines = contextLinesOf(first, last);
    noteWidth(first, last);
    // Read after noteWidth has seen these rows, so the caret band uses the content width as it
    // stands after that call.
    const double boundsWidth = contentSize_.width();
    ox_search* engine = displaySearchEngine();

    for (std::int64_t r = first; r <= last; ++r) {
        // With rows 18 high and a scroll of 1750, row 100 starts at 1800 - 1750 = 50 in the
        // viewport.
        const double y = double(r) * rowHeight_ - scrollY_;  // viewport coordinates
        const QString rowText = text(r, cap);
        const std::int64_t src = ox_view_source_line(doc.view(), std::uint64_t(r));
        const bool onCaret = caret && *caret == r;
        if (onCaret) {
            painter.fillRect(QRectF(bandLeftEdge() - scrollX_, y,
                                    std::max(0.0, boundsWidth - bandLeftEdge()), rowHeight_),
                             colors.band);
        }
        // An unwrapped row is a single fragment, so it is passed whole and marked as the last one.
        // This must stay after the band and before the text, or the fill would cover one or be
        // covered by the other.
        paintSelection(painter, r, rowText, 0, int(rowText.size()), true, y);
        if (src >= 0 && bookmarks_.count(std::uint64_t(src))) {
            painter.fillRect(QRectF(-scrollX_, y, kBookmarkBarWidth, rowHeight_), colors.accent);
        }
        if (src >= 0 && showLineNumbers) paintLineNumber(painter, src, y);
        // Skipped only here, so an empty row still gets its band, selection, bookmark and line
        // number.
        if (rowText.isEmpty()) continue;
        const bool emphasizedBand = onCaret && active;
        RowPaint row =
            rowPaint(rowText, emphasizedBand, src >= 0 && contextLines.count(std::uint64_t(src)));
        row.hits = rowHits(engine, src, rowText, emphasizedBand);
        paintRowText(painter, row, rowText, 0, int(rowText.size()),
                     QPointF(textLeftEdge() - scrollX_, y + textYOffset_));
    }
    if (showLineNumbers) {
        // Makes the separator one device pixel wide, which is 0.5 units at a pixel ratio of 2.
        const double scale =
            viewport()->devicePixelRatioF() > 0 ? viewport()->devicePixelRatioF() : 2;
        painter.fillRect(
            QRectF(cachedGutter_ - scrollX_, dirty.top() - scrollY_, 1 / scale, dirty.height()),
            colors.separator);
    }
    paintContextWrapper(painter, dirty);
}

// Fills the part of the selection that falls in one fragment of a line. Columns are first limited
// to the line's text, then shifted to the fragment: for columns 90 to 130 and a fragment at 80 of
// length 40, s is 10 and e is 40, so the fill runs to the fragment's end.
void LogTextView::paintSelection(QPainter& painter, std::int64_t line, const QString& text,
                                 int fragStart, int fragLength, bool lastFragment, double y) {
    const auto range = selection();
    if (!range || line < range->first.line || line > range->second.line) return;
    const int len = int(text.size());
    // Stored columns may exceed the text given here, which can be cut at the drawing cap. Lines
    // between the two ends are selected from 0 to their full length.
    const int a = line == range->first.line ? std::min(range->first.column, len) : 0;
    const int b = line == range->second.line ? std::min(range->second.column, len) : len;
    const QColor color = LogViewColors::from(palette(), isEmphasized()).selection;
    const QString fragment = text.mid(fragStart, fragLength);
    const int s = std::clamp(a - fragStart, 0, fragLength);
    const int e = std::clamp(b - fragStart, 0, fragLength);
    const double left = textLeftEdge() - scrollX_;
    if (s < e) {
        const double xs = xOffset(fragment, s);
        const double xe = xOffset(fragment, e);
        painter.fillRect(QRectF(left + xs, y, std::max(0.0, xe - xs), rowHeight_), color);
    }
    // A selection that goes on past this line fills the rest of its last row.
    if (line != range->second.line && lastFragment) {
        // This is also what makes an empty line inside a selection visible, since the fill above
        // has no width there.
        const double xEnd = left + xOffset(fragment, fragLength);
        painter.fillRect(
            QRectF(xEnd, y, std::max(0.0, contentSize_.width() - scrollX_ - xEnd), rowHeight_),
            color);
    }
}

// Gives the block in content coordinates, or nothing if either end has no row in the view. Both
// ends count, so rows 4 to 6 give a height of three rows. Painting and the close box click both
// use it and need the same result.
std::optional<QRectF> LogTextView::contextBlockRect() {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc) return std::nullopt;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t anchor = 0;
    if (ox_view_context_block(doc->view(), &first, &last, &anchor) != 1) return std::nullopt;
    const std::int64_t vf = ox_view_index_for_source(doc->view(), first);
    const std::int64_t vl = ox_view_index_for_source(doc->view(), last);
    if (vf < 0 || vl < 0 || vl < vf) return std::nullopt;
    return QRectF(bandLeftEdge(), double(vf) * rowHeight_,
                  std::max(0.0, contentSize_.width() - bandLeftEdge()),
                  double(vl - vf + 1) * rowHeight_);
}

void LogTextView::paintContextWrapper(QPainter& painter, const QRectF& dirty) {
    const std::shared_ptr<LogDocument> doc = document();
    const std::optional<QRectF> block = contextBlockRect();
    if (!doc || !block || !block->intersects(dirty)) return;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t anchor = 0;
    (void)ox_view_context_block(doc->view(), &first, &last, &anchor);
    const LogViewColors colors = LogViewColors::from(palette(), isEmphasized());
    const QRectF k = toViewport(*block);
    // Laid over text that is already drawn, so this colour has to let the rows show through.
    painter.fillRect(k, colors.contextFill);
    painter.fillRect(QRectF(k.left(), k.top(), 2, k.height()), colors.separator);
    painter.fillRect(QRectF(k.left(), k.top(), k.width(), 1), colors.separator);
    // The bottom of a QRectF is its top plus its height, so the 1-unit line starts one unit higher
    // to stay inside.
    painter.fillRect(QRectF(k.left(), k.bottom() - 1, k.width(), 1), colors.separator);
    const std::int64_t anchorRow = ox_view_index_for_source(doc->view(), anchor);
    if (anchorRow >= 0) {
        // Lies on the left edge drawn above, so it has to come after it to mark the anchor row.
        painter.fillRect(QRectF(k.left(), double(anchorRow) * rowHeight_ - scrollY_, 2, rowHeight_),
                         colors.accent);
    }
    QFont boxFont = font();
    boxFont.setPointSizeF(10);
    boxFont.setWeight(QFont::DemiBold);
    painter.save();
    painter.setFont(boxFont);
    painter.setPen(colors.closeBox);
    // Starts 19 from the right edge and 2 below the top. mouseDownAt repeats these offsets for its
    // click area, so the two must move together.
    painter.drawText(QRectF(k.right() - 19, k.top() + 2, kCloseBoxSide, kCloseBoxSide),
                     Qt::AlignCenter, QStringLiteral("\u2715"));
    painter.restore();
}
