// The level pills: geometry, drawing in both states, toggling by mouse, keyboard and accessibility,
// and the level-mask bits of each pill.

#include "app/document/level_filter_accessible.h"
#include "app/document/level_filter_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Toggles = std::vector<std::pair<int, bool>>;

// A window holding a line edit (which starts with the focus) above the pills.
class LevelFilterViewTest : public ::testing::Test {
  protected:
    // Records each reported toggle in toggles_ and gives the focus to the line edit, so a test can
    // see the pills gain it. Keyboard focus takes effect only in an active window, which is why
    // the setup waits for activation first. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window_);
        other_ = new QLineEdit(&window_);
        pills_ = new LevelFilterView(&window_);
        layout->addWidget(other_);
        layout->addWidget(pills_);
        pills_->onToggle = [this](int index, bool on) { toggles_.emplace_back(index, on); };
        window_.show();
        QApplication::setActiveWindow(&window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        other_->setFocus();
        ASSERT_TRUE(other_->hasFocus());
    }

    // The point is in the coordinates of the pills widget, the same ones pillRect() and indexAt()
    // use.
    void click(QPointF point) {
        QTest::mouseClick(pills_, Qt::LeftButton, Qt::NoModifier, point.toPoint());
    }
    void hover(QPointF point) { QTest::mouseMove(pills_, point.toPoint()); }

    // Gives one digit per pill from left to right, 1 for on, so "1011" means that only pill 1 is
    // off.
    QString states() const {
        QString text;
        for (bool on : pills_->enabled) text += on ? QLatin1Char('1') : QLatin1Char('0');
        return text;
    }

    // The window owns the line edit and the pills as its child widgets and deletes them with
    // itself, so the two pointers below are not deleted by hand.
    QWidget window_;
    QLineEdit* other_ = nullptr;
    LevelFilterView* pills_ = nullptr;
    Toggles toggles_;
};

// Mixes two opaque colours as painting with that alpha would, channel by channel. At alpha 0.18 a
// channel of 1.0 over 0.0 gives 0.18.
QColor blend(QColor over, qreal alpha, QColor under) {
    return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                            over.greenF() * alpha + under.greenF() * (1 - alpha),
                            over.blueF() * alpha + under.blueF() * (1 - alpha));
}

// Whether two colours differ by at most `tolerance` in each channel (antialiasing, rounding).
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    // At the default tolerance of 3, channel values of 100 and 103 still match while 100 and 104
    // do not. One channel too far off is enough to fail.
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actual.name().toStdString() << " is not near " << expected.name().toStdString();
}

}  // namespace

TEST(LevelFilterViewGeometry, PillsSitInARowWithGapsAndAMargin) {
    LevelFilterView pills;
    // Four pills of 42, three gaps of 3 and a margin of 3 at both ends make 168 + 9 + 6 = 183. The
    // height is 20 plus two margins, 26.
    EXPECT_EQ(pills.size(), QSize(183, 26));
    EXPECT_EQ(pills.sizeHint(), QSize(183, 26));
    // Pills start 45 apart, their width plus one gap, so pill 2 starts at 3 + 2 * 45 = 93.
    EXPECT_EQ(LevelFilterView::pillRect(2), QRectF(93, 3, 42, 20));
    struct Case {
        QPointF point;
        int index;
    };
    // Pill 0 spans 3 to 45 in x and 3 to 23 in y, so 44.9 and 22.9 are just inside it. Pill 1
    // starts at 48, which puts 46 in the gap, and pill 3 ends at 180. The last point is within
    // pill 2 in x but below the row, as 24 is past 23.
    const Case cases[] = {
        {{3, 3}, 0},     {{44.9, 22.9}, 0},          {{46, 10}, -1} /* gap */,
        {{48, 10}, 1},   {{1, 10}, -1} /* margin */, {{179.5, 10}, 3},
        {{100, 24}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.point.x()).arg(c.point.y()).toStdString());
        EXPECT_EQ(LevelFilterView::indexAt(c.point), c.index);
    }
    // The order of the titles fixes what each pill index means in the tests below.
    const char* titles[] = {"ERR", "WRN", "INF", "DBG"};
    for (int i = 0; i < LevelFilterView::kPillCount; ++i) {
        EXPECT_EQ(LevelFilterView::levels()[i].title, titles[i]);
    }
    EXPECT_EQ(LevelFilterView::levels()[0].tooltip, "Show ERROR and FATAL lines");
    EXPECT_EQ(LevelFilterView::levels()[1].tooltip, "Show WARN lines");
    EXPECT_EQ(LevelFilterView::levels()[3].tooltip, "Show DEBUG and TRACE lines");
}

