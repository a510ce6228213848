// SearchResultsView: the rows it numbers from the store, their texts and heights, folding, the
// selection kept across reloads, opening and discarding, and the header bar.

#include "app/results/search_results_view.h"
#include "app/results/search_results_delegate.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_table.h"
#include "app/support/search_engine_ref.h"
#include "app/support/selection_debug.h"
#include "tests/app/app_controller_test_support.h"
#include "tests/app/ink.h"
#include "tests/app/log_view_test_support.h"
#include "tests/app/scoped_environment.h"

#include <QAccessible>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <malloc.h>

namespace {

using Scope = SearchResultSet::Scope;
using Kind = SearchResultsRow::Kind;

// A single character, so a text cut at its start moves its match spans by exactly one.
constexpr QChar kEllipsis(0x2026);

// Gives each test a shown pane over the shared store. Tests change the store and then read the
// pane, which follows the store's posts. The US locale is set because the expected texts group
// thousands with commas.
class SearchResultsViewTest : public LogFileTest {
  protected:
    void SetUp() override {
        LogFileTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        store().removeAllForTest();
        // The emptied store is announced before the pane is made, so the pane starts from an empty
        // list.
        store().postChange();
        view = std::make_unique<SearchResultsView>();
        view->resize(700, 400);
        view->show();
    }
    void TearDown() override {
        // The pane goes first, so it does not follow the store while that is being emptied.
        view.reset();
        store().removeAllForTest();
        QLocale::setDefault(QLocale::c());
        LogFileTest::TearDown();
    }

    static SearchResultsStore& store() { return SearchResultsStore::shared(); }

    // A log of `count` lines in which every `every`-th line says ERROR, and a ref that searched it
    // for "error".
    std::pair<std::shared_ptr<LogDocument>, std::shared_ptr<SearchEngineRef>> searched(
        const QString& name, int count, int every) {
        std::shared_ptr<LogDocument> doc =
            openLog(lines(count,
                          [every](int i) {
                              return QByteArray(i % every == 0 ? "ERROR at " : "INFO at ") +
                                     QByteArray::number(i);
                          }),
                    name);
        auto ref = SearchEngineRef::makeOwning();
        ox_search_run(ref->engine(), doc->source(), "error", 0, 1);
        return {doc, ref};
    }

    static SearchFileResult fileOf(
        const std::pair<std::shared_ptr<LogDocument>, std::shared_ptr<SearchEngineRef>>& log) {
        // The count is taken from the engine, so the number of match rows agrees with what the
        // engine can supply.
        return SearchFileResult::of(
            log.first, static_cast<std::int64_t>(ox_search_match_count(log.second->engine())),
            log.second);
    }

    // Its match rows are counted but have no text, which lets a test ask for any number of rows
    // without writing a log.
    static SearchFileResult nameOnly(const QString& name, std::int64_t matches) {
        SearchFileResult file;
        file.displayName = name;
        file.totalMatches = matches;
        return file;
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> list;
        for (int i = 0; i < view->rowCount(); ++i) list.push_back(view->row(i)->kind);
        return list;
    }

    // Held by pointer so that SetUp can make it after the store is emptied and TearDown can
    // destroy it before.
    std::unique_ptr<SearchResultsView> view;
};

TEST_F(SearchResultsViewTest, NotesShowTheHintOrTheRefusal) {
    ASSERT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->displayedText(0),
              QStringLiteral("No searches yet. Ctrl+F searches this file, Ctrl+Alt+F every open "
                             "file."));
    EXPECT_EQ(view->summaryLabel()->text(), QStringLiteral("Search results"));
    EXPECT_TRUE(view->stopButton()->isHidden());
    EXPECT_FALSE(view->hasDiscardButton(0));
    EXPECT_EQ(view->rowHeight(0), SearchResultsDelegate::kNoteHeight);

    // With no sets the refusal takes the place of the hint, so there is still one row. Once a set
    // is recorded, the refusal stays above it as the first row and shifts the others down by one.
    view->setRefusal(QStringLiteral("Invalid pattern: missing )"));
    ASSERT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->displayedText(0), QStringLiteral("Invalid pattern: missing )"));

    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"), {nameOnly("a", 0)},
                   false, false);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::note, Kind::setHeader, Kind::fileHeader}));
    EXPECT_EQ(view->displayedText(0), QStringLiteral("Invalid pattern: missing )"));

    // An empty optional removes the note row altogether, because the store now has a set and needs
    // no hint.
    view->setRefusal(std::nullopt);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::setHeader, Kind::fileHeader}));
}

