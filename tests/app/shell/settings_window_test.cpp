// The settings window: controls show the stored settings without writing them back, a user's
// change is stored (clamped to the stepper's range) and posted, and the window follows changes made
// elsewhere.

#include "app/shell/settings_window_controller.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/stepper.h"

#include "tests/app/app_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs real SettingsWindowController objects against the stored Preferences and the
// NotificationHub, and checks both directions between them. The constructor loads the store into
// the controls, so a test that needs certain starting values sets them before it creates the
// window. From then on a user's click goes from control to store to notification, while a change
// made straight through Preferences reaches the controls only once PreferencesChanged is posted.
// The checkbox tests loop over one table that pairs each box with its setting.
class SettingsWindowTest : public SettingsTest {
  protected:
    // The checkboxes in the order in which a toggle stores them, with their settings.
    struct Switch {
        const char* title;
        QCheckBox* check;
        bool (*read)();
        void (*write)(bool);
    };
    // The check pointers belong to the window passed in, so the returned table must not outlive
    // it.
    std::vector<Switch> switches(SettingsWindowController& window) {
        return {
            {"Show line numbers", window.lineNumbersCheck(), Preferences::showLineNumbers,
             Preferences::setShowLineNumbers},
            {"Wrap long lines", window.wordWrapCheck(), Preferences::wordWrap,
             Preferences::setWordWrap},
            {"Follow new lines when opening a file", window.followCheck(),
             Preferences::followOnOpen, Preferences::setFollowOnOpen},
            {"Scrolling up pauses Follow", window.scrollPauseCheck(),
             Preferences::scrollPausesFollow, Preferences::setScrollPausesFollow},
            {"Reopen files from last session", window.reopenCheck(), Preferences::reopenLastSession,
             Preferences::setReopenLastSession},
            {"Colour lines by log level", window.colorizeCheck(), Preferences::colorizeLevels,
             Preferences::setColorizeLevels},
        };
    }
};

}  // namespace

TEST_F(SettingsWindowTest, ShowsTheStoredSettingsWithoutWritingThem) {
    Preferences::setFontSize(28);  // the font commands allow more than the stepper
    Preferences::setWordWrap(true);
    Preferences::setColorizeLevels(false);
    Preferences::store().sync();
    // Taken before the window exists, so a key the constructor adds shows up as a difference.
    // Rewriting an existing key would not, which is why the font size is compared by value as
    // well.
    const QStringList keysBefore = Preferences::store().allKeys();

    SettingsWindowController window;
    EXPECT_EQ(window.windowTitle(), "Ombrix Settings");
    EXPECT_EQ(window.fontField()->text(), "28 pt");
    // The label shows the stored 28, while the stepper holds 28 clamped to its maximum of 24. The
    // two controls may therefore disagree until the user steps.
    EXPECT_EQ(window.fontStepper()->value(), 24);
    for (const Switch& s : switches(window)) {
        SCOPED_TRACE(s.title);
        EXPECT_EQ(shownTitle(s.check->text()), s.title);
        EXPECT_EQ(s.check->isChecked(), s.read());
    }
    EXPECT_EQ(window.colorizeCheck()->toolTip(),
              "Levels are detected heuristically. Turn this off for formats it reads badly.");
    // If the clamping to 24 were treated as a user's change, the store would now hold 24.
    EXPECT_EQ(Preferences::fontSize(), 28) << "loading kept the stored size";
    EXPECT_EQ(Preferences::store().allKeys(), keysBefore) << "loading wrote no other key";
    EXPECT_EQ(window.width(), 380);
}

