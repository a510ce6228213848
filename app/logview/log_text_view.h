#pragma once
// LogTextView: the document window's log text. It shows the rows of one LogDocument's filtered
// view, one row per view line, and is virtualised: only the rows inside the area being painted are
// read from the engine, decoded and drawn, each only as far as the visible width needs, so a file
// of millions of lines costs no more to show than a screenful. It wraps long lines on request,
// keeps one text selection, bookmarks source lines, shows a context block around a line of a
// filtered view, highlights search hits, inspects a line's JSON and opens files dropped on it. GUI
// thread only.
//
// Coordinate spaces. Content coordinates (double) are those of the whole text: view line r owns
// the band y = r × rowHeight() ... (r + 1) × rowHeight(), also in wrap mode, where a y inside that
// band stands for line r with that fraction of its wrapped block scrolled above the top edge.
// Viewport coordinates are the widget's pixels. The view keeps its own scroll position in content
// coordinates (scrollX_, scrollY_) and maps it onto the scroll bars, which are ints and cannot
// span the height of a long file; no widget is ever as tall as the text.
//
// Lines: view lines are rows of the filtered view; source lines are lines of the file. Bookmarks,
// search matches and currentMatchLine hold source lines; selection, scrolling and drawing use view
// lines. Columns are UTF-16 offsets into a line's decoded text.

#include "app/support/command_router.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class LogDocument;
class QMenu;
class QMimeData;
class QTextLayout;
class QWidget;
class SearchEngineRef;
struct ox_search;

// A place in the text: a view line and a UTF-16 column of its decoded text.
struct TextPosition {
    std::int64_t line = 0;
    int column = 0;
    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

class LogTextView : public QAbstractScrollArea, public CommandTarget {
    Q_OBJECT

  public:
    static constexpr std::uint64_t kNoLine = std::numeric_limits<std::uint64_t>::max();
    static constexpr int kNoCap = std::numeric_limits<int>::max();
    // A wrapped line is broken into at most this many rows; the rest is not shown.
    static constexpr int kMaxFragments = 1000;
    static constexpr int kJsonBufferSize = 262144;

    // One laid-out line in wrap mode: its rows as UTF-16 ranges of its text, contiguous from 0.
    struct Fragment {
        int start = 0;
        int length = 0;
        int end() const { return start + length; }
        friend bool operator==(const Fragment&, const Fragment&) = default;
    };
    struct Fragments {
        std::vector<Fragment> frags;
        bool truncated = false;  // the rows stop before the end of the text
    };
    struct WrapBlock {
        std::int64_t line = 0;
        std::vector<Fragment> frags;
        bool truncated = false;
        double y = 0;  // top of the block, content coordinates
    };

    // Reads the font size, line numbers, wrap and level colour settings.
    explicit LogTextView(QWidget* parent = nullptr);
    ~LogTextView() override;

    // --- Document and settings -------------------------------------------------------------
    // The document shown, held weakly; set by the document window.
    void setDocument(const std::shared_ptr<LogDocument>& document);
    std::shared_ptr<LogDocument> document() const { return document_.lock(); }

    double fontSize() const { return fontSize_; }
    // Rounds to a whole point size within 9 ... 28 and lays out again.
    void setFontSize(double points);
    // Re-reads line numbers, wrap and font size (not level colours) and lays out again.
    void applyPreferences();

    // Flipped in place by the View menu; redraw (and, for wordWrap, relayout()) afterwards.
    bool showLineNumbers = true;
    bool wordWrap = false;
    bool colorizeLevels = true;
    // Rows are read only as far as the painted area needs; nothing changes it.
    bool clipsDrawnLinesToViewport = true;

    // --- Line count and layout --------------------------------------------------------------
    // Re-reads the view's row count; true (after laying out again) when it changed.
    bool refreshLineCount();
    std::uint64_t knownLineCount() const { return knownLineCount_; }
    // Resizes the text to its rows and redraws.
    void relayout();
    // Shows the last line at the bottom edge (follow mode).
    void scrollToBottom();
    // Scrolls so that `line` is `leadingContext` rows below the top edge, as far as possible.
    void scrollToViewLine(std::uint64_t line, int leadingContext);

