// The compare window over real comparisons of small files: refusals before any work, the window it
// builds, stepping from hunk to hunk, the rows the view reads and paints, and closing.

#include "app/compare/diff_view.h"
#include "app/compare/diff_window_controller.h"
#include "app/support/notification_hub.h"
#include "engine/bridge/engine_bridge.h"

#include "tests/app/app_test_support.h"
#include "tests/engine/resident_memory.h"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Refusal = DiffWindowController::Refusal;
using RowKind = DiffView::RowKind;
using Handle = std::unique_ptr<ox_diff, void (*)(ox_diff*)>;

// Tests using this fixture share one process and the controller's static budget and last refusal.
// Helpers write fresh inputs in the test's folder and either go through the controller, which may
// refuse, or straight to the engine.
class DiffWindowTest : public SettingsTest {
  protected:
    // The budget is set through a static function and would outlive the test that set it. Without
    // this reset a budget of 1 MiB could refuse windows that a later test expects to open.
    void TearDown() override { DiffWindowController::setMemoryBudgetForTest(std::nullopt); }

    // Writes the two files into the test's folder.
    std::pair<QString, QString> files(const QByteArray& left, const QByteArray& right) {
        // Counting up before the names are built gives each call its own pair, so a test that
        // opens several comparisons never overwrites an earlier one: the first call writes
        // left-1.log and right-1.log, the second left-2.log and right-2.log.
        ++pairs_;
        return {writeFile(QStringLiteral("left-%1.log").arg(pairs_), left),
                writeFile(QStringLiteral("right-%1.log").arg(pairs_), right)};
    }

    // Null means the controller refused, so callers check the result before using it. The reason
    // is then in lastRefusal() until another create() replaces or clears it.
    std::unique_ptr<DiffWindowController> open(const QByteArray& left, const QByteArray& right) {
        const auto [leftPath, rightPath] = files(left, right);
        return DiffWindowController::create(leftPath, rightPath);
    }

    // The engine's comparison of the two texts, for a view on its own.
    Handle compare(const QByteArray& left, const QByteArray& right) {
        // No budget applies here, because the controller is not involved. The handle owns the
        // comparison and a view gets only its raw pointer, so declare the handle before the view:
        // locals are destroyed in reverse order and the view then goes first.
        const auto [leftPath, rightPath] = files(left, right);
        // The encoded names are temporaries that live until the end of this whole expression, so
        // both pointers stay valid throughout the engine's call.
        return Handle(ox_diff_files(QFile::encodeName(leftPath).constData(),
                                    QFile::encodeName(rightPath).constData()),
                      ox_diff_destroy);
    }

  private:
    int pairs_ = 0;
};

// `count` lines "line N", with line i replaced by "changed N" for each i in `changed`.
QByteArray lines(int count, const std::vector<int>& changed = {}) {
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const bool isChanged = std::find(changed.begin(), changed.end(), i) != changed.end();
        text += (isChanged ? "changed " : "line ") + QByteArray::number(i) + "\n";
    }
    return text;
}

// A flat string lets one comparison check kind and numbers together, and a failure prints them
// readably. The estimate comes before the budget, as in "tooLarge 4097/4096". Only the unreadable
// kind is tested for, and any other refusal prints as too large.
std::string describe(const std::optional<Refusal>& refusal) {
    if (!refusal) return "none";
    if (refusal->kind == Refusal::Kind::unreadable) return "unreadable";
    return "tooLarge " + std::to_string(refusal->estimateMB) + "/" +
           std::to_string(refusal->budgetMB);
}

}  // namespace

// ---- Refusals ----------------------------------------------------------------------------------

