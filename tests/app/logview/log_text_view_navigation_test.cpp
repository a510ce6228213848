// LogTextView: bookmarks, context blocks, revealing a line, the context menu and its validation,
// the JSON inspector, accessibility and drops.

#include "app/logview/json_inspector.h"
#include "app/support/command_router.h"
#include "tests/app/log_view_test_support.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace {

using Position = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

class LogTextViewNavigationTest : public LogFileTest {
  protected:
    // `count` lines; every tenth is an ERROR line.
    std::shared_ptr<LogDocument> openLevels(int count = 60) {
        // The level comes first and the line's own number, counted from 0, comes last. 60 lines
        // hold 6 errors (0, 10, ... 50) and 600 lines hold 60.
        return openLog(LogFileTest::lines(count, [](int i) {
            return QByteArray(i % 10 == 0 ? "ERROR " : "INFO ") + QByteArray::number(i);
        }));
    }

    // Leaves only the ERROR lines in the view. The mask is set before setRegexFilter is called,
    // and settleFilter comes last so that callers read row counts and positions of the new filter,
    // not of the old one.
    static void filterErrors(LogTextView& view, LogDocument& doc) {
        doc.levelMask = 1u << 4;
        doc.setRegexFilter(QString());
        settleFilter(view, doc);
    }

    // The on-screen height of view line `line`.
    static double screenY(const LogTextView& view, std::int64_t line) {
        // The row's top in content coordinates, less the scroll offset: with the view scrolled
        // down by 28 rows, row 30 gives two row heights.
        return double(line) * view.rowHeight() - view.visibleRect().top();
    }

    // GoogleTest builds a new fixture for each test, so the expected counts are running totals
    // within one test.
    RecordedBeeps beeps;
};

}  // namespace

TEST_F(LogTextViewNavigationTest, BookmarksStepWithoutWrappingAround) {
    std::shared_ptr<LogDocument> doc = openLevels();
    auto view = makeView(doc);
    std::vector<std::set<std::uint64_t>> stored;
    view->onBookmarksChanged = [&](const std::set<std::uint64_t>& lines) {
        stored.push_back(lines);
    };
    int navigations = 0;
    view->onExplicitNavigation = [&] { ++navigations; };

    view->nextBookmark();
    EXPECT_EQ(beeps.count, 1) << "no bookmarks";

    view->adoptBookmarks({5, 30});
    EXPECT_TRUE(stored.empty()) << "adopting does not notify";
    // Adopting an empty set leaves the bookmarks already there, unlike setBookmarks({}) further
    // down, which clears them.
    view->adoptBookmarks({});
    EXPECT_EQ(view->bookmarks(), (std::set<std::uint64_t>{5, 30}));

    view->nextBookmark();
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{5, 0}));
    EXPECT_DOUBLE_EQ(view->visibleRect().top(), 3 * view->rowHeight());
    view->nextBookmark();
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{30, 0}));
    view->nextBookmark();
    EXPECT_EQ(beeps.count, 2) << "no wrap-around";
    view->previousBookmark();
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{5, 0}));
    view->previousBookmark();
    EXPECT_EQ(beeps.count, 3);
    // The moves to 5, 30 and back to 5 count; the three steps that only beeped do not.
    EXPECT_EQ(navigations, 3);

    view->toggleBookmark();
    EXPECT_EQ(view->bookmarks(), (std::set<std::uint64_t>{30}));
    view->setBookmarks({});
    view->setBookmarks({});
    // One notification comes from the toggle and one from the first setBookmarks({}); the second
    // call changes nothing.
    ASSERT_EQ(stored.size(), 2u) << "the same set again does not notify";
    EXPECT_TRUE(stored.back().empty());

    // A bookmark the filter hides cannot be gone to.
    view->adoptBookmarks({10, 15});
    filterErrors(*view, *doc);
    view->setSelectedViewLine(1);  // source line 10
    view->nextBookmark();
    EXPECT_EQ(beeps.count, 4);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{1, 0}));
}