    // The first and last row the visible area touches (last may be past the last line).
    std::pair<std::int64_t, std::int64_t> visibleRowRange() const;
    // One view line, read and decoded; at most about `columnCap` characters of it are read.
    QString text(std::int64_t viewLine, int columnCap = kNoCap) const;

    // Measured metrics of the row font.
    double rowHeight() const { return rowHeight_; }
    double charWidth() const { return charWidth_; }
    double textYOffset() const { return textYOffset_; }
    double gutterWidth() const { return cachedGutter_; }
    double textLeftEdge() const;
    double bandLeftEdge() const;
    double widestMeasured() const { return widestMeasured_; }
    QFont rowFont() const { return font_; }

    // The size of the whole text, content coordinates (what a document view's frame would be).
    QSizeF contentSize() const { return contentSize_; }
    // The part of the text on screen, content coordinates.
    QRectF visibleRect() const;
    // Scrolls the top-left of the viewport to `contentPoint`, clamped into the text.
    void scrollToPoint(QPointF contentPoint);

    // --- Search display ----------------------------------------------------------------------
    // The search whose hits are highlighted and stepped through: the document's own while it is
    // active, else the results pane's guest engine, else null.
    ox_search* displaySearchEngine() const;
    // The results pane's engine, shown while the document has no search of its own.
    std::weak_ptr<SearchEngineRef> guestEngine;
    // Source line of the match the user navigated to (its hits are emphasised), or kNoLine.
    std::uint64_t currentMatchLine = kNoLine;
    // An engine byte span in the UTF-8 form of `text` as a UTF-16 range {start, length}; none when
    // it lies outside the text or does not start and end on character boundaries.
    static std::optional<std::pair<int, int>> utf16Range(const QString& text,
                                                         std::uint64_t byteStart,
                                                         std::uint64_t byteLength);

    // --- Word wrap ---------------------------------------------------------------------------
    double wrapTextWidth() const;
    Fragments fragmentRanges(const QString& text) const;
    // Reads a view line and breaks it, through the wrap cache.
    std::pair<QString, Fragments> fragments(std::int64_t viewLine);
    // The blocks covering the visible area.
    std::vector<WrapBlock> wrapLayout();
    // The content y that puts `line`'s block `offsetFromTop` below the top edge (negative: above).
    double wrapScrollY(std::int64_t line, double offsetFromTop);
    void wrapScrollTo(double y);
    // Scrolls by an on-screen distance; positive scrolls towards the end.
    void wrapScrollBy(double visualDelta);
    // Where a view line is on screen (content coordinates); none in wrap mode when not laid out.
    std::optional<QRectF> renderedRect(std::int64_t viewLine);

    // --- Selection ---------------------------------------------------------------------------
    std::optional<TextPosition> selectionAnchor() const { return selAnchor_; }
    std::optional<TextPosition> selectionHead() const { return selHead_; }
    // The ordered ends, or none.
    std::optional<std::pair<TextPosition, TextPosition>> selection() const;
    // A caret at column 0 of the line; none clears the selection.
    void setSelectedViewLine(std::optional<std::int64_t> viewLine);
    // Hit test at a content point.
    TextPosition position(QPointF contentPoint);
    // A mouse press at a content point with a click count (1 caret, 2 word, 3 line).
    void mouseDownAt(QPointF contentPoint, int clickCount, Qt::KeyboardModifiers modifiers);
    int linesPerPage();
    QString selectedText() const;
    // Whether selectedText() is not empty, without reading more than one line.
    bool hasSelectedText() const;
    void copy();
    void copyWholeLines();
    void selectAll();
    void cancelOperation();
    // Keeps the selection on the text it holds when the source starts a new generation: after a
    // pod stream dropped its oldest lines, a selection whose lines are still there moves to their
    // new rows; one that held a dropped line, or any selection in a file read afresh (rotated, a
    // link pointed elsewhere, truncated), where nothing says which lines are still there, is
    // cleared. Until a filtered view has its new rows the selection is hidden, not guessed. Called
    // before the selection is drawn or copied and whenever the line count is read.
    void keepSelectionOnItsText();

