// LogTextView: clicks, word and line selection, key commands and the clipboard commands.

#include "tests/app/log_view_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

namespace {

class LogTextViewSelectionTest : public LogFileTest {
  protected:
    // The content point of column `column` of unwrapped view line `line`.
    static QPointF at(const LogTextView& view, std::int64_t line, int column) {
        return QPointF(view.textLeftEdge() + column * view.charWidth(),
                       (double(line) + 0.5) * view.rowHeight());
    }

    static void press(LogTextView& view, int key, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&view, &event);
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    RecordedBeeps beeps;
};

}  // namespace

TEST_F(LogTextViewSelectionTest, DoubleClickSelectsAWordOrOneDelimiter) {
    std::shared_ptr<LogDocument> doc = openLog("a=b\nkey=value, next\n\n");
    auto view = makeView(doc);
    struct Case {
        const char* name;
        std::int64_t line;
        int column;
        int start;
        int end;
    } cases[] = {
        {"the equals sign alone", 0, 1, 1, 2},
        {"the first letter", 0, 0, 0, 1},
        {"a word up to a delimiter", 1, 5, 4, 9},
        {"past the end: the last word", 1, 40, 11, 15},
        {"a comma", 1, 9, 9, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->mouseDownAt(at(*view, c.line, c.column), 2, {});
        EXPECT_EQ(view->selection(),
                  std::pair(TextPosition{c.line, c.start}, TextPosition{c.line, c.end}));
    }
    // A double click on an empty line leaves the selection as the first click made it.
    view->mouseDownAt(at(*view, 2, 0), 1, {});
    view->mouseDownAt(at(*view, 2, 0), 2, {});
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{2, 0}));
    EXPECT_EQ(view->selectionHead(), (TextPosition{2, 0}));
}

// Presses and releases as the window system hands them to Qt, which turns the second press of a
// double click into a double-click event and reports no triple click.
TEST_F(LogTextViewSelectionTest, RealClickSequencesSelectACaretAWordOrTheLine) {
    std::shared_ptr<LogDocument> doc = openLog("first line\nkey=value here\n");
    auto view = makeView(doc);
    QWindow* window = view->windowHandle();
    ASSERT_TRUE(window);
    const QPoint local = view->viewport()->mapTo(view.get(), at(*view, 1, 5).toPoint());
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Far from the timestamps of earlier tests' events, so that no click continues theirs.
    int timestamp = 1000000000;
    auto clicks = [&](int count) {
        timestamp += 10 * interval;
        for (int i = 0; i < count; ++i) {
            qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::LeftButton,
                                Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                                timestamp);
            qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::NoButton,
                                Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                                timestamp + 1);
            timestamp += interval / 4;
        }
        QCoreApplication::processEvents();
    };
    const struct {
        const char* name;
        int clicks;
        TextPosition start;
        TextPosition end;
    } cases[] = {
        {"one click: a caret", 1, {1, 5}, {1, 5}},
        {"two clicks: the word", 2, {1, 4}, {1, 9}},
        {"three clicks: the whole line", 3, {1, 0}, {1, 14}},
        {"four clicks: a caret again", 4, {1, 5}, {1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->cancelOperation();
        clicks(c.clicks);
        EXPECT_EQ(view->selection(), std::pair(c.start, c.end));
    }
}

TEST_F(LogTextViewSelectionTest, TripleClickCopiesTheLineWithAndWithoutItsEnd) {
    std::shared_ptr<LogDocument> doc = openLog("first line\nsecond line\n");
    auto view = makeView(doc);
    view->mouseDownAt(at(*view, 1, 3), 3, {});
    view->copy();
    EXPECT_EQ(clipboard(), QStringLiteral("second line"));
    view->copyWholeLines();
    EXPECT_EQ(clipboard(), QStringLiteral("second line\n"));
    EXPECT_EQ(beeps.count, 0);
}

TEST_F(LogTextViewSelectionTest, ClicksAndShiftClicksMakeRanges) {
    std::shared_ptr<LogDocument> doc = openLog("abcdef\nghijkl\nmnopqr\n");
    auto view = makeView(doc);
    view->mouseDownAt(at(*view, 0, 2), 1, Qt::ShiftModifier);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{0, 2})) << "no anchor: a plain click";
    EXPECT_EQ(view->selectionHead(), (TextPosition{0, 2}));
    view->mouseDownAt(at(*view, 2, 3), 1, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedText(), QStringLiteral("cdef\nghijkl\nmno"));
    view->copy();
    EXPECT_EQ(clipboard(), QStringLiteral("cdef\nghijkl\nmno"));
    view->copyWholeLines();
    EXPECT_EQ(clipboard(), QStringLiteral("abcdef\nghijkl\nmnopqr\n"));

    // A click past the end of a line and below the last line lands on the text's end.
    view->mouseDownAt(QPointF(700, 5000), 1, {});
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{2, 6}));
}

