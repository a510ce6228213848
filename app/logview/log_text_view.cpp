// LogTextView: construction, settings, metrics, the row count and layout, scrolling in content
// coordinates, and reading rows from the engine.

#include "app/logview/log_text_view.h"

#include "app/logview/line_decoding.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view_accessible.h"
#include "app/support/preferences.h"
#include "app/support/search_engine_ref.h"
#include "app/support/selection_debug.h"
#include "engine/bridge/engine_bridge.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// Starting size only: text() replaces the buffer with a larger one when a longer line needs it.
constexpr std::size_t kInitialLineBuffer = 65536;
constexpr double kMinGutter = 44;
constexpr double kGutterPadding = 10;
constexpr double kSidePadding = 10;
constexpr double kMinUnwrappedWidth = 900;
constexpr double kMinContentHeight = 100;
// The most a scroll bar counts to; longer texts are mapped onto it proportionally.
constexpr int kMaxScrollBarValue = 1 << 30;

int decimalDigits(std::uint64_t n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Shows `position` of `maximum` (content pixels) on `bar`, scaled down when the range is too long
// for an int.
void syncBar(QScrollBar* bar, double position, double maximum, double page, double step) {
    // Content that fits the viewport gives a zero or negative maximum; the empty range also avoids
    // dividing by zero below.
    if (maximum <= 0) {
        bar->setRange(0, 0);
        return;
    }
    const int barMax = int(std::min<double>(std::ceil(maximum), kMaxScrollBarValue));
    // Maps the content's end onto the bar's end. A maximum of 2^31 pixels gives barMax 2^30 and
    // scale 0.5, so position 1000 is stored as 500. Both steps are held to at least 1, since
    // scaling could round them to 0 and leave the bar's arrows dead.
    const double scale = barMax / maximum;
    bar->setRange(0, barMax);
    bar->setPageStep(std::max(1, int(std::lround(page * scale))));
    bar->setSingleStep(std::max(1, int(std::lround(step * scale))));
    bar->setValue(int(std::lround(position * scale)));
}

// Inverse of syncBar()'s mapping: the bar at its own maximum gives the content maximum again, even
// where one bar unit stands for several pixels.
double barPosition(const QScrollBar* bar, double maximum) {
    if (maximum <= 0 || bar->maximum() <= 0) return 0;
    return std::min(maximum, double(bar->value()) * maximum / bar->maximum());
}

}  // namespace

LogTextView::LogTextView(QWidget* parent)
    : QAbstractScrollArea(parent), lineBuffer_(kInitialLineBuffer, 0) {
    fontSize_ = Preferences::fontSize();
    showLineNumbers = Preferences::showLineNumbers();
    wordWrap = Preferences::wordWrap();
    colorizeLevels = Preferences::colorizeLevels();

    LogTextViewAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setHorizontalScrollBarPolicy(wordWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);

    // Metrics come first: the gutter width is a multiple of charWidth_, and the scroll bars take
    // their single steps from charWidth_ and rowHeight_.
    updateMetrics();
    gutterBasisLineCount_ = 1;
    recomputeGutter();
    contextMenu_ = buildContextMenu();
    syncScrollBars();
}

LogTextView::~LogTextView() = default;

// Leaves knownLineCount_ and the layout as they were; rows of the new document are counted only
// when refreshLineCount() runs.
void LogTextView::setDocument(const std::shared_ptr<LogDocument>& document) {
    document_ = document;
    recomputeGutter();
    updateVisible();
}

// --- Settings and metrics ---------------------------------------------------------------------

void LogTextView::applyPreferences() {
    // Must be taken before the settings change, because currentPlace() branches on wordWrap and
    // divides by the old rowHeight_. The restore comes after relayout(), since scrolling is
    // clamped to the content size that relayout() sets.
    const Place place = currentPlace();
    showLineNumbers = Preferences::showLineNumbers();
    wordWrap = Preferences::wordWrap();
    changeFontSize(Preferences::fontSize());
    relayout();
    restorePlace(place);
    updateVisible();
}

