// LogTextView: metrics, layout, reading rows, search hits, scrolling and the byte-span conversion.

#include "app/support/preferences.h"
#include "tests/app/ink.h"
#include "tests/app/log_view_test_support.h"

#include <QScrollBar>

#include <cmath>

namespace {

using LogTextViewTest = LogFileTest;

// Drives LogTextView over logs opened through the fixture and reads its geometry, text and hits
// back. Expected values come from the view's own rowHeight() and charWidth(), so they hold for
// whatever font the platform supplies. A view takes its preferences at creation and again in
// applyPreferences(), so a test stores them before the call that should see them. Filtering and
// searching finish asynchronously, and those tests let events run before they look at the outcome.
QByteArray numbered(int count) {
    return LogFileTest::lines(count, [](int i) { return "line " + QByteArray::number(i); });
}

}  // namespace

TEST_F(LogTextViewTest, FontSizeIsRoundedAndClampedAndMetricsFollow) {
    // The stored 8.4 is neither rounded nor raised when the view is made; only setFontSize() and
    // applyPreferences() bring it into range.
    Preferences::setFontSize(8.4);
    LogTextView view;
    EXPECT_EQ(view.fontSize(), 8.4) << "taken as stored at creation";

    // The size ends as a whole number from 9 to 28: 8.4 lands on the lower bound, 28.6 on the
    // upper bound although it rounds to 29, and the half in 12.5 goes up to 13.
    struct Case {
        double given;
        double expected;
    } cases[] = {{8.4, 9}, {28.6, 28}, {12.5, 13}, {14, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        view.setFontSize(c.given);
        EXPECT_EQ(view.fontSize(), c.expected);
        const QFontMetricsF metrics(view.rowFont());
        // Rows are a whole number of pixels high: a font needing 14.3 gets 15. Row n then starts
        // at exactly n times that height, which the scrolling tests count on.
        EXPECT_EQ(view.rowHeight(),
                  std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
        // One digit's advance stands for every column, so widths can be worked out as columns
        // times charWidth() without measuring the text.
        EXPECT_DOUBLE_EQ(view.charWidth(), metrics.horizontalAdvance(QStringLiteral("0")));
        EXPECT_GE(view.textYOffset(), 0);
    }
}

TEST_F(LogTextViewTest, EmptyDocumentDrawsOnlyTheBackground) {
    // A file of zero bytes has no lines at all, not one empty line.
    std::shared_ptr<LogDocument> doc = openLog(QByteArray());
    auto view = makeView(doc);
    EXPECT_EQ(view->knownLineCount(), 0u);
    EXPECT_FALSE(view->refreshLineCount());
    view->scrollToBottom();
    EXPECT_EQ(view->visibleRect().top(), 0);
    // No rows means no height from the text, yet the content must not collapse to nothing.
    EXPECT_GE(view->contentSize().height(), 100);
    EXPECT_GE(view->contentSize().width(), 900);
    EXPECT_FALSE(view->grab().isNull());
}

TEST_F(LogTextViewTest, GutterIsSizedForTheLargestSourceLine) {
    // 100,000 lines give six digits; a filter that hides most of them leaves the gutter alone.
    std::shared_ptr<LogDocument> doc = openLog(LogFileTest::lines(
        100000, [](int i) { return QByteArray(i == 7 ? "ERROR x" : "INFO x"); }));
    auto view = makeView(doc);
    // Six digits plus 20 pixels of padding, but at least 44: with a digit 7 wide, 6 * 7 + 20 = 62.
    // The minimum only matters once digits are narrower than 4.
    const double expected = std::max(44.0, 6 * view->charWidth() + 20);
    EXPECT_DOUBLE_EQ(view->gutterWidth(), expected);
    // Bit 4 lets only the ERROR line through. The mask is set before setRegexFilter() so that the
    // filtering awaited in settleFilter() already uses it.
    doc->levelMask = 1u << 4;
    doc->setRegexFilter(QString());
    settleFilter(*view, *doc);
    EXPECT_EQ(view->knownLineCount(), 1u);
    // The gutter shows source line numbers, so its width must follow the 100,000 lines of the file
    // and not the single line left in view.
    EXPECT_DOUBLE_EQ(view->gutterWidth(), expected);

    // 99,999 is the last count with five digits, one line short of the document above, so a digit
    // count that is off by one shows up here.
    std::shared_ptr<LogDocument> small = openLog(numbered(99999), QStringLiteral("small.log"));
    auto smallView = makeView(small);
    EXPECT_DOUBLE_EQ(smallView->gutterWidth(), std::max(44.0, 5 * smallView->charWidth() + 20));
}

// The gutter's numbers are drawn whole at every font size: eight digits are not cut off at the
// view's left edge.
TEST_F(LogTextViewTest, EightDigitLineNumbersAreDrawnWholeAtEveryFontSize) {
    constexpr qsizetype kLines = 16811300;
    // All but the last line are empty, which keeps a file of 16.8 million lines down to about one
    // byte a line.
    QByteArray bytes(kLines - 1, '\n');
    bytes.append("last\n");
    std::shared_ptr<LogDocument> doc = openLog(bytes);
    // Gives up the test's own hold on those 16.8 MB before the view is built and images are
    // grabbed.
    bytes = QByteArray();
    auto view = makeView(doc);
    ASSERT_EQ(view->knownLineCount(), std::uint64_t(kLines));
    const QString number = QString::number(kLines);
    for (const double points : {9.0, 12.0, 28.0}) {
        SCOPED_TRACE(points);
        view->setFontSize(points);
        view->scrollToBottom();
        // Turns the last row's y in the content into a y in the grabbed viewport by taking off the
        // scroll offset.
        const double top = double(kLines - 1) * view->rowHeight() - view->visibleRect().top();
        const QImage image = view->viewport()->grab().toImage();
        const std::optional<InkColumns> ink = inkColumns(
            image, QRect(0, int(top), int(view->gutterWidth()) - 1, int(view->rowHeight())),
            view->palette().color(QPalette::Base));
        ASSERT_TRUE(ink);
        // Ink in column 0 would mean that the number touches the left edge or runs past it.
        EXPECT_GT(ink->left, 0);
        // A lost digit would make the ink narrower by about a digit's width, more than the 3
        // pixels allowed here.
        EXPECT_NEAR(ink->width(), inkOfText(number, view->rowFont()).width(), 3);
    }
}

TEST_F(LogTextViewTest, ReadsRowsOnlyAsFarAsTheCapNeeds) {
    const QByteArray longLine(100000, 'x');
    std::shared_ptr<LogDocument> doc = openLog("short\n" + longLine + "\n");
    auto view = makeView(doc);
    EXPECT_EQ(view->text(0), QStringLiteral("short"));
    // A cap of 256 columns reads 256 × 4 + 64 bytes, one of them the NUL.
    EXPECT_EQ(view->text(1, 256).size(), 1087);
    // Without an explicit cap the whole line comes back, so long lines are not cut by default.
    EXPECT_EQ(view->text(1).size(), 100000);
    // The document has rows 0 and 1; an index past either end reads as an empty string.
    EXPECT_EQ(view->text(2), QString());
    EXPECT_EQ(view->text(-1), QString());
}

TEST_F(LogTextViewTest, FrameWidensToTheWidestMeasuredRow) {
    std::shared_ptr<LogDocument> doc = openLog("a\n" + QByteArray(300, 'y') + "\n");
    auto view = makeView(doc);
    // The outcome of the wait is not asserted: if no row gets measured, the next check fails and
    // shows the value.
    processEventsUntil([&] { return view->widestMeasured() > 0; }, 2);
    EXPECT_DOUBLE_EQ(view->widestMeasured(), 300 * view->charWidth());
    EXPECT_DOUBLE_EQ(view->contentSize().width(),
                     std::max(900.0, view->textLeftEdge() + 300 * view->charWidth() + 10));

    // A UTF-16 row counts half its bytes.
    QByteArray wide("\xff\xfe", 2);
    // The explicit length keeps the zero byte, which a plain string literal would lose. Each pair
    // is one little-endian letter, so 100 bytes of text make 50 columns.
    for (int i = 0; i < 50; ++i) wide += QByteArray("z\0", 2);
    wide += QByteArray("\n\0", 2);
    std::shared_ptr<LogDocument> utf16 = openLog(wide, QStringLiteral("wide.log"));
    auto wideView = makeView(utf16);
    EXPECT_EQ(wideView->text(0), QString(50, u'z'));
    EXPECT_DOUBLE_EQ(wideView->widestMeasured(), 50 * wideView->charWidth());
}

TEST_F(LogTextViewTest, ConvertsEngineByteSpansToTextRanges) {
    // Engine spans count UTF-8 bytes, while a QString counts UTF-16 units. In "é=1" the letter
    // takes two bytes but one unit, so byte 2 becomes column 1; the emoji takes four bytes and two
    // units, so byte 4 becomes column 2. A span that runs past the end or cuts a visible character
    // gives no range, even where it falls between code points, as with the accent after "e".
    struct Case {
        const char* name;
        QString text;
        std::uint64_t start;
        std::uint64_t length;
        std::optional<std::pair<int, int>> expected;
    } cases[] = {
        {"ascii", QStringLiteral("abc=1"), 3, 1, std::pair(3, 1)},
        {"after a two-byte letter", QStringLiteral("\u00e9=1"), 2, 1, std::pair(1, 1)},
        {"inside a two-byte letter", QStringLiteral("\u00e9=1"), 1, 1, std::nullopt},
        {"past the end", QStringLiteral("\u00e9=1"), 3, 5, std::nullopt},
        {"a surrogate pair", QStringLiteral("\U0001F600x"), 4, 1, std::pair(2, 1)},
        {"the whole pair", QStringLiteral("\U0001F600x"), 0, 4, std::pair(0, 2)},
        {"inside a combining sequence", QStringLiteral("e\u0301x"), 1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogTextView::utf16Range(c.text, c.start, c.length), c.expected);
    }
}

TEST_F(LogTextViewTest, HighlightsHitsAndEmphasisesOnlyTheCurrentMatch) {
    std::shared_ptr<LogDocument> doc = openLog("alpha beta alpha\nnothing\n\u00e9 alpha\n");
    auto view = makeView(doc);
    doc->runSearchAsync(QStringLiteral("alpha"), false);
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
    EXPECT_EQ(view->displaySearchEngine(), doc->search());

    // The last argument says whether the row carries the active caret band, which mutes the
    // emphasis.
    auto hits = view->hitsForTest(0, view->text(0), false);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].start, 0);
    EXPECT_EQ(hits[1].start, 11);
    EXPECT_FALSE(hits[0].emphasized);

    // Emphasis goes by this line number; until it was set, no hit was emphasized.
    view->currentMatchLine = 2;
    hits = view->hitsForTest(2, view->text(2), false);
    ASSERT_EQ(hits.size(), 1u);
    // The "é" takes two bytes, so the engine finds the match at byte 3, while the view needs
    // column 2.
    EXPECT_EQ(hits[0].start, 2) << "a UTF-16 column, not a byte offset";
    EXPECT_TRUE(hits[0].emphasized);
    hits = view->hitsForTest(2, view->text(2), true);
    EXPECT_FALSE(hits[0].emphasized) << "muted on the active caret band";
    EXPECT_TRUE(view->hitsForTest(1, view->text(1), false).empty());

    // A cleared search hands the highlights to the results pane's engine, when there is one.
    doc->runSearchAsync(QString(), false);
    EXPECT_EQ(view->displaySearchEngine(), nullptr);
}

