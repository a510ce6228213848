// LogTextView: clicks, word and line selection, key commands and the clipboard commands.

#include "app/support/k8s_target.h"
#include "engine/fake_kubectl.h"
#include "tests/app/log_view_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

#include <optional>

namespace {

// Turns lines and columns into the points and key events the view receives, and reads the outcome
// back from the selection, the clipboard and the number of beeps. Most tests call mouseDownAt with
// a click count of their own; one sends window events instead, to cover how that count comes
// about.
class LogTextViewSelectionTest : public LogFileTest {
  protected:
    // The content point of column `column` of unwrapped view line `line`.
    static QPointF at(const LogTextView& view, std::int64_t line, int column) {
        // The x lies on the left edge of the column and the y in the middle of the row, so a click
        // at column 5 gives a caret at column 5 and rounding cannot tip it into a neighbouring
        // row.
        return QPointF(view.textLeftEdge() + column * view.charWidth(),
                       (double(line) + 0.5) * view.rowHeight());
    }

    static void press(LogTextView& view, int key, Qt::KeyboardModifiers modifiers = {}) {
        // sendEvent delivers straight to the view and returns when it has been handled, so the
        // keys need no focus and no turn of the event loop.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&view, &event);
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    // The selection's anchor and head as "line:column-line:column", or "none".
    static std::string ends(std::optional<TextPosition> anchor, std::optional<TextPosition> head) {
        const auto text = [](const std::optional<TextPosition>& p) {
            return p ? std::to_string(p->line) + ':' + std::to_string(p->column) : "none";
        };
        // With only one end set the other is still spelled out, as in "3:4-none", so a
        // half-cleared selection does not pass for an empty one.
        return anchor || head ? text(anchor) + '-' + text(head) : "none";
    }
    static std::string ends(const LogTextView& view) {
        return ends(view.selectionAnchor(), view.selectionHead());
    }

    // Beeps add up over a test, so the tests that loop over cases compare the count before and
    // after.
    RecordedBeeps beeps;
};

}  // namespace

TEST_F(LogTextViewSelectionTest, DoubleClickSelectsAWordOrOneDelimiter) {
    std::shared_ptr<LogDocument> doc = openLog("a=b\nkey=value, next\n\n");
    auto view = makeView(doc);
    // `start` and `end` are columns, the end exclusive. In "key=value, next" the word "value"
    // fills columns 4 to 8, giving 4 and 9; the comma at 9 gives 9 and 10.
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
    // An empty line has no word to select, so the caret from the single click must survive.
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
    // The point is found in the viewport's coordinates but the window's events use the window's
    // own, so it is mapped across first.
    const QPoint local = view->viewport()->mapTo(view.get(), at(*view, 1, 5).toPoint());
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Far from the timestamps of earlier tests' events, so that no click continues theirs.
    int timestamp = 1000000000;
    auto clicks = [&](int count) {
        // The gap of ten intervals keeps the first click of a sequence from counting as a
        // continuation of the previous one.
        timestamp += 10 * interval;
        for (int i = 0; i < count; ++i) {
            qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::LeftButton,
                                Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                                timestamp);
            qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::NoButton,
                                Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                                timestamp + 1);
            // A quarter of the interval keeps the presses of one sequence together: with 400 ms
            // they come 100 ms apart, and even four of them span only 300 ms.
            timestamp += interval / 4;
        }
        // Mouse events from the window system can wait in a queue, so they are worked off before
        // the selection is read.
        QCoreApplication::processEvents();
    };
    // Column 5 lies in "value", columns 4 to 8 of the 14-character line "key=value here". The
    // fourth click starts over with a caret, so the count goes round after three.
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
    // Copying whole lines adds the line break that copying the selected text leaves out.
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
    // A bare caret stands for its whole line when copying.
    view->setSelectedViewLine(0);
    view->copy();
    EXPECT_EQ(clipboard(), QStringLiteral("caret line"));
    view->setSelectedViewLine(1);
    view->copy();
    EXPECT_EQ(beeps.count, 2) << "an empty caret line";
    // The command stays enabled on an empty line, although copying there only beeps: validation
    // asks for a selection, not for text in it.
    EXPECT_TRUE(view->validateCommand(Command::copy));
    view->setSelectedViewLine(std::nullopt);
    EXPECT_FALSE(view->validateCommand(Command::copy));
    EXPECT_FALSE(view->validateCommand(Command::copyWholeLines));
}