TEST_F(SettingsWindowTest, SteppingStoresTheClampedSizeAndPosts) {
    Preferences::setFontSize(28);
    SettingsWindowController window;
    QSignalSpy posted(&NotificationHub::shared(), &NotificationHub::preferencesChanged);

    // The stepper sits at 24, so a click up changes no value, and without a change nothing is
    // stored or posted.
    window.fontStepper()->upButton()->click();  // already at the top of its range
    EXPECT_EQ(Preferences::fontSize(), 28);
    EXPECT_EQ(posted.count(), 0);

    // The step starts from the stepper's clamped value, not from the stored size: 24 - 1 = 23, not
    // 28 - 1 = 27.
    window.fontStepper()->downButton()->click();
    EXPECT_EQ(Preferences::fontSize(), 23);
    EXPECT_EQ(window.fontField()->text(), "23 pt");
    EXPECT_EQ(posted.count(), 1);

    Preferences::setFontSize(9.4);
    // Setting the preference does not refresh the window by itself; the post makes the stepper
    // take up 9.4 before the next click.
    NotificationHub::post(Notification::PreferencesChanged);
    EXPECT_EQ(window.fontField()->text(), "9 pt");
    window.fontStepper()->downButton()->click();  // 9.4 steps down to the floor of 9
    // The stepper has to keep the fraction that the label rounds away: 9.4 - 1 = 8.4 is clamped to
    // 9 and stored. Had it held 9 already, the click would change nothing and 9.4 would stay.
    EXPECT_EQ(Preferences::fontSize(), 9);
}

TEST_F(SettingsWindowTest, ClickingOneCheckboxStoresAllSixAndPosts) {
    SettingsWindowController window;
    // Each click stores every switch from its checkbox: a setting changed behind the window's
    // back (without a notification) is overwritten by what the window shows.
    for (const Switch& s : switches(window)) {
        SCOPED_TRACE(s.title);
        // A new spy for each checkbox, so that the count of 1 below belongs to this click alone.
        QSignalSpy posted(&NotificationHub::shared(), &NotificationHub::preferencesChanged);
        const bool before = s.check->isChecked();
        // Plants the opposite of what the follow box shows. When another box is clicked, the
        // stored value can match the follow box again only if that click stored it too.
        Preferences::setFollowOnOpen(!window.followCheck()->isChecked());
        QTest::mouseClick(s.check, Qt::LeftButton);
        EXPECT_EQ(s.read(), !before);
        EXPECT_EQ(Preferences::followOnOpen(), window.followCheck()->isChecked());
        EXPECT_EQ(posted.count(), 1);
    }
}

TEST_F(SettingsWindowTest, FollowsChangesPostedElsewhere) {
    SettingsWindowController window;
    Preferences::setFontSize(16);
    Preferences::setShowLineNumbers(false);
    EXPECT_EQ(window.fontField()->text(), "12 pt") << "no notification yet";

    // On the GUI thread the observers run inside the post, so the controls can be checked without
    // turning the event loop.
    NotificationHub::post(Notification::PreferencesChanged);
    EXPECT_EQ(window.fontField()->text(), "16 pt");
    EXPECT_EQ(window.fontStepper()->value(), 16);
    EXPECT_FALSE(window.lineNumbersCheck()->isChecked());
}

TEST_F(SettingsWindowTest, OpensCentredOnTheVisibleWindowAndStaysWhereItIs) {
    QWidget document;
    document.setGeometry(100, 100, 800, 600);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));

    SettingsWindowController window;
    window.showWindow();
    EXPECT_TRUE(window.isVisible());
    // The tolerance of 2 pixels, horizontal and vertical offsets added, leaves room for rounding
    // when a centre is computed from whole-pixel sizes.
    EXPECT_LE(
        (window.frameGeometry().center() - document.frameGeometry().center()).manhattanLength(), 2);

    window.move(10, 10);
    // Read back instead of assuming (10, 10), since a window manager may place the window
    // elsewhere.
    const QPoint moved = window.pos();
    window.showWindow();
    EXPECT_EQ(window.pos(), moved) << "an open window is not moved";
}

TEST_F(SettingsWindowTest, SharedWindowIsOneWindow) {
    EXPECT_EQ(&SettingsWindowController::shared(), &SettingsWindowController::shared());
}

TEST_F(SettingsWindowTest, EscapeClosesTheWindow) {
    SettingsWindowController window;
    window.showWindow();
    // QApplication::focusWidget() is null while no window of the application has the focus, so the
    // test has to stop here if activation fails.
    ASSERT_TRUE(makeActive(&window));
    // Gives the focus to a child, so that the test covers Escape reaching the window from one of
    // its controls.
    window.lineNumbersCheck()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}