TEST(LevelFilterViewMask, EachPillChangesOnlyItsOwnBits) {
    struct Case {
        int pill;
        std::uint32_t offMask;  // the mask of all levels with only this pill off
    };
    // 127 has the lowest seven bits set. The four pills own 0x30, 0x08, 0x04 and 0x03, together
    // 0x3F, so 0x40 belongs to none of them. With pill 0 off the mask becomes 0x4F.
    const Case cases[] = {
        {0, 127u & ~0x30u},  // ERR: ERROR and FATAL
        {1, 127u & ~0x08u},  // WRN
        {2, 127u & ~0x04u},  // INF
        {3, 127u & ~0x03u},  // DBG: TRACE and DEBUG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pill);
        LevelFilterView pills;
        pills.setEnabled(c.pill, false);
        EXPECT_EQ(pills.applyToMask(127), c.offMask);
        // Turning a pill on must set its bits even where the incoming mask lacks them, so the mask
        // with that pill off comes back as 127.
        pills.setEnabled(c.pill, true);
        EXPECT_EQ(pills.applyToMask(c.offMask), 127u);
    }
    LevelFilterView pills;
    // With every pill off the 0x3F bits are cleared and 0x40 passes through as it came in: 127
    // gives 0x40 and 0 gives 0.
    pills.enabled = {false, false, false, false};
    EXPECT_EQ(pills.applyToMask(127), 0x40u) << "lines without a level stay visible";
    EXPECT_EQ(pills.applyToMask(0), 0u) << "and stay hidden when they were";
}

TEST_F(LevelFilterViewTest, SetEnabledIgnoresBadIndexesAndUnchangedStates) {
    // Valid indexes are 0 to 3, so 4 is the first one past the end. Pill 1 is on from the start,
    // so turning it on again is no change and must not be reported.
    pills_->setEnabled(-1, false);
    pills_->setEnabled(4, false);
    pills_->setEnabled(1, true);
    EXPECT_TRUE(toggles_.empty());
    pills_->setEnabled(1, false);
    EXPECT_EQ(states(), "1011");
    EXPECT_EQ(toggles_, (Toggles{{1, false}}));

    pills_->enabled[2] = false;  // a plain assignment reports nothing
    EXPECT_EQ(toggles_.size(), 1u);
    // The overload with one argument is the one every QWidget has, and it must leave the pills'
    // own states alone. "1001" comes from pill 1, turned off by the call above, and pill 2, turned
    // off by the assignment.
    pills_->setEnabled(false);  // the whole control, as for any widget
    EXPECT_FALSE(pills_->isEnabled());
    EXPECT_EQ(states(), "1001");
}

TEST_F(LevelFilterViewTest, ClickingAPillFocusesAndTogglesItOnce) {
    // Focus from the keyboard starts at pill 0, so a click has to set the focused pill itself. The
    // single entry in toggles_ shows that gaining focus does not toggle a second time.
    click(LevelFilterView::pillRect(2).center());
    EXPECT_TRUE(pills_->hasFocus());
    EXPECT_EQ(pills_->focused(), 2) << "the clicked pill, not the first";
    EXPECT_EQ(states(), "1101");
    EXPECT_EQ(toggles_, (Toggles{{2, false}}));

    // Every pill can be turned off.
    for (int i : {0, 1, 3}) click(LevelFilterView::pillRect(i).center());
    EXPECT_EQ(states(), "0000");
}

