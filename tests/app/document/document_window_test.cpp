// DocumentWindowController: construction, the panes, the view toggles, font sizes and closing.

#include "app/document/empty_state_view.h"
#include "app/results/results_divider.h"
#include "app/results/search_results_view.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/search_field.h"
#include "tests/app/document_window_test_support.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

using DocumentWindow = DocumentWindowTest;

QByteArray numbered(int count) {
    return LogFileTest::lines(count, [](int i) { return "INFO line " + QByteArray::number(i); });
}

}  // namespace

TEST_F(DocumentWindow, BuildsTheWindowHiddenBarsAndFollowFromTheSetting) {
    // The setting is stored before openWindow because following is already decided when the window
    // comes back; setting it afterwards would not test what opening does.
    Preferences::setFollowOnOpen(true);
    DocumentWindowController& window = openWindow(numbered(3));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("test.log"));
    EXPECT_EQ(window.windowFilePath(), path(QStringLiteral("test.log")));
    EXPECT_EQ(window.centralWidget()->width(), DocumentWindowController::kContentWidth);
    EXPECT_FALSE(window.findBarVisible());
    EXPECT_FALSE(window.findBar()->isVisible());
    EXPECT_FALSE(window.filterBar()->isVisible());
    EXPECT_FALSE(window.resultsVisible());
    EXPECT_FALSE(window.resultsDivider()->isVisible());
    EXPECT_EQ(window.emptyStateView(), nullptr);
    EXPECT_TRUE(window.logView()->isVisible());
    EXPECT_TRUE(window.logDocument()->following);
    // Painting is still held just after opening in follow mode. A refresh() that finds the index
    // complete releases it, so this must be checked before the test calls one.
    EXPECT_TRUE(window.heldPaintForFollow());
    EXPECT_TRUE(window.refreshTimer()->isActive());
}

// The window system shows the title as it is given, less Qt's "[*]" mark of a modified window.
TEST_F(DocumentWindow, TheTitleShowsTheFileNameOnOneLineAsItIsWritten) {
    // A real line feed becomes the two characters backslash and n, and a real backslash is
    // doubled, so a name holding either one can be told from a name holding the other.
    const struct {
        const char* name;
        const char* title;
    } cases[] = {
        {"two\nlines.log", "two\\nlines.log"},
        {"back\\slash.log", "back\\\\slash.log"},
        {"modified[*].log", "modified[*].log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentWindowController& window = openWindow(numbered(1), QString::fromUtf8(c.name));
        // windowHandle() is null until the native window has been created, so this stops the test
        // before the next line would dereference it.
        ASSERT_NE(window.windowHandle(), nullptr);
        // The native window's title is compared, not windowTitle(), because Qt handles the "[*]"
        // mark on the way to the window system: only there can "modified[*].log" be seen to keep
        // it.
        EXPECT_EQ(window.windowHandle()->title(), QString::fromUtf8(c.title));
    }
}

TEST_F(DocumentWindow, UntitledShowsTheEmptyStateAndNeverFollows) {
    // Switched on so that the later check on following means something: with the setting off, it
    // would be false for any window.
    Preferences::setFollowOnOpen(true);
    std::shared_ptr<LogDocument> untitled = LogDocument::untitled();
    ASSERT_TRUE(untitled);
    DocumentWindowController& window = openWindow(untitled);
    ASSERT_NE(window.emptyStateView(), nullptr);
    EXPECT_TRUE(window.emptyStateView()->isVisible());
    EXPECT_FALSE(window.logView()->isVisible());
    EXPECT_FALSE(window.logDocument()->following);
    EXPECT_TRUE(window.windowFilePath().isEmpty());
    // Every document command is disabled in the untitled window.
    for (std::string_view command : {Command::goToLine, Command::exportFiltered,
                                     Command::revealInFinder, Command::toggleWordWrap}) {
        EXPECT_FALSE(window.validateCommand(command)) << command;
    }
}

TEST_F(DocumentWindow, PersistFontRoundsClampsStoresAndAnnounces) {
    int announced = 0;
    // The lambda captures a local by reference while the hub is shared and outlives the test, so
    // the connection has to be removed before the function returns.
    QObject::connect(&NotificationHub::shared(), &NotificationHub::preferencesChanged,
                     &NotificationHub::shared(), [&] { ++announced; });
    const struct {
        double given;
        double stored;
    } cases[] = {{8.4, 9}, {12.5, 13}, {40, 28}, {27.49, 27}, {-3, 9}};
    // Values are rounded to whole points and kept within 9 to 28: 12.5 goes up to 13, 27.49 down
    // to 27, 40 is cut to 28, and both 8.4 and -3 end at 9.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        DocumentWindowController::persistFont(c.given);
        EXPECT_EQ(Preferences::fontSize(), c.stored);
    }
    // One announcement for each call. The stored sizes run 9, 13, 28, 27, 9, so each call after
    // the first also changes the value.
    EXPECT_EQ(announced, 5);
    // With null for both signal and slot, this drops every connection from the hub to itself, not
    // just the one made above.
    QObject::disconnect(&NotificationHub::shared(), nullptr, &NotificationHub::shared(), nullptr);
}