void LogTextView::setFontSize(double points) {
    const Place place = currentPlace();
    changeFontSize(points);
    relayout();
    restorePlace(place);
}

void LogTextView::changeFontSize(double points) {
    // Sizes are whole points from 9 to 28: 12.6 becomes 13, and 40 becomes 28.
    fontSize_ = std::clamp(std::round(points), 9.0, 28.0);
    updateMetrics();
    recomputeGutter();
}

void LogTextView::updateMetrics() {
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPointSizeF(fontSize_);
    font_.setWeight(QFont::Normal);
    font_.setStyleHint(QFont::Monospace);
    const QFontMetricsF metrics(font_);
    rowHeight_ = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    // Written as a negation so that NaN is caught too. rowHeight_ divides content coordinates
    // throughout this class and must never be zero.
    if (!(rowHeight_ >= 1)) rowHeight_ = 1;
    charWidth_ = metrics.horizontalAdvance(QStringLiteral("0"));
    if (!(charWidth_ > 0)) charWidth_ = 7;
    const double digitHeight = metrics.size(0, QStringLiteral("0")).height();
    textYOffset_ = std::max(0.0, std::round((rowHeight_ - digitHeight) / 2));
}

std::uint64_t LogTextView::sourceLineCount() const {
    const std::shared_ptr<LogDocument> doc = document();
    return doc ? ox_line_count(doc->source()) : 0;
}

void LogTextView::recomputeGutter() {
    // Sized for the largest source line number, also when a filter hides most lines, so that the
    // gutter does not jump while the filter changes.
    gutterBasisLineCount_ = std::max<std::uint64_t>(1, sourceLineCount());
    // With 7-pixel digits, 999 lines need 3 * 7 + 20 = 41 and get the minimum of 44, while
    // 1,234,567 lines get 7 * 7 + 20 = 69.
    cachedGutter_ = std::max(
        kMinGutter, decimalDigits(gutterBasisLineCount_) * charWidth_ + 2 * kGutterPadding);
}

double LogTextView::textLeftEdge() const {
    return showLineNumbers ? cachedGutter_ + kSidePadding : 18;
}

// The band starts 10 pixels left of textLeftEdge(), with or without line numbers.
double LogTextView::bandLeftEdge() const {
    return showLineNumbers ? cachedGutter_ : 8;
}

// --- Line count and layout --------------------------------------------------------------------

bool LogTextView::refreshLineCount() {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc) return false;
    // Runs before the count is compared, because a view can show different rows and still have the
    // same number of them.
    keepSelectionOnItsText();
    const std::uint64_t count = ox_view_line_count(doc->view());
    if (count == knownLineCount_) return false;
    knownLineCount_ = count;
    // The gutter depends only on the number of digits, so growth from 500 to 900 lines leaves it
    // alone and growth from 999 to 1000 recomputes it.
    if (decimalDigits(std::max<std::uint64_t>(1, sourceLineCount())) !=
        decimalDigits(gutterBasisLineCount_)) {
        recomputeGutter();
    }
    relayout();
    return true;
}

void LogTextView::relayout() {
    const Qt::ScrollBarPolicy policy = wordWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    // Settled first: showing or hiding the bar can change the viewport's size, which the width and
    // height calculations below depend on.
    if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);

    wrapCache_.clear();
    // Only the rows in sight are measured, which keeps the cost independent of the file's length.
    // Wider rows are discovered later, as noteWidth() is given other ranges.
    const auto [first, last] = visibleRowRange();
    (void)measureWidth(first, last);

    const double width = viewportWidth();
    double contentWidth = width;
    double extra = 0;
    if (!wordWrap) {
        contentWidth =
            std::max({kMinUnwrappedWidth, width, textLeftEdge() + widestMeasured_ + kSidePadding});
    } else {
        extra = wrapExtraHeight();
    }
    const double x0 = scrollX_;
    const double y0 = scrollY_;
    const double height = std::max(kMinContentHeight, double(knownLineCount_) * rowHeight_ + extra);
    // Has to precede the scroll below, which clamps against contentSize_.
    setContentSize(QSizeF(contentWidth, height));
    // The horizontal position survives; the vertical one is clamped into the new height.
    scrollToPoint(QPointF(x0, std::min(y0, std::max(0.0, height - viewportHeight()))));
    // scrollToPoint() returns without repainting when the position is unchanged, although the rows
    // or their wrapping may be new.
    updateVisible();
}