    // --- Bookmarks, context blocks, reveal ----------------------------------------------------
    const std::set<std::uint64_t>& bookmarks() const { return bookmarks_; }
    // Replaces the set; calls onBookmarksChanged when it differs.
    void setBookmarks(std::set<std::uint64_t> lines);
    // Takes a stored set without notifying; an empty set changes nothing.
    void adoptBookmarks(std::set<std::uint64_t> lines);
    void toggleBookmark();
    void nextBookmark();
    void previousBookmark();
    void goToBookmark(std::uint64_t sourceLine);
    // The source line of the selection's anchor, else of the top visible line; 0 when none.
    std::uint64_t currentSourceLine();
    // (1-based ordinal of currentMatchLine, match count) of the document's own search; none
    // without an active search.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> matchPosition() const;
    void goToEnd();
    void closeContextBlock();
    void expandContext(std::uint32_t radius);
    // Jumps to a source line, centred, and makes it the current match; beeps when hidden.
    void reveal(std::uint64_t sourceLine);
    // The line from which Find Next and Find Previous step.
    std::uint64_t searchAnchor();
    // The context block's rectangle in unwrapped row coordinates; none without one.
    std::optional<QRectF> contextBlockRect();
    // The context menu for a right click at a content point (moves the caret there unless the
    // point lies in the selection's lines); shown by the caller.
    QMenu* menuAt(QPointF contentPoint);
    QMenu* contextMenu() const { return contextMenu_; }

    // --- JSON, file manager, drops ------------------------------------------------------------
    void inspectJSON();
    // The open inspector popup, or null.
    QWidget* jsonInspector() const { return jsonInspector_; }
    void showInFileManager();
    void copyFilePath();
    // The paths of existing non-folder local files among dropped URLs, in order.
    static QStringList droppablePaths(const QMimeData* mime);
    // Copy when the drag carries openable files, else nothing.
    static Qt::DropAction dropActionFor(const QMimeData* mime);
    // Opens the droppable files in order; whether there was one.
    static bool performDrop(const QMimeData* mime);
    // Opens a dropped file (AppController installs its openDocument); files are dropped on the
    // floor until one is set.
    static void setDocumentOpener(std::function<void(const QString& path)> opener);

    // --- Accessibility -----------------------------------------------------------------------
    QString accessibilityLabel() const;
    // The text of the lines on screen, joined by line feeds.
    QString accessibilityValue();
    // The number of characters (grapheme clusters) of accessibilityValue().
    int accessibilityCharacterCount();
    // The lines accessibilityValue() joins: the first one's view line and their texts.
    std::pair<std::int64_t, QStringList> accessibleLines();
    static QString accessibilityHelp();

    // --- Commands ----------------------------------------------------------------------------
    bool respondsToCommand(std::string_view command) const override;
    bool validateCommand(std::string_view command) const override;
    void performCommand(std::string_view command) override;

    // --- Callbacks, set by the document window ------------------------------------------------
    std::function<void(const std::set<std::uint64_t>&)> onBookmarksChanged;
    // Before a jump the user asked for (a bookmark, a revealed line).
    std::function<void()> onExplicitNavigation;
    // Wheel scrolling in wrap mode moved up by at least a row.
    std::function<void()> onUserScrolledAwayFromBottom;
    // After the user scrolled by wheel or scroll bar (the live-scroll notice of a scroll view).
    std::function<void()> onUserScrolled;