TEST_F(SearchResultsViewTest, RowsTextsAndHeightsFollowTheStore) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);  // lines 0, 10, 20
    auto b = searched(QStringLiteral("b.log"), 30, 31);  // line 0
    const QUuid token = QUuid::createUuid();
    store().record(Scope::allFiles(token), QStringLiteral("error"), {fileOf(a), fileOf(b)}, true,
                   false);
    // Recorded last and so shown first. It is stopped and has no match, so it takes two rows, 0
    // and 1, and the older set starts at row 2.
    store().record(Scope::file(*a.first), QStringLiteral("zzz"),
                   {SearchFileResult::of(a.first, 0, nullptr)}, false, true);

    // The newest set first: its header and its one file; then the older set, its two files and
    // their matches.
    const std::vector<Kind> expected = {Kind::setHeader,  Kind::fileHeader, Kind::setHeader,
                                        Kind::fileHeader, Kind::match,      Kind::match,
                                        Kind::match,      Kind::fileHeader, Kind::match};
    ASSERT_EQ(kinds(), expected);
    EXPECT_EQ(view->displayedText(0),
              QStringLiteral("\"zzz\" \u2014 0 matches in a.log \u2014 stopped"));
    EXPECT_EQ(view->displayedText(1), QStringLiteral("a.log \u2014 no matches"));
    // The title comes from the set, with 3 and 1 matches added up; the pane appends the state,
    // here still searching.
    EXPECT_EQ(view->displayedText(2),
              QStringLiteral("\"error\" \u2014 4 matches in 2 files \u2014 searching\u2026"));
    EXPECT_EQ(view->displayedText(3), QStringLiteral("a.log \u2014 3 matches"));
    EXPECT_EQ(view->displayedText(5), QStringLiteral("11: ERROR at 10"));
    EXPECT_EQ(view->displayedText(7), QStringLiteral("b.log \u2014 1 match"));
    EXPECT_EQ(view->displayedText(8), QStringLiteral("1: ERROR at 0"));
    EXPECT_EQ(view->displayedText(9), QString()) << "past the last row";

    EXPECT_EQ(view->rowHeight(0), SearchResultsDelegate::kSetHeaderHeight);
    EXPECT_EQ(view->rowHeight(1), SearchResultsDelegate::kFileHeaderHeight);
    EXPECT_EQ(view->rowHeight(4), 17);

    // Discard buttons: on set headers while two sets are held, on file headers of sets with two
    // files.
    EXPECT_TRUE(view->hasDiscardButton(0));
    EXPECT_FALSE(view->hasDiscardButton(1)) << "the set's only file";
    EXPECT_TRUE(view->hasDiscardButton(3));
    EXPECT_FALSE(view->hasDiscardButton(4)) << "a match";

    EXPECT_FALSE(view->stopButton()->isHidden());
    // The total runs over both sets, 0 and 4. One running set is enough to show the stop button.
    EXPECT_EQ(view->summaryLabel()->text(), QStringLiteral("2 searches \u00b7 4 matches"));

    // A larger font makes match rows taller, and leaves the headers alone.
    view->setResultFontSize(12.5);
    EXPECT_EQ(view->rowHeight(4), 19);
    EXPECT_EQ(view->rowHeight(2), SearchResultsDelegate::kSetHeaderHeight);
}