TEST_F(DocumentWindow, FontCommandsReachEveryWindowThroughTheSettings) {
    DocumentWindowController& first = openWindow(numbered(3), QStringLiteral("a.log"));
    DocumentWindowController& second = openWindow(numbered(3), QStringLiteral("b.log"));
    // The results pane is a point smaller than the log, whose size starts at 12.
    EXPECT_EQ(first.resultsView()->resultFontSize(), 11);
    first.increaseFontAction();
    EXPECT_EQ(first.logView()->fontSize(), 13);
    EXPECT_EQ(second.logView()->fontSize(), 13);
    EXPECT_EQ(second.resultsView()->resultFontSize(), 12) << "a point below the log's";
    // persistFont is static and names no window; both windows pick the size up from the settings.
    // At 28 the increase that follows has no room left, so the size stays there.
    DocumentWindowController::persistFont(28);
    second.increaseFontAction();
    EXPECT_EQ(first.logView()->fontSize(), 28);
    DocumentWindowController::persistFont(9);
    // A point below 9 would be 8, so the pane stops at the same lower limit as the log.
    EXPECT_EQ(first.resultsView()->resultFontSize(), 9) << "never below 9";
    second.resetFontAction();
    EXPECT_EQ(first.logView()->fontSize(), 12);
    EXPECT_EQ(second.logView()->fontSize(), 12);
}

TEST_F(DocumentWindow, WindowTogglesStayInTheWindowUntilTheNextSettingsChange) {
    DocumentWindowController& first = openWindow(numbered(3), QStringLiteral("a.log"));
    DocumentWindowController& second = openWindow(numbered(3), QStringLiteral("b.log"));
    // These toggles change only the first window's view: the second view and the stored preference
    // must both stay as they were.
    first.toggleWordWrapAction();
    first.toggleLineNumbersAction();
    EXPECT_TRUE(first.logView()->wordWrap);
    EXPECT_FALSE(first.logView()->showLineNumbers);
    EXPECT_FALSE(second.logView()->wordWrap);
    EXPECT_FALSE(Preferences::wordWrap());
    EXPECT_EQ(first.commandCheckState(Command::toggleWordWrap), true);

    first.toggleColorizeAction();
    EXPECT_FALSE(first.logView()->colorizeLevels);
    EXPECT_TRUE(second.logView()->colorizeLevels);
    EXPECT_FALSE(Preferences::colorizeLevels());

    // No preference was changed, yet the announcement makes the views read the stored values
    // again, which undoes the first window's own word wrap and line number choices.
    NotificationHub::post(Notification::PreferencesChanged);
    EXPECT_FALSE(first.logView()->wordWrap);
    EXPECT_TRUE(first.logView()->showLineNumbers);
    // Level colours are read only when a view is made, so the window keeps its choice.
    EXPECT_FALSE(first.logView()->colorizeLevels);
}