    // A search hit of a row as painted: a UTF-16 range of its text, and whether it is the
    // emphasised current match rather than a plain highlight.
    struct PaintedHit {
        int start = 0;
        int length = 0;
        bool emphasized = false;
    };
    // The hits painted on a view line's `text` (as read for painting).
    std::vector<PaintedHit> hitsForTest(std::int64_t viewLine, const QString& text,
                                        bool onEmphasizedBand);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // What a row's text is painted with.
    struct RowPaint {
        QColor color;
        std::vector<PaintedHit> hits;  // UTF-16 ranges of the row's text
    };
    struct WrapEntry {
        int length = 0;
        Fragments fragments;
    };
    // Where the user is: the line at the top edge (with the fraction of it scrolled above the
    // edge, in lines) and the selection's line, when it was on screen.
    struct Place {
        double topLine = 0;
        std::optional<std::int64_t> shownSelectionLine;
    };

    // The row that shows `sourceLine`, after telling the window that the user moved; beeps and
    // gives nothing when the view does not show that line.
    std::optional<std::uint64_t> startNavigationTo(const LogDocument& doc,
                                                   std::uint64_t sourceLine);

    // Metrics and geometry.
    void updateMetrics();
    // Sets the font size and what follows from it, without laying out.
    void changeFontSize(double points);
    Place currentPlace();
    // Scrolls back to `place` after the metrics or the settings changed.
    void restorePlace(const Place& place);
    // Whether the first row of a view line is wholly on screen; in wrap mode the first row of
    // the line's block.
    bool isLineTopOnScreen(std::int64_t viewLine);
    void recomputeGutter();
    std::uint64_t sourceLineCount() const;
    double viewportWidth() const;
    double viewportHeight() const;
    QRectF toViewport(const QRectF& contentRect) const;
    QPointF toContent(QPointF viewportPoint) const;
    void setContentSize(QSizeF size);
    void syncScrollBars();
    void viewportDidScroll();
    void updateContentRect(const QRectF& contentRect);
    void updateRow(std::int64_t viewLine);
    void updateVisible();
    // The integer part of y / rowHeight(), 0 when not finite or huge.
    std::int64_t rowAt(double contentY) const;
    double wrapExtraHeight();
    double wrapStartY() const;

    // Reading rows.
    bool measureWidth(std::int64_t first, std::int64_t last);
    void noteWidth(std::int64_t first, std::int64_t last);
    int columnCapForDrawing(double contentX) const;
    static bool isUniformWidth(const QString& text);
    int column(const QString& text, double x) const;
    double xOffset(const QString& text, int index) const;
    std::int64_t sourceLineOf(std::int64_t viewLine) const;
    // The UTF-8 form of the text last read, for the engine's level and hit calls.
    QByteArray lastReadUtf8(const QString& text) const;

    // Painting.
    bool isEmphasized() const;
    void paintUnwrapped(QPainter& painter, const QRectF& dirty, LogDocument& doc);
    void paintWrapped(QPainter& painter, LogDocument& doc);
    void paintRowText(QPainter& painter, const RowPaint& row, const QString& text, int start,
                      int length, QPointF at);
    void paintSelection(QPainter& painter, std::int64_t line, const QString& text, int fragStart,
                        int fragLength, bool lastFragment, double y);
    void paintLineNumber(QPainter& painter, std::int64_t sourceLine, double y);
    void paintContextWrapper(QPainter& painter, const QRectF& dirty);
    std::set<std::uint64_t> contextLinesOf(std::int64_t first, std::int64_t last);
    RowPaint rowPaint(const QString& text, bool onEmphasizedBand, bool isContext);
    std::vector<PaintedHit> rowHits(ox_search* engine, std::int64_t sourceLine, const QString& text,
                                    bool onEmphasizedBand);
    std::vector<std::pair<int, int>> searchRanges(ox_search* engine, std::uint64_t sourceLine,
                                                  const QString& text);
    std::vector<std::pair<int, int>> fragmentSearchRanges(ox_search* engine,
                                                          std::uint64_t sourceLine,
                                                          const QString& text, Fragment fragment);

