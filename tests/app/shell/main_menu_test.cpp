// The main menu: its items, which of them the application enables with and without a document
// window, their check marks, the Open Recent items, the commands the application forwards to the
// newest document window, and the support mail.

#include "app/shell/main_menu.h"
#include "app/document/go_to_line_sheet.h"
#include "app/k8s/k8s_connect_dialog.h"
#include "app/shell/help_window_controller.h"
#include "app/shell/recent_files_menu.h"
#include "app/shell/settings_window_controller.h"
#include "app/support/k8s_target.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/recent_files.h"
#include "engine/fake_kubectl.h"
#include "tests/app/app_controller_test_support.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

#include <map>
#include <string>

namespace {

// The pointer is dereferenced unchecked, so this may be called only while the shared AppController
// has a main menu.
MainMenu& menu() {
    return *AppController::shared().mainMenu();
}

// Shows every menu for a moment, as a person opening them would: the items are enabled and their
// check marks set for this showing.
void openMenus() {
    // Emitting the signal by hand runs what is connected to it without popping a menu up on the
    // screen. The Open Recent submenu is not one of menus(), so a test that needs it brought up to
    // date emits its signal separately.
    for (QMenu* each : menu().menus()) emit each->aboutToShow();
}

// Closing the menus enables every item again, so that its shortcut reaches the router.
void closeMenus() {
    for (QMenu* each : menu().menus()) emit each->aboutToHide();
}

// Reads the item's state between opening and closing the menus. The order matters: closing enables
// the items again, so a read after closeMenus() would report a disabled item as enabled. An
// unknown command fails the expectation here and gives false, so a caller that expects false does
// not pass unnoticed.
bool enabled(std::string_view command) {
    openMenus();
    const QAction* item = menu().action(command);
    EXPECT_NE(item, nullptr) << command;
    const bool result = item && item->isEnabled();
    closeMenus();
    return result;
}

// Opens the menus first because the check marks are set for a showing, and keeps the result in a
// local so that the menus are closed again before it returns. As in enabled(), a missing item is a
// failure of its own and not merely an unchecked one.
bool checked(std::string_view command) {
    openMenus();
    const QAction* item = menu().action(command);
    EXPECT_NE(item, nullptr) << command;
    const bool result = item && item->isChecked();
    closeMenus();
    return result;
}

// The commands that stay enabled with no file, and those that need one (all forwarded to a
// document window).
const std::string_view kNoFileCommands[] = {
    Command::openDocument,
    Command::showSettings,
    Command::showHelp,
    Command::showMCPHelp,
    Command::emailSupport,
    Command::checkForUpdates,
    Command::toggleScrollPausesFollow,
};
// This list and the one above share no command. Comparing files and opening pod logs are in
// neither: the first is enabled without a window, the second needs a window but no file, and they
// have a test of their own.
const std::string_view kDocumentCommands[] = {
    Command::goToLine,         Command::exportFiltered,  Command::revealInFinder,
    Command::inspectJSON,      Command::toggleBookmark,  Command::nextBookmark,
    Command::previousBookmark, Command::clearBookmarks,  Command::increaseFont,
    Command::decreaseFont,     Command::resetFont,       Command::toggleLineNumbers,
    Command::toggleWordWrap,   Command::toggleColorize,  Command::goToStart,
    Command::goToEnd,          Command::toggleFilterBar, Command::toggleResultsPane,
    Command::focusFilter,      Command::focusSearch,     Command::focusSearchAllFiles,
    Command::findNext,         Command::findPrevious,
};

// GoogleTest builds a new fixture for each test, so no state of the extra window carries over from
// one test to the next. Activating it leaves the document windows open but inactive, which is how
// the tests tell "the newest window" from "the active window".
class MainMenuTest : public AppControllerTest {
  protected:
    // A window that is no document window (a settings or help window): the commands then reach
    // the application.
    QWidget other;
};

}  // namespace