TEST_F(SearchResultsViewTest, RowsLieOneBelowTheOtherAtTheirHeights) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    // Gives 507 rows: the note, the set's header, a.log with 3 matches and n.log with 500. All
    // four kinds of row are present, and there are too many to fit the viewport.
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {fileOf(a), nameOnly("n.log", 500)}, false, false);
    view->setRefusal(QStringLiteral("Invalid pattern"));
    SearchResultsTable* table = view->table();
    std::int64_t top = 0;
    // Adds up the heights independently of the table, so a row whose position disagrees with its
    // own height shows up as a gap or an overlap.
    for (int row = 0; row < view->rowCount(); ++row) {
        EXPECT_EQ(table->rowTop(row), top) << row;
        top += view->rowHeight(row);
    }
    EXPECT_EQ(table->contentHeight(), top);

    // Wherever the table is scrolled, each point of a row is found to be that row.
    for (int row : {0, 1, 2, 3, 6, 7, 300, view->rowCount() - 1}) {
        SCOPED_TRACE(row);
        table->scrollTo(table->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        EXPECT_TRUE(table->viewport()->rect().contains(rect));
        EXPECT_EQ(rect.height(), view->rowHeight(row));
        // Testing the first and the last pixel of the row catches a boundary that is off by one.
        EXPECT_EQ(table->rowAt(rect.top()), row);
        EXPECT_EQ(table->rowAt(rect.bottom()), row);
        EXPECT_EQ(table->indexAt(rect.center()).row(), row);
    }
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(bar->maximum());
    const int height = table->viewport()->height();
    EXPECT_EQ(table->rowAt(height - 1), view->rowCount() - 1) << "the last row ends at the bottom";
    // The first pixel below the viewport belongs to no row, so the content does not run on past
    // the last one.
    EXPECT_EQ(table->rowAt(height), -1);
}

// The close button stays clear of the rows' scroll bar, and the summary takes the room left.
TEST_F(SearchResultsViewTest, HeaderBarMakesRoomForTheScrollBar) {
    const struct {
        const char* name;
        std::int64_t matches;
    } cases[] = {{"a few rows", 2}, {"rows to scroll", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"),
                       {nameOnly("a.log", c.matches)}, false, false);
        // The scroll bar, the viewport and the header bar are laid out by posted events.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // The viewport loses the scroll bar's width, so the difference is 0 when everything fits.
        const int scrollBar = view->width() - view->table()->viewport()->width();
        EXPECT_EQ(scrollBar > 0, c.matches > 100);
        const QRect close = view->closeButton()->geometry();
        // QRect::right() is the last pixel inside the button, so width - 1 - right is the free
        // space beside it: 16 pixels, plus the scroll bar when there is one.
        EXPECT_EQ(view->width() - 1 - close.right(), scrollBar + 16);
        EXPECT_GT(view->summaryLabel()->width(), view->width() / 2);
        // The next case needs the pane to itself, since rows left from this one would add to its
        // height.
        store().removeAllForTest();
        store().postChange();
    }
}

TEST_F(SearchResultsViewTest, SummaryAndFileCountsUseTheLocalesGrouping) {
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"),
                   {nameOnly("one.log", 1)}, false, false);
    EXPECT_EQ(view->summaryLabel()->text(), QStringLiteral("1 search \u00b7 1 match"));
    EXPECT_TRUE(view->stopButton()->isHidden());
    EXPECT_FALSE(view->hasDiscardButton(0)) << "the only set";

    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("y"),
                   {nameOnly("big.log", 1233)}, false, false);
    EXPECT_EQ(view->summaryLabel()->text(), QStringLiteral("2 searches \u00b7 1,234 matches"));
    EXPECT_EQ(view->displayedText(1), QStringLiteral("big.log \u2014 1,233 matches"));
    // The newer set takes two headers and 1,233 matches; the older one takes two headers and one
    // match.
    EXPECT_EQ(view->rowCount(), 2 + 1233 + 3);
    // A match whose file has no document and no engine shows nothing.
    EXPECT_EQ(view->displayedText(2), QString());
}

// Rows are numbers, read from the engine when shown: millions of matches cost the pane no memory
// of their own.
TEST_F(SearchResultsViewTest, MatchRowsCostNoMemoryOfTheirOwn) {
    // glibc reports blocks inside its arenas and blocks mapped directly from the system
    // separately. A large array would be mapped, so both figures have to be added.
    auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return std::int64_t(info.uordblks + info.hblkhd);
    };
    // Both records use this scope, so the second one grows the existing set instead of adding
    // another.
    const Scope scope = Scope::allFiles(QUuid::createUuid());
    store().record(scope, QStringLiteral("x"), {nameOnly("few.log", 10)}, false, false);
    (void)view->grab();  // fonts, styles and caches of the first paint
    const std::int64_t before = heapInUse();

    constexpr std::int64_t kMatches = 4000000;
    store().record(scope, QStringLiteral("x"), {nameOnly("many.log", kMatches)}, false, false);
    ASSERT_EQ(view->rowCount(), kMatches + 2);
    QScrollBar* bar = view->table()->verticalScrollBar();
    // Painting in the middle and again at the end makes the pane produce rows from far inside the
    // list, where a cache per row would show up.
    bar->setValue(bar->maximum() / 2);
    (void)view->grab();
    bar->setValue(bar->maximum());
    (void)view->grab();
    // The limit is 4,000,000 bytes. A list holding a mere 4-byte number per row would need 16
    // million.
    EXPECT_LT(heapInUse() - before, kMatches) << "bytes: less than one per match";
}