TEST_F(LogTextViewSelectionTest, HugeSelectionsCopyNothing) {
    std::shared_ptr<LogDocument> doc =
        openLog(LogFileTest::lines(1000002, [](int) { return QByteArray("x"); }));
    auto view = makeView(doc);
    // The selection spans more than a million lines. The view reports no selected text for it, and
    // both copy commands beep rather than build so large a string.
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
    // With only errors shown, the four lines shrink to rows 0 and 1. A selection of rows 0 to 3
    // then copies the two rows that exist, while a caret on row 3 has no line left to copy.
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
        // Two cases share `levels`, so the mask the case before left behind is undone first;
        // otherwise row 3 would not be there to click.
        c.doc->levelMask = 127;
        c.doc->setRegexFilter(QString());
        auto view = makeView(c.doc);
        settleFilter(*view, *c.doc);
        view->mouseDownAt(at(*view, c.anchorLine, 0), 1, {});
        // When both lines are the same, the shift click lands on the anchor and the selection
        // remains a caret.
        view->mouseDownAt(at(*view, c.headLine, 0), 1, Qt::ShiftModifier);
        c.doc->levelMask = c.levelMask;
        c.doc->setRegexFilter(QString());
        settleFilter(*view, *c.doc);
        // A known text on the clipboard shows whether the command wrote to it or left it alone.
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
    // A page of one line could not be told from a step of one line.
    ASSERT_GT(page, 1);

    press(*view, Qt::Key_Up);
    EXPECT_EQ(view->selectionHead(), (TextPosition{0, 0})) << "Up at line 0 stays";
    press(*view, Qt::Key_PageDown);
    EXPECT_EQ(view->selectionHead(), (TextPosition{page, 0}));
    // Shift moves the head alone and leaves the anchor on the line the page step reached.
    press(*view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{page, 0}));
    EXPECT_EQ(view->selectionHead(), (TextPosition{page + 1, 0}));
    // Without Shift the step starts from the head, at page + 1, and both ends land on page + 2.
    press(*view, Qt::Key_Down);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{page + 2, 0})) << "a range collapses";
    EXPECT_EQ(view->selectionHead(), (TextPosition{page + 2, 0}));

    for (int i = 0; i < 10; ++i) press(*view, Qt::Key_PageDown);
    EXPECT_EQ(view->selectionHead(), (TextPosition{99, 0})) << "stops at the last line";
    EXPECT_DOUBLE_EQ(view->visibleRect().bottom(), view->contentSize().height());

    // Home and End go to the first and last line of the log, at column 0, not to the ends of the
    // current line.
    press(*view, Qt::Key_Home);
    EXPECT_EQ(view->selectionHead(), (TextPosition{0, 0}));
    EXPECT_EQ(view->visibleRect().top(), 0);
    press(*view, Qt::Key_End);
    EXPECT_EQ(view->selectionHead(), (TextPosition{99, 0}));
    press(*view, Qt::Key_Escape);
    EXPECT_FALSE(view->selection());

    view->selectAll();
    // Select All, unlike End, reaches the end of the last line: "row 99" has six characters.
    EXPECT_EQ(view->selection(), std::pair(TextPosition{0, 0}, TextPosition{99, 6}));
}

TEST_F(LogTextViewSelectionTest, CommandsDoNothingWithoutLines) {
    std::shared_ptr<LogDocument> doc = openLog(QByteArray());
    auto view = makeView(doc);
    // In a log without lines the movement keys and Select All must neither make a caret nor beep.
    press(*view, Qt::Key_Down);
    press(*view, Qt::Key_PageDown);
    press(*view, Qt::Key_End);
    view->selectAll();
    EXPECT_FALSE(view->selectionAnchor());
    EXPECT_FALSE(view->validateCommand(Command::selectAll));
    EXPECT_FALSE(view->validateCommand(Command::toggleBookmark));
    EXPECT_EQ(beeps.count, 0);
}