// Compares the built menus with the table position by position, so a moved item fails as well as a
// renamed one. No window may be open here: the Window menu would then have further actions below
// its last separator and its count would no longer match.
TEST_F(MainMenuTest, HasTheItemsTitlesAndShortcutsOfEachMenu) {
    struct Item {
        const char* title;  // "-" for a separator
        const char* shortcut;
    };
    const struct {
        const char* menu;
        std::vector<Item> items;
    } menus[] = {
        {"Ombrix",
         {{"About Ombrix", ""},
          {"Check for Updates\u2026", ""},
          {"-", ""},
          {"Settings\u2026", "Ctrl+,"},
          {"-", ""},
          {"Quit Ombrix", "Ctrl+Q"}}},
        {"File",
         {{"Open\u2026", "Ctrl+O"},
          {"Open Recent", ""},
          {"Compare Files\u2026", "Ctrl+Shift+D"},
          {"Open Pod Logs\u2026", "Ctrl+Shift+K"},
          {"-", ""},
          {"Export Filtered View\u2026", "Ctrl+E"},
          {"Reveal in File Manager", "Ctrl+R"},
          {"-", ""},
          {"Close", "Ctrl+W"}}},
        {"Edit",
         {{"Undo", "Ctrl+Z"},
          {"Redo", "Shift+Ctrl+Z"},
          {"-", ""},
          {"Cut", "Ctrl+X"},
          {"Copy", "Ctrl+C"},
          {"Paste", "Ctrl+V"},
          {"Delete", ""},
          {"Copy Whole Line(s)", "Shift+Ctrl+C"},
          {"Select All", "Ctrl+A"},
          {"-", ""},
          {"Find\u2026", "Ctrl+F"},
          {"Find in All Open Files\u2026", "Alt+Ctrl+F"},
          {"Find Next", "Ctrl+G"},
          {"Find Previous", "Shift+Ctrl+G"},
          {"Filter Lines\u2026", "Shift+Ctrl+F"}}},
        {"View",
         {{"Increase Font Size", "Ctrl++"},
          {"Decrease Font Size", "Ctrl+-"},
          {"Reset Font Size", "Ctrl+0"},
          {"-", ""},
          {"Show Filter Bar", ""},
          {"Show Search Results", ""},
          {"Inspect JSON in Line\u2026", "Ctrl+J"},
          {"-", ""},
          {"Word Wrap", ""},
          {"Show Line Numbers", ""},
          {"Colour Lines by Log Level", ""},
          {"Scrolling Up Pauses Follow", ""},
          {"-", ""}}},
        {"Navigate",
         {{"Go to Line\u2026", "Ctrl+L"},
          {"-", ""},
          {"Toggle Bookmark", "Ctrl+B"},
          {"Next Bookmark", "Shift+Ctrl+B"},
          {"Previous Bookmark", ""},
          {"Clear All Bookmarks", ""},
          {"-", ""},
          {"Go to Start", ""},
          {"Go to End", ""}}},
        {"Window",
         {{"Minimize", "Ctrl+M"},
          {"Zoom", ""},
          {"-", ""},
          {"Bring All to Front", ""},
          {"-", ""}}},  // above the windows, hidden while none is open
        {"Help",
         {{"Ombrix Help", "Ctrl+?"},
          {"Using Ombrix from an AI Assistant\u2026", ""},
          {"-", ""},
          {"Email Support\u2026", ""}}},
    };
    // Stops the test on a mismatch, because the loop runs over the built menus and uses the same
    // index in the table; one menu more than expected would read past the table's end.
    ASSERT_EQ(menu().menus().size(), qsizetype(std::size(menus)));
    for (qsizetype m = 0; m < menu().menus().size(); ++m) {
        const QMenu* built = menu().menus()[m];
        SCOPED_TRACE(menus[m].menu);
        EXPECT_EQ(shownTitle(built->title()), QString::fromUtf8(menus[m].menu));
        const QList<QAction*> actions = built->actions();
        // Asserted for the same reason as the number of menus: the index of an action is used in
        // the expected items too.
        ASSERT_EQ(actions.size(), qsizetype(menus[m].items.size()));
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Item& expected = menus[m].items[size_t(i)];
            SCOPED_TRACE(expected.title);
            // The title is a plain character pointer, so it is turned into a string first;
            // comparing it directly with "-" would compare addresses instead of text.
            if (std::string(expected.title) == "-") {
                EXPECT_TRUE(actions[i]->isSeparator());
                continue;
            }
            EXPECT_EQ(shownTitle(actions[i]->text()), QString::fromUtf8(expected.title));
            // Both sides are compared as key sequences, not as text, so the order of the modifiers
            // in the table does not matter: "Shift+Ctrl+Z" and "Ctrl+Shift+Z" are the same
            // sequence. An empty string gives an empty sequence, which is what an item without a
            // shortcut has.
            EXPECT_EQ(actions[i]->shortcut(), QKeySequence(QString::fromUtf8(expected.shortcut)));
        }
    }
    EXPECT_EQ(shownTitle(menu().openRecentMenu()->title()), QStringLiteral("Open Recent"));
}

// Qt triggers neither action when two active ones claim the same keys, so a duplicate would
// silently disable both. The check goes across the menus, not menu by menu, but does not descend
// into submenus.
TEST_F(MainMenuTest, NoTwoItemsShareAShortcut) {
    std::map<QString, QString> owners;  // shortcut -> item
    for (const QMenu* each : menu().menus()) {
        for (const QAction* item : each->actions()) {
            // Goes through the whole list of an item's shortcuts and not just its primary one, so
            // that an alternative such as Ctrl+= is checked for clashes as well.
            for (const QKeySequence& shortcut : item->shortcuts()) {
                const QString keys = shortcut.toString();
                // On a duplicate, emplace leaves the map as it was and returns the entry already
                // there. The message can therefore name both items: the present one and the
                // earlier owner of the keys.
                const auto [at, added] = owners.emplace(keys, item->text());
                EXPECT_TRUE(added) << qPrintable(keys) << " of " << qPrintable(item->text())
                                   << " and " << qPrintable(at->second);
            }
        }
    }
}