// Opens a block of hidden lines around a filtered row and closes it again. Both steps change how
// many rows lie above the anchor line, so the scroll offset has to change by the same amount for
// the line to stay still on screen.
TEST_F(LogTextViewNavigationTest, ContextBlockKeepsTheLineInPlace) {
    std::shared_ptr<LogDocument> doc = openLevels(600);
    auto view = makeView(doc, QSize(800, 200));
    view->setSelectedViewLine(3);
    view->expandContext(10);
    EXPECT_EQ(beeps.count, 1) << "nothing is filtered";
    EXPECT_FALSE(view->validateCommand(Command::expandContext10));

    filterErrors(*view, *doc);
    ASSERT_EQ(view->knownLineCount(), 60u);
    EXPECT_TRUE(view->validateCommand(Command::expandContext10));
    view->scrollToViewLine(30, 4);
    view->setSelectedViewLine(30);  // source line 300
    // Taken before the block opens, since both the row number and the scroll offset differ
    // afterwards.
    const double before = screenY(*view, 30);
    view->expandContext(3);
    EXPECT_EQ(view->knownLineCount(), 66u);
    const std::int64_t row = ox_view_index_for_source(doc->view(), 300);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{row, 0}));
    EXPECT_DOUBLE_EQ(screenY(*view, row), before);
    EXPECT_TRUE(view->contextBlockRect());

    // The close box closes the block; the anchor keeps its height and is selected.
    const QRectF block = *view->contextBlockRect();
    // Goes to the right end of the content at the same vertical offset, because the close box sits
    // at the block's right edge. The anchor's height is measured again after this scroll.
    view->scrollToPoint(QPointF(view->contentSize().width(), view->visibleRect().top()));
    const double anchorY = screenY(*view, row);
    // The point lies 13 in from the block's right edge and 8 below its top, inside the close box.
    view->mouseDownAt(QPointF(block.right() - 19 + 6, block.top() + 2 + 6), 1, {});
    EXPECT_FALSE(view->contextBlockRect());
    EXPECT_EQ(view->knownLineCount(), 60u);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{30, 0}));
    EXPECT_DOUBLE_EQ(screenY(*view, 30), anchorY);
}

// `reveal` takes a source line. One that has a row becomes the current match, the selection and
// the search anchor; one without a row changes none of the state checked here and only beeps.
TEST_F(LogTextViewNavigationTest, RevealCentresAShownLineAndBeepsForAHiddenOne) {
    std::shared_ptr<LogDocument> doc = openLevels();
    auto view = makeView(doc, QSize(800, 200));
    int navigations = 0;
    view->onExplicitNavigation = [&] { ++navigations; };
    view->reveal(40);
    EXPECT_EQ(view->currentMatchLine, 40u);
    EXPECT_FALSE(doc->searchMovesView);
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{40, 0}));
    // The top edge of the row, not its middle, lies at half the viewport's height. The 20 lines
    // from 40 on leave enough content below for the scroll not to stop short.
    EXPECT_DOUBLE_EQ(view->visibleRect().top(),
                     40 * view->rowHeight() - view->visibleRect().height() / 2);
    EXPECT_EQ(view->searchAnchor(), 40u);

    filterErrors(*view, *doc);
    view->reveal(41);
    EXPECT_EQ(beeps.count, 1);
    EXPECT_EQ(view->currentMatchLine, 40u);
    EXPECT_EQ(navigations, 1);
    view->reveal(1000);
    EXPECT_EQ(beeps.count, 2) << "beyond the rows";
}

TEST_F(LogTextViewNavigationTest, MatchPositionFollowsTheCurrentMatch) {
    std::shared_ptr<LogDocument> doc = openLevels();
    auto view = makeView(doc);
    EXPECT_FALSE(view->matchPosition());
    doc->runSearchAsync(QStringLiteral("error"), true);
    // The search runs asynchronously, so the event loop has to turn until it has settled before
    // its matches can be counted.
    ASSERT_TRUE(processEventsUntil([&] { return doc->searchHasSettled; }));
    // The lower-case pattern finds all six ERROR lines. The position stays 0 until a match becomes
    // the current one.
    EXPECT_EQ(view->matchPosition(), Position(std::pair(0u, 6u)));
    view->reveal(20);
    EXPECT_EQ(view->matchPosition(), Position(std::pair(3u, 6u)));
    view->goToEnd();
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{59, 0}));
    EXPECT_DOUBLE_EQ(view->visibleRect().bottom(), view->contentSize().height());
}