    // Wrap mode.
    TextPosition wrappedPosition(QPointF contentPoint);
    int fragmentCount(std::int64_t viewLine);

    // Selection.
    // Where the selection lies in the source, noted under the generation whose numbers it uses,
    // so that a new generation can carry it to the same text.
    struct SelectionOrigin {
        std::uint64_t generation = 0;
        // The lines a pod stream had dropped from its front by then (ox_source_lines_dropped).
        std::uint64_t droppedLines = 0;
        // The source lines of the anchor and the head; -1 for a row that showed none.
        std::int64_t anchorSourceLine = -1;
        std::int64_t headSourceLine = -1;
        // The selection as noted: any other is one the user made since.
        std::optional<TextPosition> anchor;
        std::optional<TextPosition> head;
        // The selection is hidden until the filtered view has the rows of its new generation.
        bool pending = false;
    };
    // Notes where a selection made since the last look lies, its rows being those of the
    // generation shown then.
    void noteSelectionOrigin(const LogDocument& doc, std::uint64_t generation);
    // Moves the noted selection to the rows its lines have in `generation`, or clears it.
    void carrySelection(const LogDocument& doc, std::uint64_t generation,
                        std::uint64_t droppedLines);
    void clearSelection();
    void selectWord(TextPosition p);
    void moveSelection(std::int64_t delta, bool extend);
    std::optional<std::int64_t> caretLine() const;
    void setCaret(TextPosition p);
    // A press of the left button, counted into single, double and triple clicks.
    void leftPress(QMouseEvent* event);
    void autoscroll(QPointF viewportPoint);
    bool handleNavigationKey(QKeyEvent* event);

    // Navigation.
    std::int64_t currentViewLine();
    void stepToBookmark(bool forward);
    void scrollKeepingLine(double top, std::int64_t oldLine, std::int64_t newLine);
    QMenu* buildContextMenu();

    // Settings and metrics.
    std::weak_ptr<LogDocument> document_;
    double fontSize_ = 12;
    QFont font_;
    double rowHeight_ = 16;
    double charWidth_ = 7;
    double textYOffset_ = 2;
    double cachedGutter_ = 44;
    std::uint64_t gutterBasisLineCount_ = 0;
    std::uint64_t knownLineCount_ = 0;
    double widestMeasured_ = 0;
    int maxMeasuredColumns_ = 20000;
    // The engine copies row bytes here; grows for longer lines, never shrinks.
    mutable std::vector<char> lineBuffer_;

    // Scrolling, content coordinates.
    QSizeF contentSize_{900, 100};
    double scrollX_ = 0;
    double scrollY_ = 0;
    // Set while the view itself moves the scroll bars, whose change then is not the user's.
    bool syncingScrollBars_ = false;

    // Word wrap.
    std::unordered_map<std::int64_t, WrapEntry> wrapCache_;
    // The exact y the last wrapScrollTo asked for.
    std::optional<double> wrapAnchor_;
    // The half-point origin wrapScrollTo scrolled to, until its scroll notice arrives.
    std::optional<double> wrapExpectedOriginY_;
    // Upward wheel travel since the view was last at its bottom.
    double wrapUpwardTravel_ = 0;

    // Selection and bookmarks.
    std::optional<TextPosition> selAnchor_;
    std::optional<TextPosition> selHead_;
    std::optional<SelectionOrigin> selectionOrigin_;
    // The generation of the rows last drawn or counted, which a selection the user makes refers
    // to, and the lines its stream had dropped by then; generation 0 before the first look.
    std::uint64_t shownGeneration_ = 0;
    std::uint64_t shownDroppedLines_ = 0;
    std::set<std::uint64_t> bookmarks_;

    // Mouse clicks, counted by the view: Qt reports no triple clicks, and delivers the second
    // press of a double click as a double-click event instead of a press.
    int clickCount_ = 0;
    qint64 lastClickTime_ = 0;
    QPointF lastClickPoint_;

    QMenu* contextMenu_ = nullptr;
    QPointer<QWidget> jsonInspector_;
};