void LogTextView::scrollToBottom() {
    const std::uint64_t n = knownLineCount_;
    if (n == 0) return;
    const double visibleHeight = viewportHeight();
    if (!wordWrap) {
        scrollToPoint(QPointF(0, std::max(0.0, double(n) * rowHeight_ - visibleHeight)));
        return;
    }
    const auto last = std::int64_t(n - 1);
    // The second argument is the space left above the line. In a 400-pixel viewport with 20-pixel
    // rows, a last line of 3 fragments gets 340, so its final fragment ends at the bottom edge. A
    // line taller than the viewport gets a negative value, which keeps its end in view rather than
    // its start.
    wrapScrollTo(wrapScrollY(last, visibleHeight - rowHeight_ * fragmentCount(last)));
}

void LogTextView::scrollToViewLine(std::uint64_t line, int leadingContext) {
    SelectionDebug::log(
        [&] {
            return QStringLiteral("scrollToViewLine(%1, ctx %2)").arg(line).arg(leadingContext);
        },
        true);
    const double lead = leadingContext * rowHeight_;
    if (wordWrap) {
        wrapScrollTo(wrapScrollY(std::int64_t(line), lead));
    } else {
        scrollToPoint(QPointF(0, std::max(0.0, double(line) * rowHeight_ - lead)));
    }
}

// --- Keeping the user's place ------------------------------------------------------------------

LogTextView::Place LogTextView::currentPlace() {
    // Content coordinates are rows: a new row height moves every line, so the place is kept in
    // lines.
    Place place;
    place.topLine = (wordWrap ? wrapStartY() : scrollY_) / rowHeight_;
    // The moving end of the selection is preferred to its anchor. It is recorded only when already
    // on screen, so restoring the place never pulls the view to a selection the user had scrolled
    // away from.
    if (const std::optional<TextPosition> end = selHead_ ? selHead_ : selAnchor_) {
        if (isLineTopOnScreen(end->line)) place.shownSelectionLine = end->line;
    }
    return place;
}

void LogTextView::restorePlace(const Place& place) {
    const double top = place.topLine * rowHeight_;
    if (wordWrap) {
        wrapScrollTo(top);
    } else {
        scrollToPoint(QPointF(scrollX_, top));
    }
    const std::optional<std::int64_t> line = place.shownSelectionLine;
    // Nothing more to do when no line was recorded, when the line no longer exists, or when the
    // first scroll already shows it.
    if (!line || *line >= std::int64_t(knownLineCount_) || isLineTopOnScreen(*line)) return;
    // Taller rows fit fewer lines: the selection's line comes up to the bottom edge.
    const double visibleHeight = viewportHeight();
    if (wordWrap) {
        // Unlike in scrollToBottom(), the space above is held at zero or more, so a line taller
        // than the viewport shows its beginning.
        wrapScrollTo(
            wrapScrollY(*line, std::max(0.0, visibleHeight - rowHeight_ * fragmentCount(*line))));
    } else {
        scrollToPoint(QPointF(scrollX_, double(*line + 1) * rowHeight_ - visibleHeight));
    }
}

bool LogTextView::isLineTopOnScreen(std::int64_t viewLine) {
    const QRectF visible = visibleRect();
    double top = double(viewLine) * rowHeight_;
    if (wordWrap) {
        // A line's band in content coordinates says nothing of where its block is drawn: a long
        // line above it may fill the screen.
        const std::optional<QRectF> block = renderedRect(viewLine);
        if (!block) return false;
        top = block->top();
    }
    // The whole first row must fit: with 20-pixel rows and a visible range of 0 to 400, a top of
    // 380 passes and 381 does not.
    return top >= visible.top() && top <= visible.bottom() - rowHeight_;
}