TEST_F(LogTextViewNavigationTest, RightClickKeepsOrMovesTheSelection) {
    std::shared_ptr<LogDocument> doc = openLevels();
    auto view = makeView(doc);
    const double rh = view->rowHeight();
    // Half a row is added to each y so that the point falls in the middle of a row: 2.5 is row 2
    // and 5.5 is row 5.
    view->mouseDownAt(QPointF(view->textLeftEdge(), 2.5 * rh), 1, {});
    view->mouseDownAt(QPointF(view->textLeftEdge() + 20, 5.5 * rh), 1, Qt::ShiftModifier);
    const auto selected = view->selection();
    // Row 4 lies inside the selection of rows 2 to 5, so the menu acts on that selection. Row 8
    // below lies outside, and the right click puts a caret there first.
    QMenu* menu = view->menuAt(QPointF(view->textLeftEdge(), 4.5 * rh));
    EXPECT_EQ(view->selection(), selected);
    view->menuAt(QPointF(view->textLeftEdge(), 8.5 * rh));
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{8, 0}));
    EXPECT_EQ(view->selectionHead(), (TextPosition{8, 0}));

    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(titles, (QStringList{"Copy", "Copy Whole Line(s)", "Select All", "-",
                                   "Toggle Bookmark", "Show 3 Lines Around", "Show 10 Lines Around",
                                   "Show 50 Lines Around", "-", "Inspect JSON\u2026", "-",
                                   "Show in File Manager", "Copy File Path"}));
    EXPECT_TRUE(view->validateCommand(Command::showInFileManager));
    // The caret is now on row 8, whose text is "INFO 8".
    EXPECT_FALSE(view->validateCommand(Command::inspectJSON)) << "no JSON on the line";
}

TEST_F(LogTextViewNavigationTest, InspectsTheJsonOfALine) {
    // 40,000 quoted numbers make about 300 KB on a single line, and pretty printing adds a line
    // break and an indent to each, which takes the text past kJsonBufferSize.
    QByteArray big = "big {\"k\": [";
    for (int i = 0; i < 40000; ++i) big += (i ? ",\"" : "\"") + QByteArray::number(i) + "\"";
    big += "]}";
    std::shared_ptr<LogDocument> doc =
        openLog("plain text\nmsg {\"a\": 1, \"b\": [true]}\n" + big + "\n");
    auto view = makeView(doc);
    // Without a selection the command takes the top line on screen, which is "plain text".
    view->inspectJSON();
    EXPECT_EQ(beeps.count, 1) << "the top line holds no JSON";
    EXPECT_FALSE(view->jsonInspector());

    // The JSON need not start the line: "msg " before the brace is skipped and left out of the
    // inspector's text.
    view->setSelectedViewLine(1);
    EXPECT_TRUE(view->validateCommand(Command::inspectJSON));
    view->inspectJSON();
    auto* inspector = qobject_cast<JsonInspector*>(view->jsonInspector());
    ASSERT_TRUE(inspector);
    EXPECT_EQ(inspector->text(), QStringLiteral("{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"));
    EXPECT_EQ(view->selectionAnchor(), (TextPosition{1, 0})) << "the selection stays";

    // Pretty text past the buffer is cut.
    view->setSelectedViewLine(2);
    view->inspectJSON();
    inspector = qobject_cast<JsonInspector*>(view->jsonInspector());
    ASSERT_TRUE(inspector);
    // The text is plain ASCII, so its length in characters can be compared with a size in bytes.
    EXPECT_EQ(inspector->text().size(), LogTextView::kJsonBufferSize - 1);
    inspector->close();
}

// The inspector opens below the line, centred near the start of its text as far as the window
// allows: it never reaches past the window's left edge, nor off the screen.
TEST_F(LogTextViewNavigationTest, TheJsonInspectorStaysOnTheWindowAndTheScreen) {
    std::shared_ptr<LogDocument> doc = openLog("msg {\"a\": 1}\n");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QPoint at;  // the window's place on the screen
    } cases[] = {
        {"a window away from the screen's edge", screen.topLeft() + QPoint(60, 40)},
        {"a window at the screen's left edge", screen.topLeft()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own view, moved before the inspector opens, because the inspector's
        // place is worked out from where the window is then.
        auto view = makeView(doc, QSize(700, 300));
        view->move(c.at);
        view->setSelectedViewLine(0);
        view->inspectJSON();
        QWidget* inspector = view->jsonInspector();
        ASSERT_TRUE(inspector);
        const QRect window = view->window()->frameGeometry();
        const QRect shown = inspector->frameGeometry();
        EXPECT_GE(shown.left(), window.left());
        EXPECT_GE(shown.left(), screen.left());
        EXPECT_LE(shown.right(), screen.right());
        EXPECT_GE(shown.top(), view->viewport()->mapToGlobal(QPoint(0, 0)).y()) << "below the line";
        inspector->close();
    }
}