// Ctrl+= enlarges the font too: "+" shares its key with "=", and Linux users press it without
// Shift.
TEST_F(MainMenuTest, CtrlEqualsEnlargesTheFontAsCtrlPlusDoes) {
    DocumentWindowController* controller = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(activate(controller));
    // The keypad's plus arrives with a modifier of its own besides Ctrl, so it is a separate case
    // from the plus of the main keys.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier},
        {"Ctrl++", Qt::Key_Plus, Qt::ControlModifier},
        {"Ctrl and keypad +", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from 12, so one step gives 13; without the reset the second case
        // would end at 14. The notification makes the open view take the stored size, and the
        // assertion below relies on that having happened before post() returns, as no events are
        // processed in between.
        Preferences::setFontSize(12);
        NotificationHub::post(Notification::PreferencesChanged);
        ASSERT_EQ(controller->logView()->fontSize(), 12);
        QTest::keyClick(controller, c.key, c.modifiers);
        // The stored setting and the open view are checked separately, since a size that reached
        // just one of them would be a failure too.
        EXPECT_EQ(Preferences::fontSize(), 13);
        EXPECT_EQ(controller->logView()->fontSize(), 13);
    }
}

TEST_F(MainMenuTest, TheCompareWindowAndThePodLogSheetAreReachedFromTheFileMenu) {
    std::vector<QString> asked;
    // Replaces the file dialog with one that records the request's message and answers with an
    // empty list, as if nothing had been chosen. The function refers to a local vector, so the
    // previous dialog has to be put back before that vector goes out of scope.
    const Feedback::FileDialogAction previous =
        Feedback::setFileDialog([&asked](const FileDialogRequest& request) {
            asked.push_back(request.message);
            return QStringList();
        });
    {
        SCOPED_TRACE("no window: comparing needs no file, the sheet has nowhere to sit");
        EXPECT_TRUE(enabled(Command::compareFiles));
        EXPECT_FALSE(enabled(Command::openPodLogs));
        ASSERT_NE(menu().action(Command::compareFiles), nullptr);
        menu().action(Command::compareFiles)->trigger();
        // Exactly one request is expected: after the empty answer for the left file, the command
        // must not go on to ask for another.
        EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("Choose LEFT file")}));
    }
    Feedback::setFileDialog(previous);

    // Set up before the sheet is opened and declared outside the block below, so that it is still
    // there while the sheet's listings run. The script answers "version"; other subcommands match
    // no case and print nothing.
    ombrix::test::FakeKubectl kubectl;
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
esac)");
    {
        SCOPED_TRACE("with the untitled window");
        // An untitled window is enough for the pod log sheet: what the command needs is a window
        // to sit on, not an open file.
        DocumentWindowController* untitled = app().openUntitled();
        ASSERT_NE(untitled, nullptr);
        ASSERT_TRUE(activate(untitled));
        EXPECT_TRUE(enabled(Command::compareFiles));
        ASSERT_TRUE(enabled(Command::openPodLogs));
        ASSERT_NE(menu().action(Command::openPodLogs), nullptr);
        menu().action(Command::openPodLogs)->trigger();
        ASSERT_NE(app().k8sDialog(), nullptr) << "the sheet was shown";
    }
    // Lets the listings that the sheet started come to an end while the fake kubectl still exists;
    // it is destroyed when this test returns.
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
}

TEST_F(MainMenuTest, WithoutATitledDocumentOnlyTheCommandsThatNeedNoFileAreEnabled) {
    // Checks both lists in full for whichever state the caller has set up. Since enabled() reopens
    // the menus for each command, the states are worked out anew each time, and the caller's trace
    // tells which situation a failure belongs to.
    const auto expectOnlyNoFileCommands = [] {
        for (std::string_view command : kNoFileCommands) EXPECT_TRUE(enabled(command)) << command;
        for (std::string_view command : kDocumentCommands) {
            EXPECT_FALSE(enabled(command)) << command;
        }
    };
    {
        SCOPED_TRACE("no window");
        expectOnlyNoFileCommands();
    }
    {
        SCOPED_TRACE("only the untitled window, which is not active");
        ASSERT_NE(app().openUntitled(), nullptr);
        // Takes the activation away from the untitled window, so that it can be reached only as
        // the newest window and not as the active one. The result must be the same as with no
        // window.
        ASSERT_TRUE(activate(&other));
        expectOnlyNoFileCommands();
    }
    {
        SCOPED_TRACE("the untitled window is active");
        // Now the untitled window itself is asked. Two commands that need a file remain disabled
        // although a document window is active, so having a window is not what enables them.
        ASSERT_TRUE(activate(app().controllers().front()));
        EXPECT_FALSE(enabled(Command::exportFiltered));
        EXPECT_FALSE(enabled(Command::goToLine));
        EXPECT_TRUE(enabled(Command::openDocument));
    }
    EXPECT_FALSE(AppController::needsNoFile({})) << "an item without a command";
}