std::int64_t LogTextView::rowAt(double contentY) const {
    const double q = contentY / rowHeight_;
    // Converting a double outside the range of int64 is undefined behaviour, so infinite, NaN and
    // huge quotients become row 0. Rounding is downwards, so a position just above the content
    // gives -1, which visibleRowRange() raises to 0.
    if (!std::isfinite(q) || std::fabs(q) >= 0x1p62) return 0;
    return std::int64_t(std::floor(q));
}

std::pair<std::int64_t, std::int64_t> LogTextView::visibleRowRange() const {
    const QRectF r = visibleRect();
    // Both ends are inclusive and the last is not limited to the row count, so users of the range
    // must do that, as measureWidth() does. Offset 100, height 400 and 20-pixel rows give 5 to 26.
    return {std::max<std::int64_t>(0, rowAt(r.top())), rowAt(r.bottom()) + 1};
}

// --- Scrolling --------------------------------------------------------------------------------

double LogTextView::viewportWidth() const {
    return viewport()->width();
}

double LogTextView::viewportHeight() const {
    return viewport()->height();
}

QRectF LogTextView::visibleRect() const {
    return QRectF(scrollX_, scrollY_, viewportWidth(), viewportHeight());
}

QRectF LogTextView::toViewport(const QRectF& contentRect) const {
    return contentRect.translated(-scrollX_, -scrollY_);
}

QPointF LogTextView::toContent(QPointF viewportPoint) const {
    return viewportPoint + QPointF(scrollX_, scrollY_);
}

void LogTextView::setContentSize(QSizeF size) {
    // The scroll offsets are not clamped here, so a caller that shrinks the content has to scroll
    // afterwards, as relayout() does.
    contentSize_ = size;
    syncScrollBars();
}

void LogTextView::scrollToPoint(QPointF contentPoint) {
    const double maxX = std::max(0.0, contentSize_.width() - viewportWidth());
    const double maxY = std::max(0.0, contentSize_.height() - viewportHeight());
    // std::clamp would pass NaN through, and a NaN offset would spoil every later coordinate.
    const double x =
        std::clamp(std::isfinite(contentPoint.x()) ? contentPoint.x() : 0.0, 0.0, maxX);
    const double y =
        std::clamp(std::isfinite(contentPoint.y()) ? contentPoint.y() : 0.0, 0.0, maxY);
    if (x == scrollX_ && y == scrollY_) return;
    scrollX_ = x;
    scrollY_ = y;
    syncScrollBars();
    viewportDidScroll();
}

void LogTextView::syncScrollBars() {
    // Changing a bar's value makes Qt call scrollContentsBy() at once. Without this flag the bar's
    // rounded integer would overwrite the exact offset, and a programmatic scroll would be
    // reported as the user's.
    syncingScrollBars_ = true;
    syncBar(horizontalScrollBar(), scrollX_, contentSize_.width() - viewportWidth(),
            viewportWidth(), charWidth_ * 4);
    syncBar(verticalScrollBar(), scrollY_, contentSize_.height() - viewportHeight(),
            viewportHeight(), rowHeight_);
    syncingScrollBars_ = false;
}

void LogTextView::scrollContentsBy(int dx, int dy) {
    if (syncingScrollBars_) return;
    // The user moved a scroll bar.
    if (dx != 0) {
        // dx serves only to tell that this bar moved. The offset is read back from the bar,
        // because on a scaled range the delta is not in content pixels.
        scrollX_ = barPosition(horizontalScrollBar(), contentSize_.width() - viewportWidth());
    }
    if (dy != 0) {
        scrollY_ = barPosition(verticalScrollBar(), contentSize_.height() - viewportHeight());
    }
    viewportDidScroll();
    if (onUserScrolled) onUserScrolled();
}