TEST_F(LogTextViewTest, ScrollsTheWholeTextThroughTheScrollBar) {
    std::shared_ptr<LogDocument> doc = openLog(numbered(1000));
    auto view = makeView(doc);
    const double rowHeight = view->rowHeight();
    EXPECT_DOUBLE_EQ(view->contentSize().height(), 1000 * rowHeight);

    // The second argument is the number of rows kept above the target: 500 - 2 = 498 becomes the
    // top row.
    view->scrollToViewLine(500, 2);
    EXPECT_DOUBLE_EQ(view->visibleRect().top(), 498 * rowHeight);
    EXPECT_EQ(view->visibleRowRange().first, 498);
    EXPECT_EQ(view->verticalScrollBar()->value(), int(std::lround(498 * rowHeight)));

    int userScrolls = 0;
    view->onUserScrolled = [&] { ++userScrolls; };
    // Setting the bar directly stands in for a user's drag. The view's own scroll calls move the
    // same bar but must not reach onUserScrolled.
    view->verticalScrollBar()->setValue(int(100 * rowHeight));
    EXPECT_DOUBLE_EQ(view->visibleRect().top(), 100 * rowHeight);
    EXPECT_EQ(userScrolls, 1);

    view->scrollToBottom();
    EXPECT_DOUBLE_EQ(view->visibleRect().bottom(), 1000 * rowHeight);
    view->scrollToViewLine(1, 2);
    EXPECT_EQ(view->visibleRect().top(), 0) << "never above the top";
    EXPECT_EQ(userScrolls, 1) << "the view's own scrolling is not the user's";
}