TEST_F(LevelFilterViewTest, ClicksOutsideThePillsChangeNothing) {
    click({46, 10});  // the gap between ERR and WRN
    click({1, 1});    // the margin
    // A click that hits no pill must not take the focus from the line edit either. A focused() of
    // -1 means that no pill has it.
    EXPECT_TRUE(other_->hasFocus());
    EXPECT_EQ(pills_->focused(), -1);
    EXPECT_EQ(states(), "1111");
    EXPECT_TRUE(toggles_.empty());
}

TEST_F(LevelFilterViewTest, KeyboardMovesTheFocusWithoutWrappingAndToggles) {
    // Focus that arrives by Tab starts at the first pill.
    pills_->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(pills_->focused(), 0);
    QTest::keyClick(pills_, Qt::Key_Left);
    EXPECT_EQ(pills_->focused(), 0) << "no wrap at the first pill";
    QTest::keyClick(pills_, Qt::Key_Right);
    EXPECT_EQ(pills_->focused(), 1);
    QTest::keyClick(pills_, Qt::Key_Space);
    // A key without a meaning here must not toggle anything, which the list of toggles below
    // confirms.
    QTest::keyClick(pills_, Qt::Key_A);
    // Pill 3 is two steps from pill 1, so five presses run past the end and show that the focus
    // stays there.
    for (int i = 0; i < 5; ++i) QTest::keyClick(pills_, Qt::Key_Right);
    EXPECT_EQ(pills_->focused(), 3) << "no wrap at the last pill";
    QTest::keyClick(pills_, Qt::Key_Return);
    // Space toggled pill 1 and Return toggled pill 3; moving the focus reported nothing.
    EXPECT_EQ(toggles_, (Toggles{{1, false}, {3, false}}));

    other_->setFocus();
    EXPECT_EQ(pills_->focused(), -1);
}

TEST_F(LevelFilterViewTest, DrawsFilledPillsWhenOnAndOutlinesWhenOff) {
    const QColor background = pills_->palette().color(QPalette::Window);
    // A point inside pill 0's fill, clear of its title and outline.
    const QPoint inside(10, 13);
    // The middle of pill 1's top edge: its outline.
    const QPoint edge(static_cast<int>(LevelFilterView::pillRect(1).center().x()), 3);
    // Pill 0's colour is the base of the expected fills: at 0.18 over the window background when
    // on, and at 0.28 when also hovered.
    const QColor red = LevelFilterView::levels()[0].color;

    QImage image = pills_->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(inside), blend(red, 0.18, background)));
    // Kept from the state where pill 1 is on and not hovered, to be compared with its outline once
    // it is off.
    const QColor onOutline = image.pixelColor(edge);

    hover(LevelFilterView::pillRect(0).center());
    EXPECT_EQ(pills_->hovered(), 0);
    image = pills_->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(inside), blend(red, 0.28, background))) << "hover deepens";

    pills_->setEnabled(0, false);
    pills_->setEnabled(1, false);
    // The pointer moves to the margin first, because a hovered pill is drawn differently and would
    // spoil the samples taken next.
    hover({1, 1});
    EXPECT_EQ(pills_->hovered(), -1);
    image = pills_->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(inside), background)) << "an off pill is not filled";
    const QColor offOutline = image.pixelColor(edge);
    EXPECT_FALSE(near(offOutline, onOutline, 10)) << "an off pill's outline is grey";

    // Pill 1 is still off, so the change in its outline comes from hovering alone.
    hover(LevelFilterView::pillRect(1).center());
    image = pills_->grab().toImage();
    const QColor separator = pills_->palette().color(QPalette::Mid);
    EXPECT_TRUE(near(image.pixelColor(edge), separator)) << "hovering makes the outline opaque";
    // Without the hover, the outline of an off pill is the same separator colour at half strength
    // over the background.
    EXPECT_TRUE(near(offOutline, blend(separator, 0.5, background)));
}

