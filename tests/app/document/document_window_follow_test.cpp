// DocumentWindowController: follow mode, the Streaming toggle, appended lines and the refresh
// timer's handling of a rotated file.

#include "app/results/search_results_store.h"
#include "app/results/search_results_view.h"
#include "app/support/label_color.h"
#include "app/support/search_field.h"
#include "engine/test_files.h"
#include "tests/app/document_window_test_support.h"

#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {

using DocumentWindowFollow = DocumentWindowTest;

QByteArray numbered(int count) {
    return LogFileTest::lines(count, [](int i) { return "INFO line " + QByteArray::number(i); });
}

void append(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write(bytes);
}

}  // namespace

TEST_F(DocumentWindowFollow, FollowButtonTurnsFollowOnAndTheUsersMovesTurnItOff) {
    Preferences::setFollowOnOpen(false);
    DocumentWindowController& window = openWindow(numbered(500));
    QToolButton* follow = window.followButton();
    ASSERT_TRUE(follow);
    EXPECT_FALSE(follow->isChecked());

    follow->click();
    EXPECT_TRUE(window.logDocument()->following);
    EXPECT_GE(window.logView()->visibleRowRange().second, 500) << "the index is complete: at once";
    EXPECT_EQ(follow->toolTip(),
              QStringLiteral("Following \u2014 auto-scrolling to newest lines."));
    EXPECT_TRUE(window.statusLabel()->text().endsWith(QStringLiteral("   \u00b7   Following")));

    window.goToLineNumber(10);  // an explicit move
    EXPECT_FALSE(window.logDocument()->following);
    EXPECT_FALSE(follow->isChecked());
    EXPECT_EQ(follow->toolTip(),
              QStringLiteral("Follow \u2014 auto-scroll to the newest line as it arrives."));

    // Now and Go to End show the end but leave follow off.
    window.jumpToNow();
    window.goToEndAction();
    EXPECT_FALSE(window.logDocument()->following);
    EXPECT_EQ(window.logView()->selectionAnchor()->line, 499);

    window.toggleFollow(true);
    window.goToStartAction();
    EXPECT_FALSE(window.logDocument()->following);
    EXPECT_EQ(window.logView()->selectionAnchor()->line, 0);
}

TEST_F(DocumentWindowFollow, ScrollingUpStopsFollowOnlyWhenTheSettingSaysSoAndByMoreThanALine) {
    DocumentWindowController& window = openWindow(numbered(500));
    LogTextView& view = *window.logView();
    const double row = view.rowHeight();
    const auto followAndScrollUpBy = [&](double distance) {
        window.toggleFollow(true);
        view.scrollToBottom();
        view.scrollToPoint(QPointF(0, view.visibleRect().top() - distance));
        window.userDidLiveScroll();
        if (view.onUserScrolledAwayFromBottom) view.onUserScrolledAwayFromBottom();
        return window.logDocument()->following;
    };

    Preferences::setScrollPausesFollow(false);
    EXPECT_TRUE(followAndScrollUpBy(10 * row));
    window.reveal(3);  // a jump from the results pane still stops it
    EXPECT_FALSE(window.logDocument()->following);

    Preferences::setScrollPausesFollow(true);
    window.toggleFollow(true);
    view.scrollToBottom();
    view.scrollToPoint(QPointF(0, view.visibleRect().top() - row / 2));
    window.userDidLiveScroll();
    EXPECT_TRUE(window.logDocument()->following) << "less than a line";
    view.scrollToPoint(QPointF(0, view.visibleRect().top() - 2 * row));
    window.userDidLiveScroll();
    EXPECT_FALSE(window.logDocument()->following);
}

TEST_F(DocumentWindowFollow, AFollowedFileScrollsToItsEndAsLinesArrive) {
    Preferences::setFollowOnOpen(true);
    DocumentWindowController& window = openWindow(numbered(500));
    window.refresh();  // the index is complete: the held count is released
    EXPECT_FALSE(window.heldPaintForFollow());
    append(window.logDocument()->path(), numbered(20));
    ASSERT_TRUE(processEventsUntil([&] { return window.logView()->knownLineCount() == 520; }));
    EXPECT_GE(window.logView()->visibleRowRange().second, 520);
}

TEST_F(DocumentWindowFollow, StreamingToggleStartsAndStopsReading) {
    DocumentWindowController& window = openWindow(numbered(5));
    QToolButton* live = window.liveToolbarButton();
    ASSERT_TRUE(live);
    ox_source* source = window.logDocument()->source();
    EXPECT_EQ(ox_source_is_watching(source), 1);
    EXPECT_TRUE(live->isChecked());

    live->click();
    EXPECT_EQ(ox_source_is_watching(source), 0);
    EXPECT_FALSE(live->isChecked());
    EXPECT_EQ(live->toolTip(), QStringLiteral("Resume reading new lines"));
    EXPECT_EQ(live->accessibleName(), QStringLiteral("Paused"));
    EXPECT_EQ(textColorOf(live), secondaryLabelColor(live));

    live->click();
    EXPECT_EQ(ox_source_is_watching(source), 1);
    EXPECT_EQ(live->toolTip(), QStringLiteral("Pause reading new lines"));
    EXPECT_EQ(live->accessibleName(), QStringLiteral("Streaming"));
    EXPECT_EQ(textColorOf(live), systemRedColor());
}