void LogTextView::viewportDidScroll() {
    if (wordWrap) {
        // Only the view's own wrapScrollTo keeps its exact anchor; any other scroll drops it.
        if (wrapExpectedOriginY_ && std::fabs(*wrapExpectedOriginY_ - scrollY_) <= 0.5) {
            // An expectation covers one scroll only, so the next one without a new expectation
            // drops the anchor.
            wrapExpectedOriginY_.reset();
        } else {
            wrapAnchor_.reset();
        }
    }
    viewport()->update();
}

void LogTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void LogTextView::updateContentRect(const QRectF& contentRect) {
    const QRectF visible = contentRect.intersected(visibleRect());
    if (visible.isEmpty()) return;
    // Rounds outwards, so rows with fractional edges are repainted in full: 10.4 to 27.4 becomes
    // 10 to 28.
    viewport()->update(toViewport(visible).toAlignedRect());
}

void LogTextView::updateRow(std::int64_t viewLine) {
    updateContentRect(QRectF(0, double(viewLine) * rowHeight_, contentSize_.width(), rowHeight_));
}

void LogTextView::updateVisible() {
    viewport()->update();
}

// --- Reading rows -----------------------------------------------------------------------------

QString LogTextView::text(std::int64_t viewLine, int columnCap) const {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || viewLine < 0 || std::uint64_t(viewLine) >= knownLineCount_) return {};
    // UTF-8 needs up to 4 bytes per character, hence the factor. A cap of 256 columns limits the
    // read to 1088 bytes however long the line is.
    const std::size_t byteLimit = columnCap == kNoCap ? std::numeric_limits<std::size_t>::max()
                                                      : std::size_t(columnCap) * 4 + 64;
    std::size_t k = std::min(byteLimit, lineBuffer_.size());
    std::int64_t length =
        ox_view_get_line(doc->view(), std::uint64_t(viewLine), lineBuffer_.data(), k);
    // A second read happens only when the line did not fit and the limit permits a larger buffer.
    // An uncapped line of 100,000 bytes fails to fit in 65,536, so the buffer becomes 100,001
    // bytes, including the NUL, and the line is fetched again.
    if (length > 0 && k < std::uint64_t(length) + 1 && lineBuffer_.size() < byteLimit) {
        lineBuffer_.assign(std::min(byteLimit, std::size_t(length) + 1), 0);
        k = lineBuffer_.size();
        length = ox_view_get_line(doc->view(), std::uint64_t(viewLine), lineBuffer_.data(), k);
    }
    const std::int64_t returned =
        length >= 0 ? std::min<std::int64_t>(length, std::int64_t(k) - 1) : length;
    return LineDecoding::string(std::span<const char>(lineBuffer_.data(), k), returned,
                                doc->encoding());
}

std::int64_t LogTextView::sourceLineOf(std::int64_t viewLine) const {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || viewLine < 0) return -1;
    return ox_view_source_line(doc->view(), std::uint64_t(viewLine));
}

QByteArray LogTextView::lastReadUtf8(const QString& text) const {
    // The engine's level and hit calls take UTF-8 text; a UTF-16 row's buffer holds UTF-16 bytes,
    // and a UTF-8 row's invalid bytes were replaced in its text, so the hits are looked for in the
    // text as decoded, whose byte offsets utf16Range() maps back.
    return text.toUtf8();
}

bool LogTextView::measureWidth(std::int64_t first, std::int64_t last) {
    const std::shared_ptr<LogDocument> doc = document();
    if (last < first || wordWrap || knownLineCount_ == 0 || !doc) return false;
    const bool utf16 = doc->encoding() != SourceEncoding::utf8;
    const std::int64_t end = std::min<std::int64_t>(last, std::int64_t(knownLineCount_) - 1);
    double widest = 0;
    for (std::int64_t row = std::max<std::int64_t>(first, 0); row <= end; ++row) {
        char probe[1];
        // A one-byte buffer copies nothing and still gives the full length.
        std::int64_t columns = ox_view_get_line(doc->view(), std::uint64_t(row), probe, 1);
        if (columns <= 0) continue;
        // Widths are estimated from byte lengths without decoding: 600 bytes of UTF-16 count as
        // 300 columns. In UTF-8 a non-ASCII character counts once per byte, so such rows tend to
        // be overestimated.
        if (utf16) columns /= 2;
        widest = std::max(
            widest, double(std::min<std::int64_t>(columns, maxMeasuredColumns_)) * charWidth_);
    }
    // The measured width only grows here, so the horizontal range does not shrink as narrower rows
    // scroll in. Returning true only on growth also keeps noteWidth() from queuing a relayout on
    // every call.
    if (widest <= widestMeasured_) return false;
    widestMeasured_ = widest;
    return true;
}