TEST_F(DocumentWindow, ResultsPaneHeightStaysWithinItsLimits) {
    DocumentWindowController& window = openWindow(numbered(3));
    const double content = window.centralWidget()->height();
    // While the pane is hidden its height reads 0, but the request is kept and applied by
    // setResultsVisible(true). Getting the full 500 back needs a content area of at least 715,
    // since the upper limit is 70% of it.
    window.setResultsHeight(500);  // hidden: remembered for the next show
    EXPECT_EQ(window.resultsHeight(), 0);
    window.setResultsVisible(true);
    EXPECT_EQ(window.resultsHeight(), 500);
    EXPECT_TRUE(window.resultsDivider()->isVisible());

    const struct {
        const char* name;
        double asked;
        double expected;
    } cases[] = {
        {"too small", 10, 80},
        {"too large", 5000, content * 0.7},
        {"inside", 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.setResultsHeight(c.asked);
        // The laid-out height may differ by up to 1 from a limit such as content * 0.7, which need
        // not be a whole number; the remembered height has to match the limit itself.
        EXPECT_NEAR(window.resultsHeight(), c.expected, 1);
        EXPECT_NEAR(window.lastResultsHeight(), c.expected, 1e-9);
    }

    // Dragging the divider up makes the pane taller; a hidden pane ignores drags.
    window.resultsDivider()->onDrag(-20);
    // The drag distance is subtracted: 300 - (-20) = 320. The 300 is left by the last case of the
    // table, so that case has to stay last.
    EXPECT_EQ(window.resultsHeight(), 320);
    window.setResultsVisible(false);
    window.resultsDivider()->onDrag(-20);
    EXPECT_EQ(window.lastResultsHeight(), 320);
    window.setResultsVisible(true);
    EXPECT_EQ(window.resultsHeight(), 320);
}

TEST_F(DocumentWindow, FirstWindowTakesTheStoredFrameAndASecondOneIsCentred) {
    {
        DocumentWindowController& first = openWindow(numbered(3), QStringLiteral("a.log"));
        first.move(40, 30);
        first.close();
    }
    // Destroys the closed window, after which the reference to it would dangle; that is why it
    // lives in a scope of its own. The next window is then the first one again and gets its
    // position from the stored frame.
    windows_.clear();
    DocumentWindowController& again = openWindow(numbered(3), QStringLiteral("a.log"));
    EXPECT_EQ(again.pos(), QPoint(40, 30));
    DocumentWindowController& second = openWindow(numbered(3), QStringLiteral("b.log"));
    EXPECT_NE(second.pos(), QPoint(40, 30));
}

TEST_F(DocumentWindow, ClosingStopsTheTimerAndDetachesTheDocument) {
    DocumentWindowController& window = openWindow(numbered(3));
    // This shared pointer keeps the document alive after closing, so its callbacks can still be
    // looked at.
    std::shared_ptr<LogDocument> doc = window.logDocument();
    window.close();
    EXPECT_FALSE(window.refreshTimer()->isActive());
    // An empty callback tests as false. Once both are cleared, the document can no longer call
    // into the closed window through them.
    EXPECT_FALSE(doc->onNewLines);
    EXPECT_FALSE(doc->onSearchDone);
}

// The inspector is the log view's: once it closes, the keys go to the log view again, also when
// another control of the window had the focus when it opened.
TEST_F(DocumentWindow, FocusReturnsToTheLogViewWhenTheJsonInspectorCloses) {
    DocumentWindowController& window = openWindow("plain\nmsg {\"a\": 1}\n");
    window.showFindBar();
    // The focus must start away from the log view; otherwise the check after closing would pass
    // without any focus having been moved.
    ASSERT_EQ(window.focusWidget(), static_cast<QWidget*>(window.findField()));
    LogTextView* view = window.logView();
    view->setSelectedViewLine(1);
    // Acts on the row selected just before, row 1, which is the line holding the JSON object.
    view->inspectJSON();
    QWidget* inspector = view->jsonInspector();
    ASSERT_TRUE(inspector);
    // The key goes straight to the widget that has the focus inside the inspector, or to the
    // inspector itself if none has, so the window need not be active yet.
    QTest::keyClick(inspector->focusWidget() ? inspector->focusWidget() : inspector,
                    Qt::Key_Escape);
    // The inspector may go away only once events are processed, so the test waits until the view
    // no longer reports one.
    ASSERT_TRUE(processEventsUntil([&] { return !view->jsonInspector(); }));
    EXPECT_EQ(window.focusWidget(), static_cast<QWidget*>(view));

    // focusWidget() of a window tells which child would get the keys even while the window is
    // inactive. The application's focus widget exists only in an active window, hence the
    // activation and the wait before the last check.
    window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view));
}