TEST_F(LogTextViewTest, AppliesPreferences) {
    std::shared_ptr<LogDocument> doc = openLog(numbered(10));
    auto view = makeView(doc);
    Preferences::setShowLineNumbers(false);
    Preferences::setWordWrap(true);
    // Stored out of range on purpose: the preference keeps 30 and the view limits it to 28 when
    // applied.
    Preferences::setFontSize(30);
    Preferences::setColorizeLevels(false);
    view->applyPreferences();
    EXPECT_FALSE(view->showLineNumbers);
    EXPECT_TRUE(view->wordWrap);
    EXPECT_EQ(view->fontSize(), 28);
    EXPECT_TRUE(view->colorizeLevels) << "read only at creation";
    // Wrapped lines never reach beyond the viewport's width, so there is nothing to scroll
    // sideways.
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_DOUBLE_EQ(view->textLeftEdge(), 18);
    EXPECT_FALSE(view->grab().isNull());
}

// A new font size, or any other setting, keeps the line at the top edge; the selection's line stays
// on screen when it was.
TEST_F(LogTextViewTest, SettingChangesKeepTheTopLineAndTheSelection) {
    std::shared_ptr<LogDocument> doc = openLog(numbered(20000));
    constexpr std::int64_t kTop = 15000;
    const struct {
        const char* name;
        bool wrapBefore;
        bool wrapAfter;
        double fontSize;
        bool viaSettings;   // stored and applied as the settings window does, else setFontSize()
        int caretBelowTop;  // the caret's line counted from the top line; -1 for no selection
        bool topMoves;      // the caret's line would leave the screen under the old top line
    } cases[] = {
        {"larger font", false, false, 20, true, 2, false},
        {"smaller font", false, false, 9, true, 2, false},
        {"larger font through setFontSize", false, false, 22, false, -1, false},
        {"larger font, wrapped", true, true, 20, true, 2, false},
        {"turning wrap on", false, true, 12, true, 2, false},
        {"larger font, the caret near the bottom", false, false, 24, true, 25, true},
        {"larger font, wrapped, the caret near the bottom", true, true, 24, true, 25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preferences outlast each view, so every case first restores the starting size and wrap
        // mode before it makes a new one.
        Preferences::setFontSize(12);
        Preferences::setWordWrap(c.wrapBefore);
        auto view = makeView(doc, QSize(800, 600));
        view->scrollToViewLine(kTop, 0);
        const std::int64_t caret = kTop + c.caretBelowTop;
        // Staying clear of the end of the range leaves out a row that may be only partly visible.
        // The case without a selection has its caret above the top and passes trivially.
        ASSERT_LT(caret, view->visibleRowRange().second - 1) << "the caret starts on screen";
        if (c.caretBelowTop >= 0) view->setSelectedViewLine(caret);

        if (c.viaSettings) {
            Preferences::setFontSize(c.fontSize);
            Preferences::setWordWrap(c.wrapAfter);
            view->applyPreferences();
        } else {
            view->setFontSize(c.fontSize);
        }
        ASSERT_EQ(view->wordWrap, c.wrapAfter);
        // With wrapping on, the scroll offset no longer maps evenly to rows, so the top line is
        // taken from the first block laid out.
        const std::int64_t top =
            view->wordWrap ? view->wrapLayout().front().line : view->visibleRowRange().first;
        if (c.topMoves) {
            // Fewer lines fit: the top moves down only as far as the caret's line needs.
            EXPECT_GT(top, kTop);
            // The caret's line must not simply jump to the top. If 20 rows fit afterwards, a caret
            // on 15025 needs a top line of about 15006.
            EXPECT_LT(top, caret);
        } else {
            EXPECT_EQ(top, kTop);
        }
        if (c.caretBelowTop < 0) continue;
        const std::optional<QRectF> caretRow = view->renderedRect(caret);
        ASSERT_TRUE(caretRow);
        EXPECT_GE(caretRow->top(), view->visibleRect().top());
        // Wrapped scrolling settles on half pixels, so the lower edge may be off by that much.
        EXPECT_LE(caretRow->bottom(), view->visibleRect().bottom() + 0.5);
    }
}
