// LogTextView in wrap mode: breaking lines, the y of a line, anchored scrolling, wheel scrolling
// and hit testing.

#include "tests/app/log_view_test_support.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace {

class LogTextViewWrapTest : public LogFileTest {
  protected:
    std::unique_ptr<LogTextView> makeWrapped(const std::shared_ptr<LogDocument>& doc) {
        auto view = makeView(doc, QSize(600, 300));
        view->wordWrap = true;
        view->relayout();
        return view;
    }

    static int columns(const LogTextView& view) {
        return std::max(1, int(view.wrapTextWidth() / view.charWidth()));
    }

    static void press(LogTextView& view, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    // Whether the first row of view line `line`'s block lies wholly on screen.
    static bool topRowShown(LogTextView& view, std::int64_t line) {
        const std::optional<QRectF> block = view.renderedRect(line);
        return block && block->top() >= view.visibleRect().top() &&
               block->top() + view.rowHeight() <= view.visibleRect().bottom();
    }

    static void wheel(LogTextView& view, int pixelsUp) {
        QWheelEvent event(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(0, pixelsUp),
                          QPoint(0, pixelsUp * 8), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(view.viewport(), &event);
    }
};

}  // namespace

TEST_F(LogTextViewWrapTest, BreaksLinesIntoRows) {
    std::shared_ptr<LogDocument> doc = openLog("x\n");
    auto view = makeWrapped(doc);
    const int cols = columns(*view);

    const auto empty = view->fragmentRanges(QString());
    ASSERT_EQ(empty.frags.size(), 1u);
    EXPECT_EQ(empty.frags[0], (LogTextView::Fragment{0, 0}));
    EXPECT_FALSE(empty.truncated);

    const auto uniform = view->fragmentRanges(QString(2 * cols + 3, u'a'));
    ASSERT_EQ(uniform.frags.size(), 3u);
    EXPECT_EQ(uniform.frags[1], (LogTextView::Fragment{cols, cols}));
    EXPECT_EQ(uniform.frags[2], (LogTextView::Fragment{2 * cols, 3}));

    // A line longer than 1,000 rows stops after the thousandth.
    const auto longLine = view->fragmentRanges(QString(cols * 1000 + 5, u'b'));
    EXPECT_EQ(longLine.frags.size(), 1000u);
    EXPECT_TRUE(longLine.truncated);

    // Text that is not plain ASCII is broken by the text engine, rows still contiguous.
    const QString words = QString(QStringLiteral("\u00e9t\u00e9 long word ")).repeated(cols / 4);
    const auto broken = view->fragmentRanges(words);
    ASSERT_GT(broken.frags.size(), 1u);
    int next = 0;
    for (const auto& frag : broken.frags) {
        EXPECT_EQ(frag.start, next);
        EXPECT_GT(frag.length, 0);
        next = frag.end();
    }
    EXPECT_EQ(next, words.size());
}

TEST_F(LogTextViewWrapTest, YOfALineStaysInsideItsBand) {
    std::shared_ptr<LogDocument> doc = openLog(LogFileTest::lines(
        40, [](int i) { return i % 5 == 0 ? QByteArray(400, 'w') : QByteArray("short"); }));
    auto view = makeWrapped(doc);
    const double rh = view->rowHeight();
    const double block5 = rh * double(view->fragments(5).second.frags.size());

    EXPECT_DOUBLE_EQ(view->wrapScrollY(5, -block5), 5.999 * rh);
    EXPECT_DOUBLE_EQ(view->wrapScrollY(5, -3 * block5), 5.999 * rh);
    EXPECT_DOUBLE_EQ(view->wrapScrollY(0, 20), 0);
    EXPECT_DOUBLE_EQ(view->wrapScrollY(7, 0), 7 * rh);
    // One row below the top edge: the last row of the short line 6 is above it.
    EXPECT_DOUBLE_EQ(view->wrapScrollY(7, rh), 6 * rh);
    // Half of line 5's block above line 6.
    EXPECT_DOUBLE_EQ(view->wrapScrollY(6, block5 / 2), 5.5 * rh);
}

TEST_F(LogTextViewWrapTest, LayoutStartsFromTheExactAnchor) {
    std::shared_ptr<LogDocument> doc = openLog(LogFileTest::lines(200, [](int i) {
        return i % 3 == 0 ? QByteArray(300, 'w') : QByteArray("short ") + QByteArray::number(i);
    }));
    auto view = makeWrapped(doc);
    const double rh = view->rowHeight();
    const double y = 30.3 * rh + 0.3;
    view->wrapScrollTo(y);
    EXPECT_DOUBLE_EQ(view->visibleRect().top(), std::floor(2 * y) / 2);
    auto layout = view->wrapLayout();
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(layout.front().line, 30);
    const double fraction = (y - 30 * rh) / rh;
    const double height = rh * double(layout.front().frags.size());
    EXPECT_NEAR(layout.front().y, view->visibleRect().top() - fraction * height, 1e-9);

    // Scrolling some other way drops the anchor.
    view->scrollToPoint(QPointF(0, 10 * rh));
    layout = view->wrapLayout();
    EXPECT_EQ(layout.front().line, 10);
    EXPECT_DOUBLE_EQ(layout.front().y, 10 * rh);

    // The end shows the last line's whole block at the bottom edge.
    view->scrollToBottom();
    const auto rect = view->renderedRect(199);
    ASSERT_TRUE(rect);
    EXPECT_NEAR(rect->bottom(), view->visibleRect().bottom(), 0.5);
}

TEST_F(LogTextViewWrapTest, WheelUpByARowPausesFollowAndTheBottomResetsIt) {
    std::shared_ptr<LogDocument> doc = openLog(LogFileTest::lines(
        300, [](int i) { return i % 4 == 0 ? QByteArray(200, 'w') : QByteArray("short"); }));
    auto view = makeWrapped(doc);
    int paused = 0;
    view->onUserScrolledAwayFromBottom = [&] { ++paused; };
    view->scrollToBottom();
    const int rh = int(view->rowHeight());

    wheel(*view, rh / 2);
    EXPECT_EQ(paused, 0) << "less than a row";
    wheel(*view, rh / 2 + 1);
    EXPECT_EQ(paused, 1) << "the sum reached a row";
    wheel(*view, rh);
    EXPECT_EQ(paused, 2) << "every event while above the threshold";

    // Back at the bottom the sum starts again.
    wheel(*view, -100000);
    wheel(*view, rh / 2);
    EXPECT_EQ(paused, 2);
    const double before = view->visibleRect().top();
    wheel(*view, 3 * rh);
    EXPECT_LT(view->visibleRect().top(), before);
}

TEST_F(LogTextViewWrapTest, HitTestsRowsAndBelowTheLastBlock) {
    std::shared_ptr<LogDocument> doc = openLog("\n" + QByteArray(200, 'a') + "\nlast\n");
    auto view = makeWrapped(doc);
    const double rh = view->rowHeight();
    const double left = view->textLeftEdge();
    const int cols = columns(*view);

    EXPECT_EQ(view->position(QPointF(left + 50, rh / 2)), (TextPosition{0, 0})) << "empty line";
    EXPECT_EQ(view->position(QPointF(left + 2 * view->charWidth(), 1.5 * rh + rh)),
              (TextPosition{1, cols + 2}))
        << "second row of line 1";
    // Line 1 takes ceil(200 / cols) rows; below the last block is the end of the last line.
    EXPECT_EQ(view->position(QPointF(left, 250)), (TextPosition{2, 4}));
}

TEST_F(LogTextViewWrapTest, CaretStaysOnScreenPastALineOfAThousandRows) {
    std::shared_ptr<LogDocument> doc =
        openLog("first\n" + QByteArray(100000, 'x') + "\nafter\nlast\n");
    auto view = makeWrapped(doc);
    ASSERT_EQ(view->fragments(1).second.frags.size(), std::size_t(LogTextView::kMaxFragments));
    view->setSelectedViewLine(0);

    press(*view, Qt::Key_Down);
    ASSERT_EQ(view->selectionHead(), (TextPosition{1, 0}));
    EXPECT_TRUE(topRowShown(*view, 1));
    // Line 1's block fills the screen: line 2 lies a thousand rows further down.
    press(*view, Qt::Key_Down);
    ASSERT_EQ(view->selectionHead(), (TextPosition{2, 0}));
    EXPECT_TRUE(topRowShown(*view, 2));
    press(*view, Qt::Key_Up);
    ASSERT_EQ(view->selectionHead(), (TextPosition{1, 0}));
    EXPECT_TRUE(topRowShown(*view, 1)) << "back at the start of the long line";
}