TEST_F(MainMenuTest, ATitledDocumentEnablesEveryCommandButRevealingAPodStream) {
    DocumentWindowController* file = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(file, nullptr);
    // With the extra window active, the commands can be enabled only on account of the newest
    // document window, which here is the file's.
    ASSERT_TRUE(activate(&other));
    for (std::string_view command : kDocumentCommands) EXPECT_TRUE(enabled(command)) << command;

    ombrix::test::FakeKubectl kubectl;
    // The "logs" branch prints one line and then stays alive, so the stream remains open during
    // the test. With exec, the sleep takes the place of the shell, so ending that process leaves
    // no sleeping child behind.
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
  logs) echo 'INFO started'; exec sleep 30 ;;
esac)");
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    K8sTarget target;
    target.namespaceName = QStringLiteral("default");
    target.resourceName = QStringLiteral("web-1");
    // Hands the target over directly instead of filling in the sheet's fields. The result is a
    // second document window, which as the newest one is the last of the controllers.
    app().k8sDialog()->onConnect(target);
    ASSERT_EQ(app().controllers().size(), 2u);
    DocumentWindowController* stream = app().controllers().back();
    ASSERT_TRUE(stream->logDocument()->isK8s());

    // Revealing needs a file on disk, which a pod stream has not. The cases show which window
    // decides: the active document window if there is one, otherwise the newest. With the extra
    // window active that is the stream, so the item is disabled; with the file's window active it
    // is enabled, although the stream is newer.
    const struct {
        const char* name;
        QWidget* active;
        bool revealEnabled;
    } cases[] = {
        {"the stream is the newest window, another window is active", &other, false},
        {"the stream's window is active", stream, false},
        {"the file's window is active", file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(activate(c.active));
        EXPECT_EQ(enabled(Command::revealInFinder), c.revealEnabled);
        EXPECT_TRUE(enabled(Command::exportFiltered));
    }
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
}

TEST_F(MainMenuTest, CheckMarksFollowTheSettingAndTheNewestDocumentsView) {
    // Set explicitly so that the expected mark does not depend on the setting's default or on what
    // was stored before.
    Preferences::setScrollPausesFollow(false);
    EXPECT_FALSE(checked(Command::toggleScrollPausesFollow));
    EXPECT_FALSE(checked(Command::toggleLineNumbers)) << "no document: no check mark";

    DocumentWindowController* controller = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(activate(&other));
    LogTextView& view = *controller->logView();
    // The view's fields are written directly, without going through the commands, and get opposite
    // values. A mark that ignored the view, or that read the wrong one of the two fields, would
    // fail one of the next two checks.
    view.showLineNumbers = true;
    view.wordWrap = false;
    EXPECT_TRUE(checked(Command::toggleLineNumbers));
    EXPECT_FALSE(checked(Command::toggleWordWrap));
    // These three are compared with whatever state the view and its window have at this point, so
    // the test does not fix their defaults.
    EXPECT_EQ(checked(Command::toggleColorize), view.colorizeLevels);
    EXPECT_EQ(checked(Command::toggleFilterBar), controller->filterBarVisible());
    EXPECT_EQ(checked(Command::toggleResultsPane), controller->resultsVisible());

    // Word wrap was set to false above, so one toggle must give true both in the view and in the
    // mark. The extra window is still active, so the command gets to the view by way of the newest
    // document window.
    ASSERT_TRUE(CommandRouter::perform(Command::toggleWordWrap));
    EXPECT_TRUE(view.wordWrap);
    EXPECT_TRUE(checked(Command::toggleWordWrap));
}

TEST_F(MainMenuTest, ScrollingUpPausesFollowFlipsTheSettingAndAnnouncesIt) {
    // Counts the announcements, because exactly one is expected: none would leave open windows
    // with the old setting, and two would mean repeated work.
    int announced = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&NotificationHub::shared(), &NotificationHub::preferencesChanged,
                         [&announced] { ++announced; });
    // The starting value is remembered rather than assumed, and the checks below expect its
    // opposite.
    const bool before = Preferences::scrollPausesFollow();
    ASSERT_TRUE(CommandRouter::perform(Command::toggleScrollPausesFollow)) << "needs no file";
    EXPECT_EQ(Preferences::scrollPausesFollow(), !before);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(checked(Command::toggleScrollPausesFollow), !before);
    // The hub is shared and outlives this test, while the connected function refers to a local
    // counter. Left connected, the next announcement would write to a variable that no longer
    // exists.
    QObject::disconnect(connection);
}