TEST(DiffRefusal, DecidesFromTheEstimateAndTheBudget) {
    // An estimate of zero stands for a failure to read, not for a small comparison, so it must be
    // recognised apart from the budget check: {0, 0} would pass as equal to the budget otherwise.
    // The limit itself is inclusive.
    const struct {
        std::uint64_t estimate;
        std::uint64_t budget;
        const char* expected;
    } cases[] = {
        {0, 4096, "unreadable"},  // the engine could not open a file
        {0, 0, "unreadable"},
        {1, 1, "none"},
        {4096, 4096, "none"},  // equal to the budget passes
        {4097, 4096, "tooLarge 4097/4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.estimate) + " of " + std::to_string(c.budget));
        EXPECT_EQ(describe(DiffWindowController::refusalFor(c.estimate, c.budget)), c.expected);
    }
}

TEST(DiffRefusal, MessagesSayWhyAndWhatToDo) {
    EXPECT_EQ(Refusal::unreadable().message(), "One of the files could not be read.");
    // Megabytes are divided by 1024 and shown to one decimal: 3000 / 1024 is 2.93, shown as 2.9,
    // and 4096 / 1024 is exactly 4.0.
    EXPECT_EQ(Refusal::tooLarge(3000, 4096).message(),
              "Comparing these two files would need about 2.9 GB of memory, and Ombrix limits "
              "itself to 4.0 GB on this computer.\n\nUnlike opening a log, comparing one reads "
              "both files into memory rather than mapping them. Filter each file down and export "
              "it first, then compare the results.");
}

// Either side alone is enough to refuse the pair. The folder case has a path that exists but
// cannot be read as a file, so a check for existence would not catch it.
TEST_F(DiffWindowTest, RefusesAFileThatCannotBeRead) {
    const QString present = writeFile(QStringLiteral("present.log"), "a\n");
    const QString missing = path(QStringLiteral("missing.log"));
    const struct {
        const char* name;
        QString left;
        QString right;
    } cases[] = {
        {"missing left", missing, present},
        {"missing right", present, missing},
        {"folder", dir_.path(), present},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiffWindowController::create(c.left, c.right), nullptr);
        EXPECT_EQ(describe(DiffWindowController::lastRefusal()), "unreadable");
        EXPECT_EQ(DiffWindowController::lastRefusal()->message(),
                  "One of the files could not be read.");
    }
    // This has to follow the refusals above: only with a refusal already stored does an empty
    // lastRefusal() show that a success clears it. It also shows that a file may be compared with
    // itself.
    EXPECT_NE(DiffWindowController::create(present, present), nullptr);
    EXPECT_EQ(DiffWindowController::lastRefusal(), std::nullopt) << "a success clears it";
}

TEST_F(DiffWindowTest, OpensAtTheBudgetAndRefusesOneMebibyteMore) {
    // Two lines of 1,100,000 bytes estimate 2 MiB: their text and a little for each line.
    const auto [left, right] = files(QByteArray(1100000, 'a'), QByteArray(1100000, 'b'));
    // The two texts come to 2,200,000 bytes, about 2.1 MiB, which the estimate reports as 2 whole
    // mebibytes. A budget of 2 is therefore met exactly, and equality is allowed.
    DiffWindowController::setMemoryBudgetForTest(2);
    EXPECT_NE(DiffWindowController::create(left, right), nullptr);
    EXPECT_EQ(DiffWindowController::lastRefusal(), std::nullopt);

    // The files stay the same and only the budget drops, so the refusal can come from nothing but
    // the limit.
    DiffWindowController::setMemoryBudgetForTest(1);
    EXPECT_EQ(DiffWindowController::create(left, right), nullptr);
    EXPECT_EQ(describe(DiffWindowController::lastRefusal()), "tooLarge 2/1");
    // Gigabytes with one decimal cannot show such small figures: 2 / 1024 and 1 / 1024 both round
    // to 0.0. Only the start of the message is checked, since the advice after it has its own
    // test.
    EXPECT_TRUE(DiffWindowController::lastRefusal()->message().startsWith(
        "Comparing these two files would need about 0.0 GB of memory, and Ombrix limits itself to "
        "0.0 GB on this computer."));
}

// The estimate judges a large file from samples of it; a file built with text where the samples
// fall and line ends everywhere else passes it as small. The engine holds the budget while it
// reads the files, and the window is refused as the estimate would have refused it.
TEST_F(DiffWindowTest, RefusesWhenTheFilesPassTheBudgetAsTheyAreRead) {
    const std::string crafted = ombrix::test::builtForTheSamples(16 << 20, false, 'x', '\n');
    const auto [left, right] = files(QByteArray::fromStdString(crafted), "x\n");
    // The budget is derived from the engine's own estimate instead of a fixed number, so it sits
    // just 4 MB above whatever the samples suggest for this pair.
    const std::uint64_t estimate = ox_diff_estimated_memory_mb(
        QFile::encodeName(left).constData(), QFile::encodeName(right).constData());
    DiffWindowController::setMemoryBudgetForTest(estimate + 4);
    // This is the premise of the test. If the estimate alone already refused the pair, create()
    // would stop before reading and the refusal below would prove nothing about the limit held
    // during the read.
    ASSERT_EQ(DiffWindowController::refusalReason(left, right), std::nullopt);

    EXPECT_EQ(DiffWindowController::create(left, right), nullptr);
    const std::optional<Refusal> refusal = DiffWindowController::lastRefusal();
    // The optional is dereferenced below, so the test must stop here when create() left no
    // refusal.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, Refusal::Kind::tooLarge);
    EXPECT_EQ(refusal->budgetMB, estimate + 4);
    // Fifteen million lines at 26 bytes each.
    EXPECT_GT(refusal->estimateMB, 300u);
}