// The fold state is kept in the set, not in a pane, so a click in one pane shows in the other. The
// 8 rows are the set's header, a.log with 3 matches and b.log with 2.
TEST_F(SearchResultsViewTest, FoldingIsSharedByEveryPane) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    auto b = searched(QStringLiteral("b.log"), 30, 15);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {fileOf(a), fileOf(b)}, false, false);
    SearchResultsView other;
    ASSERT_EQ(view->rowCount(), 1 + 4 + 3);

    // Folding a.log hides its 3 matches and leaves 5 rows.
    view->handleClick(1);  // a.log's header
    EXPECT_EQ(view->isCollapsed(1), true);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::setHeader, Kind::fileHeader, Kind::fileHeader,
                                          Kind::match, Kind::match}));
    EXPECT_EQ(other.rowCount(), 5);

    other.handleClick(0);  // the set's header
    EXPECT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->isCollapsed(0), true);

    // Unfolding the set brings back a.log still folded, so its header at row 1 needs a click of
    // its own before all 8 rows are back.
    view->handleClick(0);
    view->handleClick(1);
    EXPECT_EQ(other.rowCount(), 8);
    EXPECT_EQ(other.isCollapsed(1), false);
    EXPECT_EQ(other.isCollapsed(2), std::nullopt) << "a match";
}

TEST_F(SearchResultsViewTest, ClicksOnTheRowsFoldSelectAndDiscard) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    auto b = searched(QStringLiteral("b.log"), 30, 15);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {fileOf(a), fileOf(b)}, false, false);
    auto* table = view->table();
    // Worked out afresh at each call, since folding moves the rows.
    auto centre = [&](int row) { return table->visualRect(view->model()->index(row, 0)).center(); };

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(2));
    EXPECT_EQ(view->selectedRow(), 2);
    // Row 2 is gone as a match, yet the pane remembers which match was selected. Unfolding the
    // file therefore selects it again without another click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(view->isCollapsed(1), true);
    EXPECT_EQ(view->selectedRow(), -1) << "the selected match is folded away";
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(view->selectedRow(), 2) << "and selected again when it comes back";
    // Folded once more so that b.log's header moves up to row 2.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(1));

    // b.log's discard button, at the right end of its header row.
    const QRect header = table->visualRect(view->model()->index(2, 0));
    ASSERT_TRUE(view->hasDiscardButton(2));
    // From the row's right edge, go in by the trailing margin and half the button's size to reach
    // the centre of the button.
    const QPoint discard(header.right() - SearchResultsDelegate::kDiscardTrailing -
                             SearchResultsDelegate::kDiscardSize / 2,
                         header.center().y());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, discard);
    ASSERT_EQ(store().sets().size(), 1u);
    // The click must reach the button and not the header beneath it, which would fold b.log
    // instead of removing it.
    ASSERT_EQ(store().sets()[0]->files.size(), 1u);
    EXPECT_EQ(store().sets()[0]->files[0].displayName, QStringLiteral("a.log"));
}

TEST_F(SearchResultsViewTest, KeyboardStepsFromMatchToMatch) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    auto b = searched(QStringLiteral("b.log"), 30, 15);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {fileOf(a), fileOf(b)}, false, false);
    // Rows 2 to 4 are a.log's matches, 5 is b.log's header and 6 its first match. The arrow keys
    // have to step over row 5 both ways.
    view->handleClick(4);  // a.log's last match
    view->table()->setFocus();
    QTest::keyClick(view->table(), Qt::Key_Down);
    EXPECT_EQ(view->selectedRow(), 6) << "past b.log's header";
    QTest::keyClick(view->table(), Qt::Key_Up);
    EXPECT_EQ(view->selectedRow(), 4);
}