// A file read afresh under its path (rotated, a link pointed elsewhere, truncated and written
// again) holds other lines under the old row numbers, and nothing says which of the old lines it
// still holds: the selection goes rather than lie on other text.
TEST_F(LogTextViewSelectionTest, ASelectionGoesWhenTheFileIsReadAfresh) {
    const auto numbered = [](const char* word) {
        return lines(50, [word](int i) { return word + QByteArray::number(i); });
    };
    std::shared_ptr<LogDocument> doc = openLog(numbered("old "));
    auto view = makeView(doc);
    // Row 32 exists both before and after the rewrite, so checking the selection against the line
    // count would not be enough to drop it.
    view->setSelectedViewLine(32);
    const std::uint64_t generation = ox_source_generation(doc->source());
    {
        // The inner scope closes the file, which writes out what QFile still buffers, before the
        // test waits for the lines.
        QFile file(doc->path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(numbered("new "));
    }
    // The generation tells that the file was read afresh and the count that all its lines are in;
    // either one alone could hold too early, as the old file has 50 lines too.
    ASSERT_TRUE(processEventsUntil([&] {
        return ox_source_generation(doc->source()) != generation &&
               ox_line_count(doc->source()) == 50;
    }));
    view->refreshLineCount();
    EXPECT_FALSE(view->selection());
    view->copy();
    EXPECT_EQ(beeps.count, 1) << "nothing to copy";
}

// A pod stream's buffer halves by dropping its oldest lines: a selection on lines it keeps stays on
// their text under the rows they move to, one that held a dropped line goes, and neither ever
// shows or copies a line that was not selected.
TEST_F(LogTextViewSelectionTest, ASelectionKeepsToItsTextWhenAPodBufferHalves) {
    // 999,999 lines "seq=000000001" ... until the test says go; the next line fills the buffer of
    // 1,000,000 lines, which keeps the newest 500,000.
    ombrix::test::FakeKubectl kubectl;
    // The script waits for the file "go", so the selections can be made while the buffer is one
    // line short of full. It then writes six lines: the first fills the buffer and the other five
    // follow the 500,000 that are kept. The last sleep keeps the stream open.
    kubectl.install(
        "seq -f 'seq=%09.0f' 999999\n"
        "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n"
        "seq -f 'seq=%09.0f' 1000000 1000005\n"
        "exec sleep 600");
    K8sTarget target;
    target.namespaceName = QStringLiteral("prod");
    target.resourceName = QStringLiteral("web-1");
    // The same stream twice; the second one's view shows only the lines of an even number, so
    // that its row r holds source line 2r + 1.
    const std::shared_ptr<LogDocument> docs[] = {LogDocument::open(target),
                                                 LogDocument::open(target)};
    ASSERT_TRUE(docs[0] && docs[1]);
    // Both streams run on their own, so the wait ends only when each has the wanted generation and
    // line count and its view is no longer filtering.
    const auto settled = [&](std::uint64_t generation, std::uint64_t lines) {
        return processEventsUntil(
            [&] {
                for (const auto& doc : docs) {
                    if (ox_source_generation(doc->source()) != generation ||
                        ox_line_count(doc->source()) != lines ||
                        ox_view_is_filtering(doc->view()) == 1) {
                        return false;
                    }
                }
                return true;
            },
            60);
    };
    ASSERT_TRUE(settled(1, 999999));
    docs[1]->setRegexFilter(QStringLiteral("[02468]$"));
    // Generation and line count already match here, so this second wait is for the filter alone.
    ASSERT_TRUE(settled(1, 999999));

    constexpr std::int64_t kDropped = 500000;
    const struct {
        const char* name;
        int doc;
        TextPosition anchor;
        TextPosition head;
        bool kept;
    } cases[] = {
        {"a caret on a kept line", 0, {999000, 0}, {999000, 0}, true},
        {"kept lines", 0, {999000, 4}, {999002, 7}, true},
        {"the newest line", 0, {999998, 2}, {999998, 9}, true},
        {"a caret on a dropped line", 0, {2, 0}, {2, 0}, false},
        {"a dropped line and kept ones", 0, {499998, 0}, {500001, 3}, false},
        {"kept lines of a filtered view", 1, {499000, 3}, {499001, 6}, true},
        {"a dropped line of a filtered view", 1, {2, 0}, {2, 5}, false},
    };
    // The buffer halves once, so all cases are set up beforehand, each in a view of its own. Both
    // lists run in step with `cases` by index.
    std::vector<std::unique_ptr<LogTextView>> views;
    std::vector<QString> selected;
    for (const auto& c : cases) {
        views.push_back(makeView(docs[c.doc]));
        LogTextView& view = *views.back();
        view.mouseDownAt(at(view, c.anchor.line, c.anchor.column), 1, {});
        view.mouseDownAt(at(view, c.head.line, c.head.column), 1, Qt::ShiftModifier);
        view.copy();
        selected.push_back(clipboard());
    }

    kubectl.write("go", "");
    // The generation goes from 1 to 2 when the oldest lines are dropped, and 500,005 lines remain.
    ASSERT_TRUE(settled(2, 1000005 - kDropped));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        LogTextView& view = *views[i];
        // The view takes up the new line count here, before its selection is read and copied.
        view.refreshLineCount();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const int beepsBefore = beeps.count;
        view.copy();
        if (c.kept) {
            // The dropped lines end in the numbers 1 to 500,000, half of them even, so the
            // filtered view loses 250,000 rows: row 499,000 becomes 249,000. Columns do not
            // change.
            const std::int64_t rowsGone = c.doc == 0 ? kDropped : kDropped / 2;
            EXPECT_EQ(ends(view), ends(TextPosition{c.anchor.line - rowsGone, c.anchor.column},
                                       TextPosition{c.head.line - rowsGone, c.head.column}));
            // Comparing with the text copied before the halving shows that the moved rows hold the
            // same lines, which the row numbers alone would not prove.
            EXPECT_EQ(clipboard().toStdString(), selected[i].toStdString());
        } else {
            EXPECT_EQ(ends(view), "none");
            EXPECT_EQ(clipboard().toStdString(), "before");
            EXPECT_EQ(beeps.count - beepsBefore, 1);
        }
    }
}