TEST_F(LogTextViewNavigationTest, CopiesTheFilePathAndRevealsTheFile) {
    std::shared_ptr<LogDocument> doc = openLevels();
    auto view = makeView(doc);
    QString revealed;
    // The hook is shared by the whole program and captures the local `revealed`, so the previous
    // one is put back before the test ends.
    const auto previous = Feedback::setRevealInFileManager([&](const QString& p) { revealed = p; });
    view->showInFileManager();
    view->copyFilePath();
    Feedback::setRevealInFileManager(previous);
    EXPECT_EQ(revealed, doc->path());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), doc->path());
}

TEST_F(LogTextViewNavigationTest, TellsAssistiveTechnologyTheLinesOnScreen) {
    // A view without a document still has to answer accessibility queries: a generic label, no
    // text and no characters.
    LogTextView empty;
    EXPECT_EQ(empty.accessibilityLabel(), QStringLiteral("Log"));
    EXPECT_EQ(empty.accessibilityValue(), QString());
    EXPECT_EQ(empty.accessibilityCharacterCount(), 0);

    std::shared_ptr<LogDocument> doc = openLog("one\ntwo\nthree\n", QStringLiteral("app.log"));
    auto view = makeView(doc);
    EXPECT_EQ(view->accessibilityLabel(), QStringLiteral("Log file: app.log"));
    // The three lines fit on screen, and the value joins them without a line break after the last.
    EXPECT_EQ(view->accessibilityValue(), QStringLiteral("one\ntwo\nthree"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Log file: app.log"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("one\ntwo\nthree"));
    EXPECT_TRUE(accessible->state().readOnly);
    view->selectAll();
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_TRUE(text);
    // Starting from -1, which is no valid offset, makes it show if selection() leaves them unset.
    // The offsets are then used to cut the text, so they must count in the same string that text()
    // reads.
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), QStringLiteral("one\ntwo\nthree"));
}

TEST_F(LogTextViewNavigationTest, DropsOpenExistingFilesInOrder) {
    const QString first = writeFile(QStringLiteral("one.log"), "1\n");
    const QString second = writeFile(QStringLiteral("two.log"), "2\n");
    QMimeData mime;
    // A folder and a missing file are mixed in with two real files; both are left out and the
    // others keep their order.
    mime.setUrls({QUrl::fromLocalFile(dir_.path()), QUrl::fromLocalFile(first),
                  QUrl::fromLocalFile(path(QStringLiteral("gone.log"))),
                  QUrl::fromLocalFile(second)});
    EXPECT_EQ(LogTextView::droppablePaths(&mime), (QStringList{first, second}));

    QMimeData folderOnly;
    folderOnly.setUrls({QUrl::fromLocalFile(dir_.path())});
    EXPECT_TRUE(LogTextView::droppablePaths(&folderOnly).isEmpty());

    EXPECT_EQ(LogTextView::dropActionFor(&mime), Qt::CopyAction);
    EXPECT_EQ(LogTextView::dropActionFor(&folderOnly), Qt::IgnoreAction);

    QStringList opened;
    LogTextView::setDocumentOpener([&](const QString& p) { opened.append(p); });
    // The opener is called once for each path that can be opened. A drop without such paths
    // returns false and adds nothing to `opened`.
    EXPECT_TRUE(LogTextView::performDrop(&mime));
    EXPECT_FALSE(LogTextView::performDrop(&folderOnly));
    // The opener is static and refers to the local `opened`, so it must be cleared before that
    // list goes away.
    LogTextView::setDocumentOpener({});
    EXPECT_EQ(opened, (QStringList{first, second}));
}