TEST_F(SearchResultsViewTest, AssistiveTechnologyReadsTheRows) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    auto b = searched(QStringLiteral("b.log"), 30, 15);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {fileOf(a), fileOf(b)}, false, false);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->table());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), view->rowCount());
    // Each row must be offered as a list item with the text it displays. Headers are reported as
    // not selectable, since selection is for matches.
    for (int row = 0; row < view->rowCount(); ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* item = list->child(row);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), view->displayedText(row));
        EXPECT_EQ(list->indexOfChild(item), row);
        EXPECT_EQ(item->state().selectable, view->row(row)->kind == Kind::match);
    }
    // A header's name does not tell whether it is folded, so the state is given in the
    // description, and it must follow a click.
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), QStringLiteral("Expanded"));
    view->handleClick(1);
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), QStringLiteral("Collapsed"));
    view->handleClick(1);

    view->handleClick(3);
    EXPECT_TRUE(list->child(3)->state().selected);
    const QPoint centre = list->child(3)->rect().center();
    // Goes from a row's rectangle back to the row. Interface pointers are compared, so the list
    // must hand out the same object for a row each time.
    EXPECT_EQ(list->childAt(centre.x(), centre.y()), list->child(3));
}

TEST_F(SearchResultsViewTest, SelectedMatchStaysSelectedWhileSetsMoveAndGrow) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    const QUuid token = QUuid::createUuid();
    const auto set =
        store().record(Scope::allFiles(token), QStringLiteral("error"), {fileOf(a)}, false, false);
    view->handleClick(3);
    ASSERT_EQ(view->selectedRow(), 3);
    // The anchor names the set by id, then the file and the match by index: a.log's second match.
    // It contains no row number, which is why it stays valid when rows move.
    const SearchResultsView::SelectionAnchor anchor{set->id, 0, 1};
    EXPECT_EQ(view->selectionAnchor(), anchor);

    // A newer set goes on top: the same match is selected at its new row.
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"),
                   {nameOnly("n.log", 0)}, false, false);
    // The newer set takes two rows, its header and a file without matches, so the match moves from
    // row 3 to row 5.
    EXPECT_EQ(view->selectedRow(), 5);
    EXPECT_EQ(view->selectionAnchor(), anchor);
    store().bringToTop(Scope::allFiles(token));
    EXPECT_EQ(view->selectedRow(), 3);

    // Matches added to the last file of the last set keep every row where it was: rows are only
    // added at the end, and nothing is renumbered.
    QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
    const int rows = view->rowCount();
    // The set for "x" is last after the move to the top, so going from 0 to 2 matches adds rows 7
    // and 8 below everything else.
    store().record(store().sets().back()->scope, QStringLiteral("x"), {nameOnly("n.log", 2)}, false,
                   false);
    EXPECT_EQ(view->rowCount(), rows + 2);
    EXPECT_EQ(view->selectedRow(), 3);
    EXPECT_EQ(resets.count(), 0);

    // Growth above the selected match moves it down: the rows are renumbered and the anchor finds
    // it again.
    view->handleClick(8);
    // The count of a.log goes from 3 to 4, which pushes the selected match from row 8 to row 9.
    store().record(Scope::allFiles(token), QStringLiteral("error"),
                   {SearchFileResult::of(a.first, 4, a.second)}, false, false);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(view->selectedRow(), 9);
}