// ---- The window --------------------------------------------------------------------------------

TEST_F(DiffWindowTest, NamesBothFilesAndCountsTheChanges) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("a") && QDir(dir_.path()).mkpath("b"));
    // The files lie in different folders so that the title check below can show that only file
    // names appear, without their folders.
    const QString left = writeFile("a/x.log", "same\nold\nkeep\ngone\n");
    const QString right = writeFile("b/y.log", "same\nnew\nkeep\nadded 1\nadded 2\n");
    const auto window = DiffWindowController::create(left, right);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()) << "the caller shows it";
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("x.log \u2194 y.log"));
    // Rows: same, old/new modified, keep, gone/added 1 modified, added 2.
    EXPECT_EQ(window->diffView()->rowCount(), 5u);
    // "old" pairs with "new" and "gone" with "added 1", which gives two modified rows, and "added
    // 2" has no partner and counts as added. The unchanged "keep" separates the changes into two
    // hunks. The count of removed lines is written with a true minus sign, U+2212, not a hyphen.
    EXPECT_EQ(window->statusLabel()->text(),
              QString::fromUtf8("+1 added   \u00b7   \u22120 removed   \u00b7   ~2 modified   "
                                "\u00b7   2 hunks"));

    EXPECT_EQ(window->toolbar()->objectName(), "ombrix-diff-toolbar");
    const QList<QAction*> actions = window->toolbar()->actions();
    // The checks below index this list, so a wrong size must end the test first. The order matters
    // too: Previous stands before Next.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], window->previousHunkAction());
    EXPECT_EQ(actions[1], window->nextHunkAction());
    EXPECT_EQ(actions[0]->objectName(), "previous-hunk");
    EXPECT_EQ(actions[1]->objectName(), "next-hunk");
    EXPECT_EQ(actions[0]->text(), "Previous Hunk");
    EXPECT_EQ(actions[0]->toolTip(), "Previous Hunk");
    EXPECT_EQ(actions[1]->text(), "Next Hunk");
    EXPECT_EQ(actions[1]->toolTip(), "Next Hunk");
    EXPECT_FALSE(actions[0]->icon().isNull());
}

// The window system shows the title as it is given, less Qt's "[*]" mark of a modified window.
TEST_F(DiffWindowTest, TheTitleShowsBothFileNamesAsTheyAreWritten) {
    // Qt takes a lone "[*]" in a window title as the place for its modified mark and leaves it out
    // while the window is unmodified. A name handed over unchanged would lose those three
    // characters.
    const QString left = writeFile("modified[*].log", "a\n");
    const QString right = writeFile("<b>bold&amp;.log", "b\n");
    const auto window = DiffWindowController::create(left, right);
    ASSERT_NE(window, nullptr);
    window->show();
    // The title is read from the native window because windowTitle() returns the text as it was
    // set, before Qt deals with the mark. That handle is there once the window has been shown.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->title().toStdString(),
              "modified[*].log \u2194 <b>bold&amp;.log");
}

TEST_F(DiffWindowTest, SaysWhenTheFilesAreIdentical) {
    // A default-constructed QLocale copies the current default, which applies to the whole
    // process, so it is kept here and put back at the end. The test needs a known locale because
    // the comma in "1,234" depends on it.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto window = open(lines(1234), lines(1234));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->statusLabel()->text(), "The files are identical (1,234 lines)");
    QLocale::setDefault(before);
}