TEST_F(MainMenuTest, OpenRecentItemsAreEnabledWhenTheirFileCanBeFound) {
    const QString present = log(QStringLiteral("present.log"));
    const QString moved = log(QStringLiteral("moved.log"));
    const QString deleted = log(QStringLiteral("deleted.log"));
    for (const QString& file : {present, moved, deleted}) RecentFiles::noteOpened(file);
    // The file is renamed only after it was noted, so the stored path is out of date when the menu
    // is next shown. The item is still expected under its old path and enabled, in contrast to the
    // deleted file's.
    ASSERT_TRUE(QFile::rename(moved, path(QStringLiteral("elsewhere.log"))));
    ASSERT_TRUE(QFile::remove(deleted));

    QMenu* recent = menu().openRecentMenu();
    // Finds an item by its data and not by its title. A file's item carries the stored path; Clear
    // Menu carries nothing, so an invalid QVariant finds it. Separators have no data either and
    // must be skipped first, or they could be returned in its place.
    const auto itemFor = [recent](const QVariant& data) -> QAction* {
        for (QAction* item : recent->actions()) {
            if (!item->isSeparator() && item->data() == data) return item;
        }
        return nullptr;
    };
    // The items are brought up to date when the submenu is about to show, so the renaming and
    // deleting have to come before this.
    emit recent->aboutToShow();
    const struct {
        const char* name;
        QString storedPath;
        bool enabled;
    } cases[] = {
        {"the file is where it was", present, true},
        {"the file was renamed", moved, true},
        {"the file was deleted", deleted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QAction* item = itemFor(c.storedPath);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), c.enabled);
    }
    const QAction* clear = itemFor(QVariant());
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isEnabled());

    RecentFiles::clear();
    emit recent->aboutToShow();
    // Looked up again instead of using the earlier pointer, since the items of the previous
    // showing may have been replaced.
    clear = itemFor(QVariant());
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isEnabled()) << "nothing to clear";
}

TEST_F(MainMenuTest, DocumentCommandsReachTheNewestWindowWhenNoDocumentWindowIsActive) {
    // Starts at the largest size, so the steps below read: increasing leaves 28 as it is, and
    // resetting then gives 12.
    Preferences::setFontSize(28);
    DocumentWindowController* older = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* newest = app().openDocument(log(QStringLiteral("b.log")));
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newest, nullptr);
    ASSERT_TRUE(activate(&other));

    // Both windows start with the same setting, so this one value serves twice: the newest window
    // must show its opposite afterwards, and the older one must still have it.
    const bool numbers = newest->logView()->showLineNumbers;
    ASSERT_TRUE(CommandRouter::perform(Command::toggleLineNumbers));
    EXPECT_EQ(newest->logView()->showLineNumbers, !numbers);
    EXPECT_EQ(older->logView()->showLineNumbers, numbers);

    ASSERT_TRUE(CommandRouter::perform(Command::increaseFont));
    EXPECT_EQ(Preferences::fontSize(), 28) << "the largest size stays";
    ASSERT_TRUE(CommandRouter::perform(Command::resetFont));
    EXPECT_EQ(Preferences::fontSize(), 12);
    EXPECT_EQ(older->logView()->fontSize(), 12) << "every window takes the new size";
    EXPECT_EQ(newest->logView()->fontSize(), 12);

    // Created just before the command, so that beeps of the earlier steps are not counted. The
    // command succeeds in the router's sense, as a window took it, and the beep is that window's
    // answer to having nothing to find.
    RecordedBeeps beeps;
    ASSERT_TRUE(CommandRouter::perform(Command::findNext));
    EXPECT_EQ(beeps.count, 1) << "no search to step through";
}