TEST_F(LevelFilterViewTest, FocusRingMarksTheFocusedPillOnly) {
    // The image without focus is the baseline. Comparing the same pixel in both images shows
    // whether a ring was drawn there, without having to know its colour.
    const QImage unfocused = pills_->grab().toImage();
    pills_->setFocus(Qt::TabFocusReason);
    // Tab focus lands on pill 0, so one step to the right puts the ring on pill 1.
    QTest::keyClick(pills_, Qt::Key_Right);
    const QImage focused = pills_->grab().toImage();
    // Just outside pill 1's left edge, and the same spot beside pill 3.
    const QPoint ringOfPill1(static_cast<int>(LevelFilterView::pillRect(1).left()) - 1, 13);
    // Pill 3 starts at 138, so this samples x = 137, at half the height of the pills. It must look
    // the same with and without focus.
    const QPoint besidePill3(static_cast<int>(LevelFilterView::pillRect(3).left()) - 1, 13);
    EXPECT_NE(focused.pixelColor(ringOfPill1), unfocused.pixelColor(ringOfPill1));
    EXPECT_EQ(focused.pixelColor(besidePill3), unfocused.pixelColor(besidePill3));
}

TEST_F(LevelFilterViewTest, AccessibilityShowsAGroupOfCheckboxes) {
    // The widget itself is exposed as a group and each pill as a checkbox child, since the pills
    // are drawn by one widget and are not widgets themselves.
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(pills_);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "Log level filters");
    ASSERT_EQ(group->childCount(), 4);

    QAccessibleInterface* wrn = group->child(1);
    ASSERT_NE(wrn, nullptr);
    EXPECT_EQ(group->child(1), wrn) << "made once";
    EXPECT_EQ(group->indexOfChild(wrn), 1);
    EXPECT_EQ(wrn->parent(), group);
    EXPECT_EQ(wrn->role(), QAccessible::CheckBox);
    EXPECT_EQ(wrn->text(QAccessible::Name), "WRN");
    EXPECT_EQ(wrn->text(QAccessible::Help), "Show WARN lines");
    EXPECT_EQ(wrn->rect().size(), QSize(42, 20));
    // Accessible rectangles are in screen coordinates, so pill 1's corner at (48, 3) has to be
    // mapped from the widget.
    EXPECT_EQ(wrn->rect().topLeft(), pills_->mapToGlobal(QPoint(48, 3)));
    ASSERT_NE(wrn->valueInterface(), nullptr);
    EXPECT_EQ(wrn->valueInterface()->currentValue().toInt(), 1);
    EXPECT_TRUE(wrn->state().checked);

    // Pressing through accessibility must have the same effect as a click: the state changes,
    // value and checked state follow, and onToggle reports it once.
    wrn->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(wrn->valueInterface()->currentValue().toInt(), 0);
    EXPECT_FALSE(wrn->state().checked);
    EXPECT_EQ(states(), "1011");
    EXPECT_EQ(toggles_, (Toggles{{1, false}}));
    // childAt() takes screen coordinates too, so the centre of a pill's own rectangle must lead
    // back to that pill.
    EXPECT_EQ(group->childAt(wrn->rect().center().x(), wrn->rect().center().y()), wrn);
}

TEST(LevelFilterViewAccessibility, PressAfterTheControlIsGoneFails) {
    // The view is held by a unique_ptr so that it can be destroyed while the element for pill 0
    // still exists, as can happen when an accessibility client keeps one.
    auto pills = std::make_unique<LevelFilterView>();
    PillElement element(pills.get(), 0);
    EXPECT_TRUE(element.isValid());
    EXPECT_TRUE(element.press());
    EXPECT_FALSE(pills->enabled[0]);
    pills.reset();
    // Once the view is gone the element must notice it and not touch the old pointer: it reports
    // itself invalid, refuses the press and gives 0 as its value.
    EXPECT_FALSE(element.isValid());
    EXPECT_FALSE(element.press());
    EXPECT_EQ(element.currentValue().toInt(), 0);
}