// A count of one takes the singular.
TEST_F(DiffWindowTest, ACountOfOneIsSingular) {
    // Both forms of the status line have a noun to check: "line" for identical files and "hunk"
    // for differing ones. The added, removed and modified counts read the same for any number.
    const struct {
        const char* name;
        QByteArray left;
        QByteArray right;
        std::string status;
    } cases[] = {
        {"one line alike", "same\n", "same\n", "The files are identical (1 line)"},
        {"one hunk", "same\nold\n", "same\nnew\n",
         "+0 added   \u00b7   \u22120 removed   \u00b7   ~1 modified   \u00b7   1 hunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = open(c.left, c.right);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->statusLabel()->text().toStdString(), c.status);
    }
}

// A byte-order mark draws nothing, so a first line that differs only by one reads the same on
// both sides: the status line says what differs.
TEST_F(DiffWindowTest, SaysWhenTheFilesDifferInEncodingOrByteOrderMark) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QByteArray text = "alpha\nbeta\n";
    const QByteArray mark = "\xEF\xBB\xBF";
    QByteArray utf16("\xFF\xFE");
    // An ASCII character in UTF-16LE is its own byte followed by a zero byte. The zero is appended
    // as a one-byte array because a C string holding it would count as empty. The 11 characters
    // become 22 bytes after the two-byte mark.
    for (const char c : text) utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    // While the lines are otherwise the same, the encoding sentence replaces the counts. Once
    // another change exists it is appended to them instead. In the last case the first line
    // differs only by the mark yet counts as modified, and with "beta" to "gamma" next to it that
    // makes ~2 modified in 1 hunk.
    const struct {
        const char* name;
        QByteArray left, right;
        QString status;
    } cases[] = {
        {"UTF-8 with and without a mark", mark + text, text,
         "The files hold the same lines (2 lines) and differ only in the byte-order mark: the left "
         "file is UTF-8 with a byte-order mark, the right file is UTF-8 without a byte-order mark"},
        {"UTF-16LE against its UTF-8 copy", utf16, text,
         "The files hold the same lines (2 lines) and differ only in encoding: the left file is "
         "UTF-16LE with a byte-order mark, the right file is UTF-8 without a byte-order mark"},
        {"a mark and another change", mark + text, "alpha\ngamma\n",
         QString::fromUtf8(
             "+0 added   \u00b7   \u22120 removed   \u00b7   ~2 modified   \u00b7   1 "
             "hunk   \u00b7   the left file is UTF-8 with a byte-order mark, the "
             "right file is UTF-8 without a byte-order mark")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = open(c.left, c.right);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->statusLabel()->text().toStdString(), c.status.toStdString());
    }
    QLocale::setDefault(before);
}

TEST_F(DiffWindowTest, StatusNumbersFollowTheLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The text is built from plain counts, in the order added, removed, modified, hunks, so
    // separators in the millions can be checked without files of that size.
    EXPECT_EQ(DiffWindowController::statusText(1234567, 0, 12, 1000),
              QString::fromUtf8("+1,234,567 added   \u00b7   \u22120 removed   \u00b7   ~12 "
                                "modified   \u00b7   1,000 hunks"));
    QLocale::setDefault(before);
}

TEST_F(DiffWindowTest, TwoEmptyFilesOpenWithNothingToStepThrough) {
    const auto window = open("", "");
    ASSERT_NE(window, nullptr);
    window->show();
    EXPECT_EQ(window->diffView()->rowCount(), 0u);
    EXPECT_EQ(window->statusLabel()->text(),
              QString::fromUtf8("+0 added   \u00b7   \u22120 removed   \u00b7   ~0 modified   "
                                "\u00b7   0 hunks"));
    // With no hunks there is nothing to wrap around to, so both actions must leave the index at
    // -1, the value it has before any step.
    window->nextHunkAction()->trigger();
    window->previousHunkAction()->trigger();
    EXPECT_EQ(window->currentHunk(), -1);

    const QImage image = window->diffView()->viewport()->grab().toImage();
    const QColor background = window->diffView()->palette().color(QPalette::Base);
    // The first two points lie where the hairlines of the left gutter and of the middle would run,
    // and the third lies inside the area where rows would be painted.
    for (const QPoint p : {QPoint(64, 5), QPoint(image.width() / 2, 5), QPoint(10, 30)}) {
        EXPECT_EQ(image.pixelColor(p), background) << "no separators without rows";
    }
}