// Lines written while Streaming was paused appear as soon as it is turned on again, with no
// further write to the file.
TEST_F(DocumentWindowFollow, ResumingStreamingShowsTheLinesWrittenWhilePaused) {
    Preferences::setFollowOnOpen(true);
    DocumentWindowController& window = openWindow(numbered(5));
    window.refresh();
    QToolButton* live = window.liveToolbarButton();
    ASSERT_TRUE(live);
    live->click();
    ASSERT_EQ(ox_source_is_watching(window.logDocument()->source()), 0);
    append(window.logDocument()->path(), numbered(3));
    live->click();
    ASSERT_TRUE(processEventsUntil([&] { return window.logView()->knownLineCount() == 8; }));
    EXPECT_GE(window.logView()->visibleRowRange().second, 8) << "a followed window shows them";
}

// New lines while an extension runs start no second one beside it; however often they come, one
// more extension follows it, for lines it may not have read.
TEST_F(DocumentWindowFollow, NewLinesWhileAnExtensionRunsAreTakenInByOneMoreAfterIt) {
    DocumentWindowController& window = openWindow(numbered(50));
    LogDocument& doc = *window.logDocument();
    window.runSearch(QStringLiteral("line"), false);
    ASSERT_TRUE(settleSearch(window));
    int extensions = 0;
    const auto handler = doc.onSearchExtended;
    doc.onSearchExtended = [&](std::int64_t count) {
        ++extensions;
        handler(count);
    };

    window.handleNewLines();
    EXPECT_TRUE(doc.searchInProgress);
    window.handleNewLines();
    window.handleNewLines();
    ASSERT_TRUE(settleSearch(window));
    EXPECT_EQ(extensions, 2);
    EXPECT_TRUE(window.resultsVisible());
}

// While a filtered file grows, the find bar and the results pane count and list the matches the
// view shows, also while an extension is taking in the new lines.
TEST_F(DocumentWindowFollow, AFilteredSearchKeepsToTheViewWhileTheFileGrows) {
    // Every other ERROR line is one the filter hides.
    const auto errors = [](int count) {
        return lines(count, [](int i) {
            return QByteArray(i % 2 == 0 ? "ERROR shown " : "ERROR hidden ") +
                   QByteArray::number(i);
        });
    };
    SearchResultsStore::shared().removeAllForTest();
    DocumentWindowController& window = openWindow(errors(20));
    LogDocument& doc = *window.logDocument();
    window.refreshTimer()->stop();  // the test drives the updates
    window.filterField()->setText(QStringLiteral("shown"));
    window.filterChanged();
    settleFilter(window);
    window.runSearch(QStringLiteral("error"), false);
    ASSERT_TRUE(settleSearch(window));
    ASSERT_TRUE(window.resultsVisible());

    // The find bar, the pane's header and its rows tell of the same matches, all of them shown.
    const auto agree = [&] {
        const std::uint64_t count = ox_search_match_count(doc.search());
        EXPECT_TRUE(window.findCountLabel()->text().startsWith(QString::number(count) +
                                                               QStringLiteral(" found")))
            << qPrintable(window.findCountLabel()->text());
        SearchResultsView& pane = *window.resultsView();
        EXPECT_EQ(pane.displayedText(0),
                  QStringLiteral("\"error\" \u2014 %1 matches in test.log").arg(count));
        EXPECT_EQ(pane.rowCount(), int(2 + count));
        for (int row = 2; row < pane.rowCount(); ++row) {
            EXPECT_TRUE(pane.displayedText(row).contains(QStringLiteral("shown")))
                << qPrintable(pane.displayedText(row));
        }
        return count;
    };
    EXPECT_EQ(agree(), 10u);

    append(doc.path(), errors(20));
    ASSERT_TRUE(ombrix::test::waitFor([&] { return ox_view_line_count(doc.view()) == 20; }));
    window.handleNewLines();  // as the hop would, before the extension's completion
    ASSERT_TRUE(doc.searchInProgress);
    agree();
    window.refresh();  // a tick of the timer: an extension is no search running
    agree();
    ASSERT_TRUE(settleSearch(window));
    EXPECT_EQ(agree(), 20u);
}

TEST_F(DocumentWindowFollow, ANewGenerationEmptiesTheBookmarksAndTheBorrowedHighlighting) {
    DocumentWindowController& window = openWindow(numbered(50));
    LogDocument& doc = *window.logDocument();
    window.logView()->setBookmarks({2, 7});
    EXPECT_EQ(Preferences::bookmarks(doc.path()), (std::set<std::uint64_t>{2, 7}));
    window.refreshTimer()->stop();  // the test drives the ticks

    const std::uint64_t generation = ox_source_generation(doc.source());
    {
        QFile file(doc.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("INFO new\n");
    }
    ASSERT_TRUE(
        processEventsUntil([&] { return ox_source_generation(doc.source()) != generation; }));
    window.refresh();
    EXPECT_TRUE(window.logView()->bookmarks().empty());
    EXPECT_TRUE(Preferences::bookmarks(doc.path()).empty());
    EXPECT_TRUE(window.logView()->guestEngine.expired());
    EXPECT_TRUE(processEventsUntil([&] {
        window.refresh();
        return window.logView()->knownLineCount() == 1;
    }));
}