TEST_F(LogTextViewSelectionTest, CopyTakesTheCaretLineAndBeepsWithoutText) {
    std::shared_ptr<LogDocument> doc = openLog("caret line\n\n");
    auto view = makeView(doc);
    view->copy();
    EXPECT_EQ(beeps.count, 1) << "no selection";
    view->setSelectedViewLine(0);
    view->copy();
    EXPECT_EQ(clipboard(), QStringLiteral("caret line"));
    view->setSelectedViewLine(1);
    view->copy();
    EXPECT_EQ(beeps.count, 2) << "an empty caret line";
    EXPECT_TRUE(view->validateCommand(Command::copy));
    view->setSelectedViewLine(std::nullopt);
    EXPECT_FALSE(view->validateCommand(Command::copy));
    EXPECT_FALSE(view->validateCommand(Command::copyWholeLines));
}

TEST_F(LogTextViewSelectionTest, HugeSelectionsCopyNothing) {
    std::shared_ptr<LogDocument> doc =
        openLog(LogFileTest::lines(1000002, [](int) { return QByteArray("x"); }));
    auto view = makeView(doc);
    view->selectAll();
    EXPECT_FALSE(view->hasSelectedText());
    EXPECT_EQ(view->selectedText(), QString());
    view->copy();
    EXPECT_EQ(beeps.count, 1);
    view->copyWholeLines();
    EXPECT_EQ(beeps.count, 2);
}

TEST_F(LogTextViewSelectionTest, CopyWholeLinesTakesOnlyLinesThatExist) {
    std::shared_ptr<LogDocument> empty = openLog(QByteArray(), QStringLiteral("empty.log"));
    std::shared_ptr<LogDocument> levels =
        openLog("INFO a\nERROR b\nINFO c\nERROR d\n", QStringLiteral("levels.log"));
    const struct {
        const char* name;
        std::shared_ptr<LogDocument> doc;
        std::int64_t anchorLine;
        std::int64_t headLine;
        std::uint32_t levelMask;  // applied after selecting
        QString copied;           // empty: nothing copied, a beep
    } cases[] = {
        {"a caret in an empty file", empty, 0, 0, 127, QString()},
        {"a selection a filter left past the end", levels, 0, 3, 1u << 4,
         QStringLiteral("ERROR b\nERROR d\n")},
        {"a caret a filter left past the end", levels, 3, 3, 1u << 4, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.doc->levelMask = 127;
        c.doc->setRegexFilter(QString());
        auto view = makeView(c.doc);
        settleFilter(*view, *c.doc);
        view->mouseDownAt(at(*view, c.anchorLine, 0), 1, {});
        view->mouseDownAt(at(*view, c.headLine, 0), 1, Qt::ShiftModifier);
        c.doc->levelMask = c.levelMask;
        c.doc->setRegexFilter(QString());
        settleFilter(*view, *c.doc);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const int beepsBefore = beeps.count;
        view->copyWholeLines();
        EXPECT_EQ(clipboard(), c.copied.isEmpty() ? QStringLiteral("before") : c.copied);
        EXPECT_EQ(beeps.count - beepsBefore, c.copied.isEmpty() ? 1 : 0);
    }
}

TEST_F(LogTextViewSelectionTest, KeysMoveTheCaretWithinTheLines) {
    std::shared_ptr<LogDocument> doc =
        openLog(LogFileTest::lines(100, [](int i) { return "row " + QByteArray::number(i); }));
    auto view = makeView(doc);
    const int page = view->linesPerPage();
    ASSERT_GT(page, 1);

    press(*view, Qt::Key_Up);
    EXPECT_EQ(view->selectionHead(), (TextPosition{0, 0})) << "Up at line 0 stays";
    press(*view, Qt::Key_PageDown);
    EXPECT_EQ(view->selectionHead(), (TextPosition{page, 0}));
    press(*view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{page, 0}));
    EXPECT_EQ(view->selectionHead(), (TextPosition{page + 1, 0}));
    press(*view, Qt::Key_Down);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{page + 2, 0})) << "a range collapses";
    EXPECT_EQ(view->selectionHead(), (TextPosition{page + 2, 0}));

    for (int i = 0; i < 10; ++i) press(*view, Qt::Key_PageDown);
    EXPECT_EQ(view->selectionHead(), (TextPosition{99, 0})) << "stops at the last line";
    EXPECT_DOUBLE_EQ(view->visibleRect().bottom(), view->contentSize().height());

    press(*view, Qt::Key_Home);
    EXPECT_EQ(view->selectionHead(), (TextPosition{0, 0}));
    EXPECT_EQ(view->visibleRect().top(), 0);
    press(*view, Qt::Key_End);
    EXPECT_EQ(view->selectionHead(), (TextPosition{99, 0}));
    press(*view, Qt::Key_Escape);
    EXPECT_FALSE(view->selection());

    view->selectAll();
    EXPECT_EQ(view->selection(), std::pair(TextPosition{0, 0}, TextPosition{99, 6}));
}

TEST_F(LogTextViewSelectionTest, CommandsDoNothingWithoutLines) {
    std::shared_ptr<LogDocument> doc = openLog(QByteArray());
    auto view = makeView(doc);
    press(*view, Qt::Key_Down);
    press(*view, Qt::Key_PageDown);
    press(*view, Qt::Key_End);
    view->selectAll();
    EXPECT_FALSE(view->selectionAnchor());
    EXPECT_FALSE(view->validateCommand(Command::selectAll));
    EXPECT_FALSE(view->validateCommand(Command::toggleBookmark));
    EXPECT_EQ(beeps.count, 0);
}