TEST_F(DiffWindowTest, StepsFromHunkToHunkAndWrapsBothWays) {
    // Hunks start at rows 0, 150 and 290.
    const auto window = open(lines(300), lines(300, {0, 150, 290}));
    ASSERT_NE(window, nullptr);
    window->show();
    DiffView* view = window->diffView();
    const double lineHeight = view->lineHeight();
    // Hunk 1 should land at its plain offset of 60 above the row. A viewport taller than this
    // could reach the end of the content first, and the check would then only see the clamped
    // maximum.
    ASSERT_LT(view->viewport()->height(), 140 * lineHeight) << "hunk 1 needs no clamping";
    auto expectedY = [&](std::int64_t hunk) {
        const double start[] = {0, 150, 290};
        return std::min(view->maxScrollY(), std::max(0.0, start[hunk] * lineHeight - 60));
    };

    // No hunk is current at first, so Next goes to 0 and Previous to the last, 2. From there Next
    // runs 0, 1, 2 and back to 0, while Next followed by two Previous runs 0, 2, 1.
    const struct {
        const char* name;
        std::vector<bool> steps;  // true: Next, false: Previous
        std::vector<std::int64_t> hunks;
    } cases[] = {
        {"first Next", {true}, {0}},
        {"first Previous", {false}, {2}},
        {"Next wraps", {true, true, true, true}, {0, 1, 2, 0}},
        {"Previous wraps", {true, false, false}, {0, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current hunk belongs to the window and carries over from step to step, so each case
        // needs a new window that starts before the first hunk.
        const auto fresh = open(lines(300), lines(300, {0, 150, 290}));
        fresh->show();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            (c.steps[i] ? fresh->nextHunkAction() : fresh->previousHunkAction())->trigger();
            EXPECT_EQ(fresh->currentHunk(), c.hunks[i]) << "step " << i;
        }
    }

    // The window opened at the top of the test has not been stepped yet, so these three calls
    // visit hunks 0, 1 and 2 in order.
    window->nextHunk();
    EXPECT_EQ(view->scrollY(), 0) << "a hunk at the top scrolls to the very top";
    window->nextHunk();
    EXPECT_EQ(view->scrollY(), expectedY(1)) << "60 points below the top";
    // Content this short maps one to one onto the scroll bar, which holds integers, so its value
    // is the scroll position without the fraction.
    EXPECT_EQ(view->verticalScrollBar()->value(), int(expectedY(1)));
    window->nextHunk();
    EXPECT_EQ(view->scrollY(), expectedY(2));
}

TEST_F(DiffWindowTest, ReadsTheFontSizeOnceWhenMade) {
    // The size must be set before the window is made, because that is when it is read.
    Preferences::setFontSize(20);
    const auto window = open("a\n", "b\n");
    ASSERT_NE(window, nullptr);
    const QFont font = window->diffView()->rowFont();
    EXPECT_EQ(font.pointSizeF(), 20);
    // Rounding the sum up gives a whole-number row height that is never less than the font needs.
    EXPECT_EQ(window->diffView()->lineHeight(),
              std::ceil(QFontMetricsF(font).ascent() + QFontMetricsF(font).descent() +
                        QFontMetricsF(font).leading()));
    Preferences::setFontSize(9);
    // The new size is stored and announced as a change of preferences, and the open window must
    // still keep its 20 points.
    NotificationHub::post(Notification::PreferencesChanged);
    EXPECT_EQ(window->diffView()->rowFont().pointSizeF(), 20);
}

// ---- Rows --------------------------------------------------------------------------------------

namespace {

// Prints kind, line number, quoted text and then each changed range as [start,length], as in "3 0
// 'timeout=300' [10,1]". Line numbers count from zero here, and a side without a line prints "-".
std::string describe(const std::optional<DiffView::RowSide>& side) {
    if (!side) return "none";
    std::string text = std::to_string(int(side->kind)) + " ";
    text += side->lineNumber == DiffView::kNoLine ? "-" : std::to_string(side->lineNumber);
    text += " '" + side->text.toStdString() + "'";
    for (const auto& [start, length] : side->changes) {
        text += " [" + std::to_string(start) + "," + std::to_string(length) + "]";
    }
    return text;
}

}  // namespace

// In "timeout=300" the first ten characters match the left side, so the change is [10,1]. Ranges
// count characters of the QString, not bytes: after "é=a" the X is at 3, though its byte offset is
// 4. A byte that is not valid UTF-8 becomes U+FFFD. Those literals are split because a hex escape
// would otherwise swallow the "b" that follows.
TEST_F(DiffWindowTest, RowSidesGiveKindLineNumberTextAndChangedWords) {
    // Kinds: 0 unchanged, 1 added, 2 removed, 3 modified; "-" is no line.
    const struct {
        const char* name;
        QByteArray left;
        QByteArray right;
        std::uint64_t row;
        const char* leftSide;
        const char* rightSide;
    } cases[] = {
        {"unchanged", "a\nb\n", "a\nb\n", 1, "0 1 'b'", "0 1 'b'"},
        {"added", "", "x\n", 0, "1 - ''", "1 0 'x'"},
        {"removed", "x\n", "", 0, "2 0 'x'", "2 - ''"},
        {"modified", "timeout=30\n", "timeout=300\n", 0, "3 0 'timeout=30'",
         "3 0 'timeout=300' [10,1]"},
        {"after a two-byte character", "\xc3\xa9=ab\n", "\xc3\xa9=aXb\n", 0, "3 0 '\xc3\xa9=ab'",
         "3 0 '\xc3\xa9=aXb' [3,1]"},
        {"invalid UTF-8",
         "a\xff"
         "b\n",
         "a\xff"
         "b\n",
         0,
         "0 0 'a\xef\xbf\xbd"
         "b'",
         "0 0 'a\xef\xbf\xbd"
         "b'"},
        {"past the last row", "a\n", "a\n", 1, "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle diff = compare(c.left, c.right);
        ASSERT_NE(diff, nullptr);
        DiffView view;
        view.setDiff(diff.get());
        // Side 0 is the left file and side 1 the right.
        EXPECT_EQ(describe(view.rowSide(c.row, 0)), c.leftSide);
        EXPECT_EQ(describe(view.rowSide(c.row, 1)), c.rightSide);
    }
}

TEST_F(DiffWindowTest, ALineLongerThanTheBufferIsCut) {
    const QByteArray longLine(70000, 'x');
    const Handle diff = compare(longLine + "\n", longLine + "y\n");
    DiffView view;
    view.setDiff(diff.get());
    // The right line differs only in its last byte, at index 70,000. The row still counts as
    // modified although the text handed back ends at kBufferSize - 1 and no longer reaches the
    // difference, and no range may point past that text.
    const auto side = view.rowSide(0, 1);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->kind, RowKind::modified);
    EXPECT_EQ(side->text.size(), DiffView::kBufferSize - 1);
    EXPECT_TRUE(side->changes.empty()) << "the change lies in the part that was cut";
}

TEST_F(DiffWindowTest, TintsTheChangedSideAndHighlightsChangedWords) {
    // Rows: 0 unchanged, 1 modified (four blanks added, all highlighted), 2 removed, 3 unchanged,
    // 4 added.
    const auto window = open("keep\nab\nremoved line\ntail\n", "keep\na    b\ntail\nadded line\n");
    ASSERT_NE(window, nullptr);
    window->show();
    DiffView* view = window->diffView();
    const RowKind kinds[] = {RowKind::unchanged, RowKind::modified, RowKind::removed,
                             RowKind::unchanged, RowKind::added};
    // The colours below mean something only if the engine paired the lines as listed, so the kinds
    // are settled first. The left side reports the row's kind even for an added row, where it has
    // no line.
    for (std::uint64_t row = 0; row < 5; ++row) {
        ASSERT_EQ(view->rowSide(row, 0)->kind, kinds[row]) << "row " << row;
    }

    const QImage image = view->viewport()->grab().toImage();
    const QColor background = view->palette().color(QPalette::Base);
    const double half = view->viewport()->width() * 0.5;
    const double lineHeight = view->lineHeight();
    // A point of a row's half clear of line numbers and text.
    auto at = [&](int row, int side) {
        return image.pixelColor(int(side * half + 2), int((row + 0.5) * lineHeight));
    };
    // These compare channels instead of naming exact colours, so a tint may shift a little and
    // still pass. The margin of 8 keeps white and grey from counting as a hue.
    auto reddish = [](QColor c) { return c.red() > c.green() + 8 && c.red() > c.blue() + 8; };
    auto greenish = [](QColor c) { return c.green() > c.red() + 8 && c.green() > c.blue() + 8; };
    auto yellowish = [](QColor c) { return c.red() > c.blue() + 8 && c.green() > c.blue() + 8; };

    EXPECT_EQ(at(0, 0), background);
    EXPECT_EQ(at(0, 1), background);
    EXPECT_TRUE(yellowish(at(1, 0)) && yellowish(at(1, 1))) << "modified: both halves";
    EXPECT_TRUE(reddish(at(2, 0))) << at(2, 0).name().toStdString();
    EXPECT_EQ(at(2, 1), background) << "removed: the left half only";
    EXPECT_EQ(at(4, 0), background) << "added: the right half only";
    EXPECT_TRUE(greenish(at(4, 1))) << at(4, 1).name().toStdString();

    // The middle of the highlighted blanks is a stronger yellow than the row's tint.
    const double charWidth = QFontMetricsF(view->rowFont()).horizontalAdvance(QLatin1Char('0'));
    // The text starts 72 in from its half, 8 beyond the gutter's hairline at 64. In "a    b" the
    // blanks fill columns 1 to 4, from 1 to 5 character widths, so their middle is at 3. Blanks
    // leave no ink that could hide the highlight.
    const QColor changed = image.pixelColor(int(half + 72 + 3 * charWidth), int(1.5 * lineHeight));
    EXPECT_TRUE(yellowish(changed));
    EXPECT_LT(changed.blue(), at(1, 1).blue() - 20) << changed.name().toStdString();

    // Hairlines between the halves and after each gutter, over the tints too.
    for (const int x : {int(half), 64, int(half) + 64}) {
        // Row 0 has no tint, so a hairline only has to differ from the background there. Row 2 is
        // tinted on the left alone, so each position is compared with its own half: the middle
        // line and the one at 64 with the red tint, the last with the plain background.
        EXPECT_NE(image.pixelColor(x, int(0.5 * lineHeight)), background) << "x " << x;
        EXPECT_NE(image.pixelColor(x, int(2.5 * lineHeight)), at(2, x > half ? 1 : 0)) << "x " << x;
    }
}

TEST_F(DiffWindowTest, LineNumbersOfSevenDigitsStayInTheirGutter) {
    Preferences::setFontSize(20);
    // The last rows show line numbers of seven digits on both sides.
    QByteArray text;
    for (int i = 0; i < 1000050; ++i) text += "a\n";
    const auto window = open(text, text);
    ASSERT_NE(window, nullptr);
    window->show();
    DiffView* view = window->diffView();
    // Only the last rows have numbers of seven digits, so the view goes to the end before the
    // gutter is measured and painted.
    view->scrollToContentY(view->maxScrollY());
    const QFontMetricsF metrics(view->rowFont());
    EXPECT_GE(view->gutterWidth(), metrics.horizontalAdvance(QStringLiteral("1000050")) + 8);

    // The first row's number on the right is drawn whole: its ink spans about its full advance,
    // not only the part a narrow gutter leaves of it ("000021" for 1000021).
    const QImage image = view->viewport()->grab().toImage();
    const QColor background = view->palette().color(QPalette::Base);
    const int half = int(view->viewport()->width() * 0.5);
    // The extremes start reversed. If no ink is found, the span comes out as minus the image
    // width, and the check below fails instead of passing on nothing.
    int leftmost = image.width(), rightmost = -1;
    for (int y = 0; y < int(view->lineHeight()); ++y) {
        // The margin of 2 at each end keeps the hairlines in the middle and after the gutter from
        // being taken for ink. The files are identical, so no tint colours the row and whatever
        // differs from the background belongs to the number.
        for (int x = half + 2; x < half + int(view->gutterWidth()) - 2; ++x) {
            if (image.pixelColor(x, y) == background) continue;
            leftmost = std::min(leftmost, x);
            rightmost = std::max(rightmost, x);
        }
    }
    EXPECT_GE(rightmost - leftmost + 1, 0.8 * metrics.horizontalAdvance(QStringLiteral("1000050")));
}

TEST_F(DiffWindowTest, ScrollsSidewaysToChangesPastTheVisibleWidth) {
    // The change lies 300 characters into the line, far past what a half shows.
    const QByteArray prefix(300, 'x');
    const auto window = open("head\n" + prefix + "old\n", "head\n" + prefix + "new\n");
    ASSERT_NE(window, nullptr);
    window->show();
    DiffView* view = window->diffView();
    const double lineHeight = view->lineHeight();
    const double half = view->viewport()->width() * 0.5;
    // Pixels of row 1's right half on the changed bytes' stronger yellow (bright: not text).
    auto highlighted = [&] {
        const QImage image = view->viewport()->grab().toImage();
        const QColor tint = image.pixelColor(int(half + 2), int(1.5 * lineHeight));
        int count = 0;
        for (int x = int(half) + 2; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, int(1.5 * lineHeight));
            count += c.red() > 230 && c.green() > 190 && c.blue() < tint.blue() - 40;
        }
        return count;
    };
    EXPECT_EQ(highlighted(), 0) << "the change is out of sight at first";

    QScrollBar* bar = view->horizontalScrollBar();
    // The bar may have no range until pending events have run, and setting it to a maximum of 0
    // would scroll nowhere.
    ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    EXPECT_GT(highlighted(), 0) << "scrolled to the end of the line, the change shows";
    EXPECT_EQ(view->scrollY(), 0) << "sideways only";
}