TEST_F(SearchResultsViewTest, DoubleClickOpensTheMatchInItsDocument) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"), {fileOf(a)},
                   false, false);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SearchEngineRef>>> opened;
    view->onSelectInFile = [&](const std::shared_ptr<LogDocument>& doc, std::uint64_t line,
                               const std::shared_ptr<SearchEngineRef>& ref) {
        EXPECT_EQ(doc, a.first);
        opened.emplace_back(line, ref);
    };
    // Row 3 is the second match. The callback gets its line counted from 0, so 10, together with
    // the ref that found it.
    view->rowDoubleClicked(3);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, 10u);
    EXPECT_EQ(opened[0].second, a.second);

    // A double click beside the rows opens the selected match; on a header it opens nothing.
    view->handleClick(4);
    view->rowDoubleClicked(-1);
    view->rowDoubleClicked(1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].first, 20u);

    // Once the document has closed, its rows stay but opening one beeps.
    RecordedBeeps beeps;
    const std::weak_ptr<LogDocument> gone = a.first;
    a.first.reset();
    // Waits for the last owner to let go: a reference may still be held for a moment after the
    // test has dropped its own.
    ASSERT_TRUE(processEventsUntil([&] { return gone.expired(); }));
    // The header's name and count are stored with the set, but a match's text is read from the
    // document, so it is empty now.
    EXPECT_EQ(view->displayedText(1), QStringLiteral("a.log \u2014 3 matches"));
    EXPECT_EQ(view->displayedText(2), QString());
    view->rowDoubleClicked(2);
    EXPECT_EQ(beeps.count, 1);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(SearchResultsViewTest, DiscardingSetsAndFiles) {
    auto a = searched(QStringLiteral("a.log"), 30, 10);
    // Runs the document's own search, whose engine is then borrowed for the set below. This is
    // what makes searchActive true, so that discarding the set has something to end.
    a.first->runSearchAsync(QStringLiteral("error"), false);
    ASSERT_TRUE(processEventsUntil([&] { return !a.first->searchInProgress; }));
    ASSERT_TRUE(a.first->searchActive);
    store().record(
        Scope::file(*a.first), QStringLiteral("error"),
        {SearchFileResult::of(a.first, 3, SearchEngineRef::borrowing(a.first->search()))}, false,
        false);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"),
                   {nameOnly("p.log", 1), nameOnly("q.log", 2)}, false, false);
    int closes = 0;
    view->onClose = [&] { ++closes; };

    // A match discards nothing; a file header discards its file.
    view->discardClicked(2);
    EXPECT_EQ(store().sets()[0]->files.size(), 2u);
    view->discardClicked(1);
    ASSERT_EQ(store().sets()[0]->files.size(), 1u);
    EXPECT_EQ(store().sets()[0]->files[0].displayName, QStringLiteral("q.log"));
    // The document's own search set, now at row 4 (under q.log's header and its two matches).
    view->discardClicked(4);
    ASSERT_EQ(store().sets().size(), 1u);
    EXPECT_FALSE(a.first->searchActive) << "discarding a file's set ends its own search";
    EXPECT_EQ(closes, 0);

    // The last set: the pane asks to be closed instead of reloading.
    view->discardClicked(0);
    // The set is removed before or during the close request, so the store is already empty when
    // the call returns, and onClose has run just once.
    EXPECT_TRUE(store().sets().empty());
    EXPECT_EQ(closes, 1);
}

TEST_F(SearchResultsViewTest, TracesClicksCapturesAndRestores) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    env.set("OX_DEBUG_SELECT", QByteArray("1"));
    // Comes after both variables are set, since the trace is switched on by one and its file is
    // looked for in the folder named by the other.
    SelectionDebug::resetForTest();

    auto a = searched(QStringLiteral("a.log"), 30, 10);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"), {fileOf(a)},
                   false, false);
    auto* table = view->table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(view->model()->index(2, 0)).center());
    // Puts two rows on top, so the selected match moves from row 2 to row 4 and the pane has to
    // restore its selection.
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("x"),
                   {nameOnly("n.log", 0)}, false, false);
    SelectionDebug::resetForTest();

    QFile file(runtime.filePath(QLatin1String(SelectionDebug::kFileName)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(trace.contains(QStringLiteral("pane capture selectedRow=2 entry=match(0, 0, 0)")))
        << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("pane rowClicked clickedRow=2 selectedRow=2 ")));
    // The renumbering clears the table's selection, hence the -1; the anchor then leads to row 4.
    EXPECT_TRUE(
        trace.contains(QStringLiteral("pane RESTORE to row 4 (was selectedRow=-1) anchor=")));
    // Selecting the row while restoring also triggers a capture. It is skipped, so the restore
    // does not overwrite the anchor it is working from.
    EXPECT_TRUE(trace.contains(QStringLiteral("pane capture SKIPPED (restoring) selectedRow=4")));
}

TEST_F(SearchResultsViewTest, HeaderButtonsCallTheWindow) {
    int stops = 0;
    int closes = 0;
    // Clicked before any callback is set: calling an empty std::function would throw, so the pane
    // has to check first. click() works on the stop button even while it is hidden.
    view->stopButton()->click();
    view->closeButton()->click();
    view->onStop = [&] { ++stops; };
    view->onClose = [&] { ++closes; };
    view->stopButton()->click();
    view->closeButton()->click();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(view->closeButton()->toolTip(), QStringLiteral("Close the results list"));
    EXPECT_EQ(view->stopButton()->toolTip(), QStringLiteral("Stop this search"));
}