void LogTextView::noteWidth(std::int64_t first, std::int64_t last) {
    // Never resized in the middle of painting: the relayout comes on a later turn.
    if (measureWidth(first, last)) {
        // Passing this as the context object makes Qt discard the queued call if the view is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { relayout(); }, Qt::QueuedConnection);
    }
}

int LogTextView::columnCapForDrawing(double contentX) const {
    if (!clipsDrawnLinesToViewport) return kNoCap;
    const double columns = std::floor((contentX - textLeftEdge()) / std::max(1.0, charWidth_));
    // Twice the columns up to contentX, plus a margin: 200 columns give 402, and 120 give 242,
    // raised to 256. The upper bound stays below kNoCap, which text() would take as no limit.
    const double cap = 2 * (std::max(columns, 0.0) + 1);
    return int(std::clamp(cap, 256.0, double(kNoCap / 8)));
}

bool LogTextView::isUniformWidth(const QString& text) {
    for (QChar c : text) {
        // A tab spans a variable number of columns, and characters beyond ASCII may not be one
        // cell wide. Empty text counts as uniform.
        if (c.unicode() >= 0x80 || c == u'\t') return false;
    }
    return true;
}

ox_search* LogTextView::displaySearchEngine() const {
    const std::shared_ptr<LogDocument> doc = document();
    // The document's own active search takes precedence over a guest engine. The returned pointer
    // owns nothing, and the references taken here end with the call, so it is valid only while the
    // document or guest is held elsewhere.
    if (doc && doc->searchActive) return doc->search();
    if (const std::shared_ptr<SearchEngineRef> guest = guestEngine.lock()) return guest->engine();
    return nullptr;
}

std::optional<std::pair<int, int>> LogTextView::utf16Range(const QString& text,
                                                           std::uint64_t byteStart,
                                                           std::uint64_t byteLength) {
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        // Plain ASCII: bytes and UTF-16 units coincide.
        return std::pair<int, int>(int(byteStart), int(byteLength));
    }
    // Walk the text by code points, counting UTF-8 bytes, to find both ends.
    std::uint64_t bytes = 0;
    std::optional<int> start;
    std::optional<int> end;
    const std::uint64_t byteEnd = byteStart + byteLength;
    int i = 0;
    const int n = int(text.size());
    while (true) {
        // Both ends are tested before advancing, so a range that stops at the end of the text is
        // still found. In "é=1", byte start 2 and length 2 give start 1 and end 3, returned as
        // start 1 and length 2. An offset inside a character is stepped over and never matches,
        // which yields nullopt.
        if (bytes == byteStart && !start) start = i;
        if (bytes == byteEnd && start) {
            end = i;
            break;
        }
        if (i >= n || bytes > byteEnd) break;
        const char32_t cp =
            text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                : text.at(i).unicode();
        bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Code points from U+10000 take two UTF-16 units and four UTF-8 bytes, so the index and
        // the byte count advance differently.
        i += cp >= 0x10000 ? 2 : 1;
    }
    if (!start || !end) return std::nullopt;
    // A span that cuts a character made of several code points (an accent, an emoji sequence)
    // would highlight half of it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (int position : {*start, *end}) {
        graphemes.setPosition(position);
        // For "e" followed by a combining accent, a hit on the "e" alone ends at position 1,
        // inside the grapheme, and is rejected.
        if (!graphemes.isAtBoundary()) return std::nullopt;
    }
    return std::pair<int, int>(*start, *end - *start);
}