TEST(DiffViewScrolling, MapsTheContentOntoTheScrollBar) {
    // Small comparisons scroll by pixels; taller ones than the bar can count are scaled.
    EXPECT_EQ(DiffView::barMaximum(1000), 1000);
    EXPECT_EQ(DiffView::barValue(500, 1000), 500);
    EXPECT_EQ(DiffView::contentY(500, 1000), 500);
    EXPECT_EQ(DiffView::barValue(2000, 1000), 1000) << "clamped";
    EXPECT_EQ(DiffView::barMaximum(0), 0);

    // 4e9 is more than a 32-bit int can hold, and a QScrollBar counts in ints, so the content is
    // scaled to kMaxBarValue steps and the last step must still reach the very end.
    const double tall = 4e9;
    EXPECT_EQ(DiffView::barMaximum(tall), DiffView::kMaxBarValue);
    EXPECT_EQ(DiffView::contentY(DiffView::kMaxBarValue, tall), tall);
    // One bar step now covers nearly 2 pixels or more, so a round trip through an integer cannot
    // return the exact position. The tolerance of 4 allows for that rounding.
    EXPECT_NEAR(DiffView::contentY(DiffView::barValue(1.5e9, tall), tall), 1.5e9, 4);
}

// ---- Closing -----------------------------------------------------------------------------------