TEST_F(SearchResultsViewTest, MatchSpansAreFoundInTheDecodedText) {
    // A UTF-16 file whose match follows a character that takes two bytes in UTF-8 and one unit in
    // UTF-16: the highlight must be placed by units of the decoded text.
    const QString text = QStringLiteral("\u00e9 ERROR \u00fc");
    // The byte order mark for little-endian UTF-16, which is why the low byte of each unit is
    // appended first below.
    QByteArray bytes("\xff\xfe");
    for (const QString& line : {QStringLiteral("info"), text}) {
        for (QChar c : line + QLatin1Char('\n')) {
            bytes.append(char(c.unicode() & 0xff));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    std::shared_ptr<LogDocument> doc = openLog(bytes, QStringLiteral("wide.log"));
    auto ref = SearchEngineRef::makeOwning();
    ASSERT_EQ(ox_search_run(ref->engine(), doc->source(), "error", 0, 1), 1);
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                   {SearchFileResult::of(doc, 1, ref)}, false, false);

    EXPECT_EQ(view->displayedText(2), QStringLiteral("2: ") + text);
    const HighlightedMatch shown = view->model()->highlighted(2);
    EXPECT_EQ(shown.shown, text);
    // The accented letter and the space are two units, so the match starts at 2; counted in UTF-8
    // bytes it would start at 3. The line number in front of the displayed text is not part of
    // these positions.
    EXPECT_EQ(shown.spans, (std::vector<std::pair<int, int>>{{2, 5}}));
}

// A line number is drawn whole, however many digits it has and whatever the font size: the
// column widens for the widest number the pane shows instead of cutting off its first digits.
TEST_F(SearchResultsViewTest, LineNumbersAreDrawnWholeAtEveryFontSize) {
    const struct {
        const char* pattern;
        std::int64_t line;  // as shown, from 1
    } numbers[] = {{"A", 9999999}, {"B", 16811300}, {"C", 99999999}};
    // Empty lines, but for the three that hold the letters searched for.
    QByteArray bytes;
    // The log has 99,999,999 newlines and three letters, 100,000,002 bytes in all, so the buffer
    // is allocated once and does not grow.
    bytes.reserve(100000010);
    std::int64_t written = 0;
    for (const auto& n : numbers) {
        // Adds the empty lines between the last letter and the next. For B that is 16811300 - 1 -
        // 9999999 = 6811300 newlines, which puts the letter on exactly its line.
        bytes.append(qsizetype(n.line - 1 - written), '\n');
        bytes.append(n.pattern).append('\n');
        written = n.line;
    }
    const std::shared_ptr<LogDocument> doc = openLog(bytes, QStringLiteral("long.log"));
    // Releases the test's own copy of the 100 MB before the searches and grabs.
    bytes = QByteArray();
    ASSERT_TRUE(doc);
    auto* delegate = static_cast<SearchResultsDelegate*>(view->table()->itemDelegate());

    for (const auto& n : numbers) {
        const QString number = QString::number(n.line);
        auto ref = SearchEngineRef::makeOwning();
        ASSERT_EQ(ox_search_run(ref->engine(), doc->source(), n.pattern, 1, 0), 1);
        // Emptied on each round, so row 2 is the match of the letter being tested.
        store().removeAllForTest();
        store().record(Scope::allFiles(QUuid::createUuid()), QString::fromLatin1(n.pattern),
                       {SearchFileResult::of(doc, 1, ref)}, false, false);
        ASSERT_EQ(view->displayedText(2), number + QStringLiteral(": ") + n.pattern);
        for (const double points : {9.0, 12.0, 28.0}) {
            SCOPED_TRACE(qPrintable(number + QStringLiteral(" at ") + QString::number(points)));
            view->setResultFontSize(points);
            const QFont font = delegate->matchFont();
            const QRect row = view->table()->visualRect(view->model()->index(2));
            const QRect box = delegate->lineNumberRect(row, n.line);
            EXPECT_GE(box.left(), row.left());
            EXPECT_GE(box.width(), QFontMetrics(font).horizontalAdvance(number));
            EXPECT_EQ(delegate->lineNumberRect(row, 1), box) << "one column for every row";

            // Its ink spans the whole number's, from a column inside the pane.
            const QImage image = view->table()->viewport()->grab().toImage();
            // Taken near the row's right end, beyond the short text, so it is the plain colour
            // against which ink is told apart.
            const QColor background = image.pixelColor(row.right() - 2, row.center().y());
            const std::optional<InkColumns> ink = inkColumns(
                image, QRect(row.left(), row.top(), box.right() - row.left() + 1, row.height()),
                background);
            ASSERT_TRUE(ink);
            // Ink starting right at the row's edge would mean that digits may have been cut off
            // there.
            EXPECT_GT(ink->left, row.left()) << "the first digit runs into the pane's edge";
            // Compared with the number drawn on its own in the same font, with 3 pixels to spare.
            // A missing digit would make the ink narrower than that allows.
            EXPECT_NEAR(ink->width(), inkOfText(number, font).width(), 3);
        }
    }
}

// Discarding a document's own search from any pane ends that search in the window showing it.
class SearchResultsViewWindowTest : public AppControllerTest {
  protected:
    void SetUp() override {
        AppControllerTest::SetUp();
        SearchResultsStore::shared().removeAllForTest();
    }
    void TearDown() override {
        SearchResultsStore::shared().removeAllForTest();
        AppControllerTest::TearDown();
    }
};

TEST_F(SearchResultsViewWindowTest, DiscardingAFilesSetEndsItsSearchInItsWindow) {
    // Uses a real window, because the status line and the document's own search both have to
    // follow a discard made elsewhere.
    DocumentWindowController* window = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<LogDocument> doc = window->logDocument();
    ASSERT_TRUE(processEventsUntil([&] { return ox_index_complete(doc->source()) == 1; }));
    window->logView()->refreshLineCount();
    doc->runSearchAsync(QStringLiteral("error"), false);
    ASSERT_TRUE(processEventsUntil([&] { return !doc->searchInProgress; }));
    // Puts the document's finished search into the shared store, where any pane can show it. The
    // status line is then refreshed and checked, so its later change means something.
    window->recordOwnSearch(false);
    window->updateStatus();
    ASSERT_EQ(SearchResultsStore::shared().sets().size(), 1u);
    ASSERT_TRUE(window->statusLabel()->text().contains(QStringLiteral("match")))
        << qPrintable(window->statusLabel()->text());

    // A pane of its own, not the window's, so the window can learn of the discard only through
    // shared state.
    SearchResultsView pane;
    int closes = 0;
    pane.onClose = [&] { ++closes; };
    pane.discardClicked(0);
    EXPECT_TRUE(SearchResultsStore::shared().sets().empty());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(doc->searchActive);
    // updateStatus is not called again here: the discard itself must have refreshed the window's
    // status line.
    EXPECT_FALSE(window->statusLabel()->text().contains(QStringLiteral("match")))
        << qPrintable(window->statusLabel()->text());
}

TEST(HighlightedMatch, ShowsAWindowAroundTheFirstMatch) {
    const QString line(1000, QLatin1Char('a'));
    const HighlightedMatch far = HighlightedMatch::from(line, {{100, 5}, {900, 3}});
    // The window starts 60 characters before the first match, at 40, and holds 500. Text is left
    // out on both sides, so both ends get an ellipsis.
    EXPECT_EQ(far.shown, kEllipsis + line.mid(40, 500) + kEllipsis);
    // The first match moves to 100 - 40 = 60, plus one for the leading ellipsis. The match at 900
    // lies beyond the window's end at 540, so its span is dropped.
    EXPECT_EQ(far.spans, (std::vector<std::pair<int, int>>{{61, 5}})) << "the far match is cut";

    const HighlightedMatch near = HighlightedMatch::from(QStringLiteral("x ERROR y"), {{2, 5}});
    EXPECT_EQ(near.shown, QStringLiteral("x ERROR y"));
    EXPECT_EQ(near.spans, (std::vector<std::pair<int, int>>{{2, 5}}));

    const HighlightedMatch none = HighlightedMatch::from(line, {});
    // Without a match the window starts at the beginning of the line, so the one ellipsis is at
    // the end.
    EXPECT_EQ(none.shown, line.left(500) + kEllipsis);
    EXPECT_TRUE(none.spans.empty());
}

}  // namespace