TEST_F(MainMenuTest, TheShortcutsWorkInTheSettingsWindowWhichHasNoMenuBar) {
    Preferences::setFontSize(20);
    DocumentWindowController* controller = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(CommandRouter::perform(Command::showSettings));
    SettingsWindowController& settings = SettingsWindowController::shared();
    ASSERT_TRUE(activate(&settings));

    // The key goes to the settings window, yet it is the document's view that has to follow: from
    // 20 to 12, in the setting and in the view.
    QTest::keyClick(&settings, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(Preferences::fontSize(), 12) << "Reset Font Size reached the document window";
    EXPECT_EQ(controller->logView()->fontSize(), 12);
    QTest::keyClick(&settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings.isVisible()) << "Close closed the active window";
    // Unlike Reset Font Size, Close must act on the window in front and not be passed on to the
    // newest document window.
    EXPECT_TRUE(controller->isVisible());
}

// Every window of the application takes the application's shortcuts, however it was opened; a
// sheet does not pass the commands of the document it blocks on to it.
TEST_F(MainMenuTest, CloseAndTheOtherApplicationShortcutsWorkInEveryWindow) {
    DocumentWindowController* document = app().openDocument(log(QStringLiteral("a.log")));
    ASSERT_NE(document, nullptr);
    const QString left = log(QStringLiteral("left.log"));
    const QString right = log(QStringLiteral("right.log"));
    // The windows are given as functions, so that each is opened when its turn comes, after the
    // one before it was closed and the document activated again.
    const struct {
        const char* name;
        std::function<QWidget*()> open;
        bool blocksTheDocument;
    } cases[] = {
        {"settings",
         [] {
             SettingsWindowController::shared().showWindow();
             return &SettingsWindowController::shared();
         },
         false},
        {"help",
         [] {
             HelpWindowController::shared().show();
             return HelpWindowController::shared().window();
         },
         false},
        {"compare", [&]() -> QWidget* { return app().openDiff(left, right); }, false},
        {"pod logs",
         [] {
             app().openPodLogsAction();
             return app().k8sDialog() ? app().k8sDialog()->sheet() : nullptr;
         },
         true},
        {"go to line",
         [&]() -> QWidget* {
             document->goToLine();
             return document->goToLineSheet();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* window = c.open();
        ASSERT_TRUE(window && activate(window));
        // Any size other than the reset size of 12 will do here: if Ctrl+0 got through to the
        // document, 20 would turn into 12.
        Preferences::setFontSize(20);
        QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
        // Just the sheets have an expectation about the font size, because they block the
        // document. For the other windows the size is left unchecked here.
        if (c.blocksTheDocument) {
            EXPECT_EQ(Preferences::fontSize(), 20) << "Reset Font Size acted behind the sheet";
        }
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window->isVisible()) << "Close did not close the window";
        // The next case may open a sheet on the document, so the document has to be the active
        // window again.
        ASSERT_TRUE(activate(document));
    }
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
}

// With no window to take them, the router reports the commands as not performed. The application's
// own functions are then called directly, past the router, and have to cope with the missing
// window too. There is no beep, unlike with a window that has no search.
TEST_F(MainMenuTest, FindNextWithoutADocumentWindowDoesNothingAtAll) {
    RecordedBeeps beeps;
    EXPECT_FALSE(CommandRouter::perform(Command::findNext));
    EXPECT_FALSE(CommandRouter::perform(Command::findPrevious));
    app().findNextAction();
    app().findPreviousAction();
    EXPECT_EQ(beeps.count, 0);
}

TEST_F(MainMenuTest, TheSupportMailEndsWithTheDiagnosticsAndSaysUnknownForMissingVersions) {
    // Version and build belong to the whole application object, so they are saved here and put
    // back after the cases, before anything else relies on them.
    const QString version = QCoreApplication::applicationVersion();
    const QVariant build = qApp->property(AppController::kBuildVersionProperty);
    // A build counts only if it is text: the number 7 is reported as "unknown" just like a missing
    // one, while the version beside it is still given.
    const struct {
        const char* name;
        QString version;
        QVariant build;
        QString firstLine;
    } cases[] = {
        {"versions known", QStringLiteral("1.2.3"), QStringLiteral("abc1234"),
         QStringLiteral("Ombrix 1.2.3 (build abc1234)")},
        {"no versions", QString(), QVariant(), QStringLiteral("Ombrix unknown (build unknown)")},
        {"a build that is no text", QStringLiteral("1.2.3"), QVariant(7),
         QStringLiteral("Ombrix 1.2.3 (build unknown)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QCoreApplication::setApplicationVersion(c.version);
        qApp->setProperty(AppController::kBuildVersionProperty, c.build);

        const QString diagnostics = AppController::supportDiagnostics();
        const QStringList lines = diagnostics.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3) << "three lines and no final line feed";
        EXPECT_EQ(lines[0], c.firstLine);
        EXPECT_FALSE(lines[1].isEmpty());
        EXPECT_FALSE(lines[2].isEmpty());

        const std::optional<QUrl> url = AppController::supportMailtoURL();
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(url->path(), AppController::supportEmail());
        const QUrlQuery query(*url);
        // Two items, subject and body, and no more. An "&" left unescaped in the text would end
        // the body early and show up here as an additional item.
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                  QStringLiteral("Ombrix issue"));
        // Decoded completely, the body must match character for character, including its line
        // feeds, quotes and dashes. It opens with two line feeds, which leave room to write, and
        // the diagnostics come last.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                  QStringLiteral("\n\n\u2014\u2014\u2014\nWhat were you doing, and how big was the "
                                 "file? \"A 4 GB nginx\nlog, filtering to errors\" is worth more "
                                 "than \"it was slow\".\n\n") +
                      diagnostics);
    }
    // Restored before the command is performed, so that the address it opens and the one computed
    // for the last comparison are built from the same values.
    QCoreApplication::setApplicationVersion(version);
    qApp->setProperty(AppController::kBuildVersionProperty, build);

    std::vector<QUrl> opened;
    // Records the address and reports success, so no mail program is started. It refers to a local
    // vector and therefore has to be replaced by the previous function again.
    const Feedback::OpenURLAction previous = Feedback::setOpenURL([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    ASSERT_TRUE(CommandRouter::perform(Command::emailSupport)) << "needs no file";
    Feedback::setOpenURL(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], AppController::supportMailtoURL());
}

// Without a mail program the support mail cannot be opened; an alert says so and gives the address
// and the diagnostics to write instead.
TEST_F(MainMenuTest, EmailSupportWithoutAMailProgramSaysWhereToWrite) {
    RecordedAlerts alerts;
    const Feedback::OpenURLAction previous =
        Feedback::setOpenURL([](const QUrl&) { return false; });
    // The router still reports success: the command was carried out, and its failure to open the
    // mail is told by the alert, not by the return value.
    ASSERT_TRUE(CommandRouter::perform(Command::emailSupport));
    Feedback::setOpenURL(previous);
    ASSERT_EQ(alerts.requests.size(), 1u);
    const AlertRequest& alert = alerts.requests.front();
    EXPECT_EQ(alert.message, QStringLiteral("The support mail could not be opened"));
    EXPECT_TRUE(alert.info.contains(AppController::supportEmail())) << qPrintable(alert.info);
    EXPECT_TRUE(alert.info.contains(AppController::supportDiagnostics())) << qPrintable(alert.info);
}

namespace {

// What the Window menu's items for the windows show, in order.
QStringList listedTitles() {
    QStringList titles;
    for (const QAction* item : menu().windowItems()) titles << shownTitle(item->text());
    return titles;
}

// The titles of the listed windows whose items carry the check mark, as the menu shows them.
QStringList markedTitles() {
    // The marks are set when the menu is about to show, so they are read between the two signals.
    // A list is returned rather than one title, so that no mark, or more than one, can be told
    // from the expected single one.
    emit menu().windowMenu()->aboutToShow();
    QStringList titles;
    for (const QAction* item : menu().windowItems()) {
        if (item->isChecked()) titles << shownTitle(item->text());
    }
    emit menu().windowMenu()->aboutToHide();
    return titles;
}

// Returns the first item with this shown title, or null if there is none. Windows that are looked
// up this way need titles that differ.
QAction* windowItem(const QString& title) {
    for (QAction* item : menu().windowItems()) {
        if (shownTitle(item->text()) == title) return item;
    }
    return nullptr;
}

}  // namespace

// The Window menu lists the document, pod-stream and compare windows below a separator, by the
// titles their title bars show, kept current as they open, close and are renamed; the active
// one, or the one whose sheet is active, carries the check mark.
TEST_F(MainMenuTest, TheWindowMenuListsTheWindowsByTitleAndMarksTheActiveOne) {
    // This is a copy of the actions taken while no window is open. Its last entry therefore goes
    // on being the separator after items for windows have been added below it in the menu.
    const QList<QAction*> own = menu().windowMenu()->actions();
    ASSERT_TRUE(own.last()->isSeparator());
    EXPECT_TRUE(listedTitles().isEmpty());
    EXPECT_FALSE(own.last()->isVisible()) << "no window, no separator";

    DocumentWindowController* first = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* ampersand = app().openDocument(log(QStringLiteral("r&d.log")));
    ASSERT_TRUE(first && ampersand);
    ombrix::test::FakeKubectl kubectl;
    kubectl.install(R"(case "$1" in
  version) echo 'Client Version: v1.30.0' ;;
  logs) echo 'INFO started'; exec sleep 30 ;;
esac)");
    app().openPodLogsAction();
    ASSERT_NE(app().k8sDialog(), nullptr);
    K8sTarget target;
    target.namespaceName = QStringLiteral("default");
    target.resourceName = QStringLiteral("web-1");
    app().k8sDialog()->onConnect(target);
    ASSERT_EQ(app().controllers().size(), 3u);
    DocumentWindowController* stream = app().controllers().back();
    DiffWindowController* compare =
        app().openDiff(log(QStringLiteral("left.log")), log(QStringLiteral("right.log")));
    ASSERT_NE(compare, nullptr);

    // Taken from the native window, where Qt has already dealt with the "[*]" placeholder, and not
    // from windowTitle(), which gives the text as it was set.
    const QString streamTitle = stream->windowHandle()->title();
    const QString compareTitle = compare->windowHandle()->title();
    EXPECT_EQ(listedTitles(), (QStringList{"a.log", "r&d.log", streamTitle, compareTitle}))
        << "in opening order";
    ASSERT_EQ(menu().windowItems().size(), 4);
    EXPECT_TRUE(own.last()->isVisible());
    // Qt shows "&&" as a single "&" and takes a lone one as the mark of the access key. The name
    // "r&d.log" must thus appear with its "&" doubled exactly once; the item is at index 1 because
    // its window was opened second.
    EXPECT_EQ(menu().windowItems()[1]->text().count(QStringLiteral("&&")), 1)
        << "the name's \"&\" marks no key: " << qPrintable(menu().windowItems()[1]->text());

    const struct {
        const char* name;
        QWidget* active;
        QString marked;
    } cases[] = {
        {"a document window", first, QStringLiteral("a.log")},
        {"the pod stream", stream, streamTitle},
        {"the comparison", compare, compareTitle},
        {"another window, which is not listed", &other, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(activate(c.active));
        // An empty title in the table stands for no mark at all, so it is turned into an empty
        // list and not into a list with one empty title.
        EXPECT_EQ(markedTitles(), c.marked.isEmpty() ? QStringList() : QStringList{c.marked});
    }
    {
        SCOPED_TRACE("a sheet on a document window stands for its window");
        ampersand->goToLine();
        ASSERT_NE(ampersand->goToLineSheet(), nullptr);
        // The sheet is now the active window and has no item of its own, so the mark must go to
        // the window it belongs to.
        ASSERT_TRUE(activate(ampersand->goToLineSheet()));
        EXPECT_EQ(markedTitles(), QStringList{"r&d.log"});
        ampersand->goToLineSheet()->reject();
    }

    // In a window title Qt replaces a single "[*]" by the modified marker, and a doubled one
    // stands for the literal text. "renamed [*][*]" must therefore be listed as "renamed [*]".
    compare->setWindowTitle(QStringLiteral("renamed [*][*]"));
    EXPECT_EQ(listedTitles(), (QStringList{"a.log", "r&d.log", streamTitle, "renamed [*]"}));
    closeWindow(ampersand);
    EXPECT_EQ(listedTitles(), (QStringList{"a.log", streamTitle, "renamed [*]"}));
    compare->close();
    // An object deleted through deleteLater() goes when its deferred event is delivered. Sending
    // those events here makes sure of that before the list is read; the compare pointer must not
    // be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(listedTitles(), (QStringList{"a.log", streamTitle}));
    EXPECT_TRUE(
        processEventsUntil([&] { return app().k8sDialog()->pendingListingsForTest() == 0; }));
}