TEST_F(DiffWindowTest, ClosingFreesTheComparisonAndLeavesTheOwnersList) {
    // The application's list of comparison windows, as its controller keeps it.
    std::vector<std::unique_ptr<DiffWindowController>> diffControllers;
    diffControllers.push_back(open("a\n", "b\n"));
    ASSERT_NE(diffControllers.back(), nullptr);
    // The list gives up its entry during close(), so the test keeps a plain pointer for the calls
    // after it. That pointer stays good until the deferred deletion runs, and the QPointer turns
    // null at that moment.
    DiffWindowController* window = diffControllers.back().get();
    QPointer<DiffWindowController> alive(window);
    int closings = 0;
    QObject::connect(window, &DiffWindowController::closing, [&](DiffWindowController* closed) {
        ++closings;
        EXPECT_EQ(closed->diff(), nullptr) << "freed before the owner hears of it";
        EXPECT_EQ(closed->diffView()->diff(), nullptr);
        std::erase_if(diffControllers, [&](auto& kept) {
            if (kept.get() != closed) return false;
            // The signal arrives while the window is still inside its own close(). Letting the
            // unique_ptr destroy it here would delete an object whose code is still running, so
            // ownership is released and the deletion waits for the event loop.
            kept.release()->deleteLater();
            return true;
        });
    });
    window->show();
    window->nextHunk();
    EXPECT_EQ(window->currentHunk(), 0);

    EXPECT_TRUE(window->close());
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(diffControllers.empty());
    // The window object still exists because no events have been processed since it was closed.
    // Its view must now report no rows, and stepping must leave the index where it was.
    EXPECT_EQ(window->diffView()->rowSide(0, 0), std::nullopt) << "nothing drawn from a freed one";
    window->nextHunk();
    EXPECT_EQ(window->currentHunk(), 0) << "no hunks once closed";
    window->close();
    EXPECT_EQ(closings, 1) << "once";
    // The deferred deletion happens only once events are processed. Nothing may use the plain
    // pointer after this.
    EXPECT_TRUE(processEventsUntil([&] { return alive.isNull(); }));
}

TEST_F(DiffWindowTest, OpensWhereTheLastComparisonWasClosed) {
    const auto first = open("a\n", "b\n");
    ASSERT_NE(first, nullptr);
    const QRect screen = first->screen()->availableGeometry();
    // Nothing has been closed yet in this test, so the window takes its default place, the centre
    // of the screen. It has not been shown, so the frame adds nothing to the geometry.
    EXPECT_EQ(first->frameGeometry().center(), screen.center()) << "centred without a frame";
    first->show();
    first->setGeometry(40, 50, 900, 700);
    // Closing is what records the place, so the second window has to be made after this call. It
    // gets the rectangle on creation, without being shown.
    first->close();

    const auto second = open("a\n", "b\n");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->geometry(), QRect(40, 50, 900, 700));
}