// Choosing a window's item brings that window to the front and makes it the active window, out of
// its minimised state, or its sheet when one is up.
TEST_F(MainMenuTest, ChoosingAWindowsItemBringsItToTheFront) {
    DocumentWindowController* first = app().openDocument(log(QStringLiteral("a.log")));
    DocumentWindowController* second = app().openDocument(log(QStringLiteral("b.log")));
    DiffWindowController* compare =
        app().openDiff(log(QStringLiteral("left.log")), log(QStringLiteral("right.log")));
    ASSERT_TRUE(first && second && compare);
    // The sheet is opened before the cases and stays up through them, so that choosing this
    // window's item has to lead to the sheet.
    second->goToLine();
    ASSERT_NE(second->goToLineSheet(), nullptr);
    // The window whose item is chosen and the one that gets the keyboard are kept apart, because
    // they differ when a sheet is up.
    const struct {
        const char* name;
        QString title;
        QWidget* window;
        bool minimize;
        QWidget* takesTheKeyboard;
    } cases[] = {
        {"a document window", QStringLiteral("a.log"), first, false, first},
        {"a minimised comparison", compare->windowHandle()->title(), compare, true, compare},
        {"a document window with a sheet", QStringLiteral("b.log"), second, false,
         second->goToLineSheet()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the activation elsewhere first; otherwise a window that was already active would
        // pass without the item having done anything.
        ASSERT_TRUE(activate(&other));
        if (c.minimize) {
            c.window->showMinimized();
            // The window system may take a moment to minimise the window. Without waiting, the
            // item could be triggered while the window is still in its normal state, and the case
            // would prove nothing.
            ASSERT_TRUE(processEventsUntil([&] { return c.window->isMinimized(); }));
        }
        QAction* item = windowItem(c.title);
        ASSERT_NE(item, nullptr);
        item->trigger();
        // Activation can take effect after trigger() has returned, so events are processed until
        // the expected window is the active one.
        EXPECT_TRUE(processEventsUntil(
            [&] { return QApplication::activeWindow() == c.takesTheKeyboard; }, 10));
        EXPECT_FALSE(c.window->isMinimized());
        // The mark is expected on the window's own item even in the last case, where the keyboard
        // is with its sheet.
        EXPECT_EQ(markedTitles(), QStringList{c.title});
    }
    second->goToLineSheet()->reject();
}
