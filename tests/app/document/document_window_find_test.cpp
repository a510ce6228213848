// DocumentWindowController: the find bar, stepping between matches, the filter bar with its level
// pills, and the texts of the status line and the two count labels.

#include "app/document/level_filter_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_view.h"
#include "app/support/label_color.h"
#include "app/support/search_field.h"
#include "app/support/segmented_control.h"
#include "app/support/selection_debug.h"
#include "tests/app/document_window_test_support.h"
#include "tests/app/scoped_environment.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// Searches and filter changes finish in the event loop, so the helpers that start one also wait
// for it. A test can then read labels, counts and the selection straight after the call.
class DocumentWindowFind : public DocumentWindowTest {
  protected:
    // Runs a search from the find field and waits for it to settle.
    static void search(DocumentWindowController& window, const QString& text, bool jump = false) {
        // runSearch() is called directly with the same text, so no key press is needed. The field
        // is filled as well because a later regex toggle searches again for what it holds.
        window.findField()->setText(text);
        window.runSearch(text, jump);
        // ASSERT_TRUE leaves only this helper, not the test that called it. After a timeout the
        // test runs on with a recorded failure, and its later expectations may fail too.
        ASSERT_TRUE(settleSearch(window));
    }

    // The pill is an index into the level control, one of the k constants below, not a bit of the
    // level mask.
    static void setPill(DocumentWindowController& window, int pill, bool on) {
        window.levelControl()->setEnabled(pill, on);
        settleFilter(window);
    }

    static std::int64_t selectedSourceLine(DocumentWindowController& window) {
        const auto anchor = window.logView()->selectionAnchor();
        if (!anchor) return -1;
        return ox_view_source_line(window.logDocument()->view(), std::uint64_t(anchor->line));
    }

    // The key under which the results store holds the set of this window's own search, as opposed
    // to the all-files set, which is keyed by allFilesToken().
    static const SearchResultSet::Scope fileScope(DocumentWindowController& window) {
        return SearchResultSet::Scope::file(*window.logDocument());
    }
};

// Positions of the pills in the level control, from the first to the last. A pill may stand for
// more than one level bit, so these cannot be used as shifts into levelMask.
constexpr int kErr = 0;
constexpr int kWrn = 1;
constexpr int kInf = 2;
constexpr int kDbg = 3;

// 1 plain line, then 40 lines with "needle": the 5 at i % 8 == 0 are ERROR lines, the others INFO.
QByteArray needles() {
    QByteArray bytes = "plain start\n";
    for (int i = 0; i < 40; ++i) {
        bytes += (i % 8 == 0 ? "ERROR needle " : "INFO needle ") + QByteArray::number(i) + '\n';
    }
    return bytes;
}

// The set headers and match rows of the window's results pane, as it shows them now.
QStringList paneRows(DocumentWindowController& window) {
    const SearchResultsView& pane = *window.resultsView();
    QStringList rows;
    for (int row = 0; row < pane.rowCount(); ++row) {
        // File header rows are left out, so a set with two matches gives three strings: its header
        // and the two matches.
        if (pane.row(row)->kind != SearchResultsRow::Kind::fileHeader) {
            rows << pane.displayedText(row);
        }
    }
    return rows;
}

}  // namespace

// Each change of the filter narrows or widens the results pane, its header and the find bar to
// the matches the view shows, and to no others.
TEST_F(DocumentWindowFind, TheResultsPaneAndTheFindBarFollowEveryFilterChange) {
    // The store is shared by the whole process, and the summary counts its sets. A set left by an
    // earlier test would turn "1 search" into a larger number.
    SearchResultsStore::shared().removeAllForTest();
    DocumentWindowController& window =
        openWindow(lines(10, [](int i) { return "foo " + QByteArray::number(i + 1); }),
                   QStringLiteral("ten.log"));
    search(window, QStringLiteral("foo"));
    ASSERT_TRUE(window.resultsVisible());

    // Rows show one-based line numbers. A single arg() call replaces both %1 marks, so i = 3 gives
    // "3: foo 3".
    QStringList everyLine;
    for (int i = 1; i <= 10; ++i) everyLine << QStringLiteral("%1: foo %1").arg(i);
    // The cases run in this order on one window, so each starts from the filter before it:
    // narrowed, swapped for another, then removed. "foo 1" keeps two lines because it also occurs
    // in "foo 10". The "10 in file" part appears only while the filter hides matches.
    const struct {
        const char* filter;
        QStringList rows;
        QString found;
        QString summary;
    } cases[] = {
        {"foo 1",
         {QStringLiteral("\"foo\" \u2014 2 matches in ten.log"), QStringLiteral("1: foo 1"),
          QStringLiteral("10: foo 10")},
         QStringLiteral("2 found \u00b7 10 in file"),
         QStringLiteral("1 search \u00b7 2 matches")},
        {"foo 2",
         {QStringLiteral("\"foo\" \u2014 1 match in ten.log"), QStringLiteral("2: foo 2")},
         QStringLiteral("1 found \u00b7 10 in file"),
         QStringLiteral("1 search \u00b7 1 match")},
        {"", QStringList{QStringLiteral("\"foo\" \u2014 10 matches in ten.log")} + everyLine,
         QStringLiteral("10 found"), QStringLiteral("1 search \u00b7 10 matches")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        window.filterField()->setText(QString::fromLatin1(c.filter));
        // The search is not run again here. Only the filter is applied, and the pane and the
        // labels have to follow the finished search by themselves.
        window.filterChanged();
        settleFilter(window);
        EXPECT_EQ(paneRows(window), c.rows);
        EXPECT_EQ(window.findCountLabel()->text(), c.found);
        EXPECT_EQ(window.resultsView()->summaryLabel()->text(), c.summary);
    }
}

// The same text is searched in both modes. As literal text "a.b" is found in the first line only.
// As a pattern the dot stands for exactly one character, so "axb" matches too, while "ab" has
// nothing for the dot and stays out.
TEST_F(DocumentWindowFind, LiteralTextMatchesOnlyItselfAndRegexModeMatchesThePattern) {
    DocumentWindowController& window = openWindow("a.b\naxb\nab\n");
    search(window, QStringLiteral("a.b"));
    EXPECT_EQ(ox_search_match_count(window.logDocument()->search()), 1u);
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("1 found"));

    // The click alone must start the new search with the text already in the field, as runSearch()
    // is not called again.
    window.findRegexToggle()->click();
    ASSERT_TRUE(settleSearch(window));
    EXPECT_EQ(ox_search_match_count(window.logDocument()->search()), 2u);
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("2 found"));
}

TEST_F(DocumentWindowFind, EmptyFindTextEndsTheSearchClosesItsSetAndHidesThePane) {
    DocumentWindowController& window = openWindow(needles());
    search(window, QStringLiteral("needle"));
    EXPECT_TRUE(window.resultsVisible());
    // Checks that the set exists first, so that its absence after the empty search means it was
    // closed and not that it was never made.
    ASSERT_TRUE(SearchResultsStore::shared().set(fileScope(window)));
    // The 40 matches have at least one header row above them, hence more than 40 rows.
    EXPECT_GT(window.resultsView()->rowCount(), 40) << "the pane lists the file's matches";
    EXPECT_TRUE(window.findNextButton()->isEnabled());
    EXPECT_TRUE(window.statusLabel()->text().contains(QStringLiteral("40 matches")));

    // An empty text ends the search before the call returns, so there is no wait before the checks
    // that follow.
    window.runSearch(QString(), false);  // reports 0 at once
    EXPECT_FALSE(window.logDocument()->searchActive);
    EXPECT_FALSE(window.resultsVisible());
    EXPECT_FALSE(SearchResultsStore::shared().set(fileScope(window)));
    EXPECT_FALSE(window.findNextButton()->isEnabled());
    EXPECT_EQ(window.findCountLabel()->text(), QString());
}

TEST_F(DocumentWindowFind, InvalidRegexSearchIsRefusedInRed) {
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow(needles());
    // setChecked() does not emit clicked(), so the handler is called by hand. Elsewhere click()
    // does both steps at once.
    window.findRegexToggle()->setChecked(true);
    window.toggleFindRegex();
    // A lone "(" is an unclosed group. The refusal must still count as a settled search, since the
    // helper asserts that the wait succeeds.
    search(window, QStringLiteral("("));
    EXPECT_EQ(beeps.count, 1);
    // The find bar has the error in lower case, while the window and the results pane have the
    // same refusal with a capital.
    EXPECT_EQ(window.searchError(), QStringLiteral("invalid pattern"));
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("invalid pattern"));
    EXPECT_EQ(textColorOf(window.findCountLabel()), systemRedColor());
    EXPECT_EQ(window.refusal(), QStringLiteral("Invalid pattern"));
    EXPECT_EQ(window.resultsView()->refusal(), QStringLiteral("Invalid pattern"));

    // A valid pattern must clear all three records of the refusal. The group also proves that
    // regex mode is still on: taken literally, "need(le)" occurs in no line, but as a pattern it
    // finds all 40.
    search(window, QStringLiteral("need(le)"));
    EXPECT_FALSE(window.searchError());
    EXPECT_FALSE(window.refusal());
    EXPECT_FALSE(window.resultsView()->refusal());
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("40 found"));
}

TEST_F(DocumentWindowFind, StepsThroughVisibleMatchesAndWrapsOnce) {
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow("x\nhit 1\nx\nhit 3\nx\nhit 5\nx\n");
    search(window, QStringLiteral("hit"));
    for (std::int64_t expected : {1, 3, 5, 1}) {
        window.findNext();
        EXPECT_EQ(selectedSourceLine(window), expected);
    }
    window.findPrevious();  // from the first match back to the last
    EXPECT_EQ(selectedSourceLine(window), 5);
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("3 of 3"));
    EXPECT_TRUE(window.statusLabel()->text().contains(QStringLiteral("match 3 of 3")));
    // Wrapping in either direction is silent. A beep is kept for steps that find no visible match.
    EXPECT_EQ(beeps.count, 0);
}

// Return in the find field jumps to the first match and marks it as the current one, in the
// accent colour with light text, while the keys stay in the field; it stays marked when the view
// takes the keys and the caret moves to another line.
TEST_F(DocumentWindowFind, TheCurrentMatchIsMarkedWhereverTheFocusIs) {
    // Each pass opens its own window and closes it at the end, so the marks of the unwrapped pass
    // cannot carry over into the wrapped one.
    for (const bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapped" : "unwrapped");
        DocumentWindowController& window = openWindow("plain start\nfound the needle here\nend\n");
        LogTextView* view = window.logView();
        view->wordWrap = wrap;
        view->relayout();
        window.showFindBar();
        QTest::keyClicks(window.findField(), QStringLiteral("needle"));
        QTest::keyClick(window.findField(), Qt::Key_Return);
        ASSERT_TRUE(settleSearch(window));
        // The mark is waited for separately, because a settled search does not by itself show that
        // the view has taken over the current match.
        ASSERT_TRUE(processEventsUntil([&] { return view->currentMatchLine == 1; }));
        ASSERT_EQ(window.focusWidget(), static_cast<QWidget*>(window.findField()));

        // Both colours come from the Active group on purpose. The find field has the keys at
        // first, and the match must not be drawn in the paler inactive colours for that reason.
        const QColor accent = view->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor light = view->palette().color(QPalette::Active, QPalette::HighlightedText);
        // Where "needle" (columns 10 to 15 of view line 1) lies on screen.
        const auto matchRect = [&] {
            // renderedRect() is in document coordinates, so the scroll offset is taken off to get
            // viewport pixels, which is what the grab holds. "found the " is 10 characters and
            // "needle" is 6, each one charWidth() wide. The position is worked out afresh on each
            // call and assumes that the match lies in the first row of its line, also when
            // wrapped.
            const QRectF row = view->renderedRect(1).value();
            return QRectF(view->textLeftEdge() + 10 * view->charWidth(), row.top(),
                          6 * view->charWidth(), view->rowHeight())
                .translated(-view->visibleRect().topLeft())
                .toAlignedRect();
        };
        const auto expectMarked = [&](const char* when) {
            SCOPED_TRACE(when);
            const QImage image = view->viewport()->grab().toImage();
            const QRect match = matchRect();
            // toAlignedRect() rounds outwards, so the outermost pixels may belong to the
            // surroundings. One pixel further in is inside the match and still clear of the
            // letters.
            EXPECT_EQ(image.pixelColor(match.left() + 1, match.top() + 1), accent);
            // Smoothed letter edges blend the two colours, so only some pixels have the exact
            // light colour. One is enough, and an exact count would depend on the font.
            int lightPixels = 0;
            for (int x = match.left(); x <= match.right(); ++x) {
                for (int y = match.top(); y <= match.bottom(); ++y) {
                    if (image.pixelColor(x, y) == light) ++lightPixels;
                }
            }
            EXPECT_GT(lightPixels, 0) << "the letters are drawn in the light text colour";
        };
        expectMarked("the find field has the keys");
        // Focus and selection both move away from the match, which separates the mark from the
        // selection: it must come from currentMatchLine and not from where the caret is.
        view->setFocus();
        view->setSelectedViewLine(0);
        expectMarked("the caret is on another line");
        window.close();
    }
}

// The step buttons name their shortcuts as the menus write them.
TEST_F(DocumentWindowFind, StepButtonsNameTheirShortcutsAsTheMenusDo) {
    DocumentWindowController& window = openWindow(needles());
    EXPECT_EQ(window.findPrevButton()->toolTip(), QStringLiteral("Previous match (Ctrl+Shift+G)"));
    EXPECT_EQ(window.findNextButton()->toolTip(), QStringLiteral("Next match (Ctrl+G)"));
}

TEST_F(DocumentWindowFind, CountLabelNamesTheMatchesTheFilterHides) {
    DocumentWindowController& window = openWindow(needles());
    search(window, QStringLiteral("needle"));
    setPill(window, kInf, false);  // 5 of the 40 matches stay visible

    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("5 found \u00b7 40 in file"));
    for (int i = 0; i < 3; ++i) window.findNext();
    EXPECT_EQ(selectedSourceLine(window), 1 + 16);
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("3 of 5 \u00b7 40 in file"));
    // The filter bar counts lines, not matches: the 5 ERROR lines and "plain start", which has no
    // level and is not hidden by the INFO pill.
    EXPECT_EQ(window.filterCountLabel()->text(), QStringLiteral("\u2713 6 of 41 lines"));
    EXPECT_TRUE(
        window.statusLabel()->text().startsWith(QStringLiteral("6 of 41 lines   \u00b7   ")));
}

// A count of one takes the singular on the status line and in the filter bar; with a filter, the
// noun goes with the whole ("0 of 1 line").
TEST_F(DocumentWindowFind, ACountOfOneIsSingular) {
    // A final newline ends a line and does not begin another, so "\n" is one line of one byte and
    // "INFO a\nINFO b\n" is two lines of 14 bytes. Sizes are of the whole file even when the
    // filter hides lines, as in the last two cases. The filter count is empty while nothing
    // filters.
    const struct {
        const char* name;
        QByteArray bytes;
        bool infoShown;
        const char* status;  // its lines and size parts
        const char* filterCount;
    } cases[] = {
        {"one line", "INFO a line that is forty-one bytes long\n", true,
         "1 line   \u00b7   41 bytes", ""},
        {"one empty line of one byte", "\n", true, "1 line   \u00b7   1 byte", ""},
        {"two lines", "INFO a\nINFO b\n", true, "2 lines   \u00b7   14 bytes", ""},
        {"none shown of one", "INFO a\n", false, "0 of 1 line   \u00b7   7 bytes",
         "\u2713 0 of 1 line"},
        {"one shown of two", "INFO a\nERROR b\n", false, "1 of 2 lines   \u00b7   15 bytes",
         "\u2713 1 of 2 lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentWindowController& window = openWindow(c.bytes, QString::fromLatin1(c.name));
        if (!c.infoShown) setPill(window, kInf, false);
        window.updateStatus();
        // The status line may have more parts after the size, so it is cut at the separator and
        // only the first two parts, lines and size, are compared.
        const QStringList parts =
            window.statusLabel()->text().split(QStringLiteral("   \u00b7   "));
        EXPECT_EQ(parts.mid(0, 2).join(QStringLiteral("   \u00b7   ")).toStdString(), c.status);
        EXPECT_EQ(window.filterCountLabel()->text().toStdString(), c.filterCount);
    }
}

TEST_F(DocumentWindowFind, MatchesOnlyInHiddenLinesAreNotedAndCannotBeSteppedTo) {
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow(needles());
    // The pills are set before the search, so its jump already works on the filtered view, where
    // none of the 40 matches is left.
    setPill(window, kErr, false);
    setPill(window, kInf, false);  // only "plain start" is left
    search(window, QStringLiteral("needle"), true);
    EXPECT_EQ(beeps.count, 1) << "the jump to the first match finds none visible";
    EXPECT_TRUE(window.findCountLabel()->text().endsWith(QStringLiteral(" 40 in file")));
    EXPECT_TRUE(window.statusLabel()->text().contains(QStringLiteral("no matches")));
    EXPECT_FALSE(window.findNextButton()->isEnabled());
    // Called directly, because the button is disabled. The step itself must also cope with no
    // visible match, and it beeps a second time.
    window.findNext();
    EXPECT_EQ(beeps.count, 2);
}

TEST_F(DocumentWindowFind, SearchWithJumpRevealsTheFirstMatchTheFilterShows) {
    DocumentWindowController& window = openWindow(needles());
    setPill(window, kErr, false);
    search(window, QStringLiteral("needle"), true);  // the first match, line 1, is an ERROR
    EXPECT_EQ(selectedSourceLine(window), 2);
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("1 of 35 \u00b7 40 in file"));
}

TEST_F(DocumentWindowFind, PillsChangeOnlyTheirOwnLevelBits) {
    DocumentWindowController& window = openWindow(needles());
    EXPECT_EQ(window.filterCountLabel()->text(), QString()) << "nothing filters";
    setPill(window, kErr, false);
    EXPECT_EQ(window.logDocument()->levelMask, 79u);
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 36u);
    for (int pill : {kWrn, kInf, kDbg}) setPill(window, pill, false);
    // The other three pills together clear the low four bits: 79 - 15 = 64. No pill holds the last
    // bit, which keeps lines without a level, here "plain start", in the view.
    EXPECT_EQ(window.logDocument()->levelMask, 64u);
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 1u) << "unlevelled lines stay";
    // Switching the pills on again must restore exactly the starting mask, and with it the empty
    // count label, as nothing is filtered any more.
    for (int pill : {kErr, kWrn, kInf, kDbg}) setPill(window, pill, true);
    EXPECT_EQ(window.logDocument()->levelMask, 127u);
    EXPECT_EQ(window.filterCountLabel()->text(), QString());
}

TEST_F(DocumentWindowFind, FilterTextIsLiteralUnlessRegexAndABadPatternKeepsTheOldFilter) {
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow("f(x)\nplain\ng(y)\n");
    window.toggleFilterBar();
    // Without regex mode the parenthesis is an ordinary character, found in "f(x)" and "g(y)". It
    // is escaped before it reaches the document, which is why regexPattern is checked for a
    // backslash and a parenthesis further down.
    window.filterField()->setText(QStringLiteral("("));
    window.filterChanged();
    settleFilter(window);
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 2u);

    // The click applies the text at once, and a refusal is known when it returns, so no wait is
    // needed before the checks.
    window.filterRegexToggle()->click();  // the same text is now a broken pattern
    EXPECT_EQ(beeps.count, 1);
    ASSERT_TRUE(window.filterError());
    EXPECT_EQ(window.filterCountLabel()->text(), QStringLiteral("invalid pattern"));
    EXPECT_EQ(textColorOf(window.filterCountLabel()), systemRedColor());
    EXPECT_EQ(window.filterField()->toolTip(), *window.filterError());
    EXPECT_EQ(*window.filterError(), QStringLiteral("missing ): (")) << "the text as typed";
    // The document still has the escaped pattern of the earlier, valid filter. The refused one
    // never replaces it, so the view stays as it was.
    EXPECT_EQ(window.logDocument()->regexPattern, QStringLiteral("\\("));
    EXPECT_EQ(window.filterField()->placeholderText(),
              QStringLiteral("Filter lines with a regex\u2026"));
    EXPECT_EQ(window.filterToolbarButton()->toolTip(), QStringLiteral("Filter lines by regex"));

    // Clearing has to undo each trace of the refusal as well as the filter: the error, the text,
    // the document's pattern, the red colour and the tooltip, which goes back from the error to
    // the help text.
    window.clearFilters();
    settleFilter(window);
    EXPECT_FALSE(window.filterError());
    EXPECT_EQ(window.filterField()->text(), QString());
    EXPECT_EQ(window.logDocument()->regexPattern, QString());
    EXPECT_EQ(window.filterCountLabel()->text(), QString());
    EXPECT_NE(textColorOf(window.filterCountLabel()), systemRedColor());
    EXPECT_EQ(window.filterField()->toolTip(),
              QStringLiteral(
                  "Show only lines matching this pattern (RE2 regex). Press Return to apply."));
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 3u);
}

// The error of a refused pattern quotes the pattern, which is the user's text and never markup.
TEST_F(DocumentWindowFind, ARefusedFilterPatternIsQuotedAsTyped) {
    RecordedBeeps beeps;
    DocumentWindowController& window = openWindow("plain\n");
    window.toggleFilterBar();
    window.filterRegexToggle()->click();
    // The open parenthesis makes the pattern invalid, and the tags around it make the error look
    // like rich text.
    window.filterField()->setText(QStringLiteral("<b>bold(<img src=\"x.png\">"));
    window.filterChanged();
    ASSERT_TRUE(window.filterError());
    EXPECT_EQ(*window.filterError(), QStringLiteral("missing ): <b>bold(<img src=\"x.png\">"));
    // Qt renders a tooltip that looks like rich text as markup, which would swallow the tags. The
    // comparison is therefore made on the text as shown and not on the raw tooltip string.
    EXPECT_EQ(shownAsRichOrPlain(window.filterField()->toolTip()).toStdString(),
              window.filterError()->toStdString());
}

TEST_F(DocumentWindowFind, HidingTheFilterBarSetsTheTextAsideAndShowingItAppliesItAgain) {
    DocumentWindowController& window = openWindow(needles());
    window.focusFilterField();
    EXPECT_TRUE(window.filterBarVisible());
    window.filterField()->setText(QStringLiteral("needle 3"));
    window.filterChanged();
    setPill(window, kErr, false);
    // 3 and 30 ... 39, but not the ERROR line 32
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 10u);

    // Hiding the bar clears the pattern in the document but not the pills. Only the 5 ERROR lines
    // stay hidden, so the view has 41 - 5 = 36 lines.
    window.toggleFilterFromToolbar();
    settleFilter(window);
    EXPECT_FALSE(window.filterBarVisible());
    EXPECT_EQ(window.logDocument()->regexPattern, QString());
    EXPECT_EQ(window.logDocument()->levelMask, 79u) << "the pills stay in force";
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 36u);

    // Nothing is typed again. The 10 lines can come back only if the text was kept while the bar
    // was hidden.
    window.toggleFilterBar();
    settleFilter(window);
    EXPECT_EQ(ox_view_line_count(window.logDocument()->view()), 10u);
}

TEST_F(DocumentWindowFind, AllFilesSummaryCountsFilesAndMatches) {
    DocumentWindowController& window = openWindow(needles());
    // Segment 1 is the all-files scope, the same one that showFindBarAllFiles() selects.
    window.scopeControl()->setSelectedSegment(1);
    // Builds one result per count. The names may repeat, as the label is made from the number of
    // files and their matches alone.
    const auto files = [](std::initializer_list<std::int64_t> counts) {
        std::vector<SearchFileResult> files;
        for (std::int64_t count : counts) {
            SearchFileResult file;
            file.displayName = QStringLiteral("f.log");
            file.totalMatches = count;
            files.push_back(file);
        }
        return files;
    };
    // Matches are added up over the files, and a file counts as found only if it has any: 5 + 0 +
    // 7 gives 12 in 2 of 3 files. With no match at all the label names just the files searched,
    // and a stopped run says so first.
    const struct {
        const char* name;
        std::vector<SearchFileResult> files;
        bool stopped;
        QString expected;
    } cases[] = {
        {"matches in two of three", files({5, 0, 7}), false, QStringLiteral("12 in 2 of 3 files")},
        {"one file without", files({0}), false, QStringLiteral("not found in 1 file")},
        {"stopped", files({4, 3}), true, QStringLiteral("stopped \u2014 7 found in 2 files")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRunResult result;
        result.pattern = QStringLiteral("needle");
        result.files = c.files;
        result.wasStopped = c.stopped;
        // The finished result is handed over directly, so no file is searched and the counts are
        // exactly those of the table. The pane must be shown even for the result without matches.
        window.multiSearch().onFinished(result);
        EXPECT_EQ(window.findCountLabel()->text(), c.expected);
        EXPECT_TRUE(window.resultsVisible());
    }
    // The shared store outlives this window's test, so the set made by the calls above is closed
    // here and cannot appear in later ones.
    SearchResultsStore::shared().closeSet(SearchResultSet::Scope::allFiles(window.allFilesToken()));
}

TEST_F(DocumentWindowFind, AllFilesSearchOfOneWindowReportsThroughTheFindBar) {
    DocumentWindowController& window = openWindow(needles());
    window.showFindBarAllFiles();
    EXPECT_TRUE(window.findBarVisible());
    EXPECT_EQ(window.scopeControl()->selectedSegment(), 1);
    EXPECT_EQ(window.findField()->placeholderText(), QStringLiteral("Find in all open files"));
    window.findField()->setText(QStringLiteral("needle"));
    window.findFieldChanged(true);
    // The all-files search has its own runner, which settleSearch() is not used for, so the test
    // processes events until that runner stops.
    ASSERT_TRUE(processEventsUntil([&] { return !window.multiSearch().isRunning(); }));
    ASSERT_TRUE(window.multiResult());
    // The noun goes with the number of files searched, hence "1 of 1 file" in the singular.
    EXPECT_EQ(window.findCountLabel()->text(), QStringLiteral("40 in 1 of 1 file"));
    EXPECT_TRUE(window.resultsVisible());
    const auto set =
        SearchResultsStore::shared().set(SearchResultSet::Scope::allFiles(window.allFilesToken()));
    ASSERT_TRUE(set);
    EXPECT_FALSE(window.logDocument()->searchActive) << "the window's own search is not used";

    // The pane's close button ends the search and closes the window's all-files set.
    window.resultsView()->closeClicked();
    EXPECT_FALSE(window.resultsVisible());
    EXPECT_FALSE(
        SearchResultsStore::shared().set(SearchResultSet::Scope::allFiles(window.allFilesToken())));
}

TEST_F(DocumentWindowFind, UntitledWindowHasNoStatusAndDisabledToolbarControls) {
    std::shared_ptr<LogDocument> untitled = LogDocument::untitled();
    ASSERT_TRUE(untitled);
    DocumentWindowController& window = openWindow(untitled);
    window.updateStatus();
    EXPECT_EQ(window.statusLabel()->text(), QString());
    const auto buttons = window.toolbar()->findChildren<QAbstractButton*>();
    // Without this check the loop would pass on a toolbar in which no button was found.
    ASSERT_FALSE(buttons.isEmpty());
    for (QAbstractButton* button : buttons)
        EXPECT_FALSE(button->isEnabled()) << qPrintable(button->objectName());
    // Streaming shows whether the placeholder's file is read, and is red only in a titled window.
    QToolButton* live = window.liveToolbarButton();
    ASSERT_TRUE(live);
    // Compared with the source's own state and not with a fixed value, so the test holds whether
    // or not the placeholder's file is being watched.
    EXPECT_EQ(live->isChecked(), ox_source_is_watching(untitled->source()) == 1);
    EXPECT_EQ(textColorOf(live), secondaryLabelColor(live));
}

TEST_F(DocumentWindowFind, ClosingTheWindowEndsItsSearchesAndDropsItsOwnSet) {
    DocumentWindowController& window = openWindow(needles());
    search(window, QStringLiteral("needle"));
    // The key is taken while the window still has its document, so the same set can be looked up
    // after close().
    const SearchResultSet::Scope scope = fileScope(window);
    ASSERT_TRUE(SearchResultsStore::shared().set(scope));
    // The controller must outlive close(), as its multi-file search is still asked about below.
    window.close();
    EXPECT_FALSE(SearchResultsStore::shared().set(scope));
    EXPECT_FALSE(window.multiSearch().isRunning());
}

// The selection debug log names the window's jumps in the words of the other records, and writes
// nothing but the records it knows.
TEST_F(DocumentWindowFind, TracesJumpsInTheDebugLogsOwnWords) {
    // Declared before the environment, so it is destroyed after it, and the directory still exists
    // for as long as the variable points to it.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    env.set("OX_DEBUG_SELECT", QByteArray("1"));
    // Comes after the variables are set and before the window opens, so the log starts with them
    // in force.
    SelectionDebug::resetForTest();

    DocumentWindowController& window = openWindow(needles());
    search(window, QStringLiteral("needle"), true);
    window.reveal(12);
    window.goToLineNumber(5);
    // The log is reset again before it is read, once the jumps are done.
    SelectionDebug::resetForTest();

    QFile file(runtime.filePath(QLatin1String(SelectionDebug::kFileName)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList messages;  // the records without their time and their stack frames
    for (const QString& line : lines) {
        // A record starts with its time, padded to 8 columns, and two spaces, so its message
        // begins at column 10, as in "   0.123  DWC.reveal(". A line with 11 leading spaces has no
        // time in it and is a stack frame of the record above.
        if (!line.startsWith(QString(11, u' '))) messages.append(line.mid(10));
    }
    EXPECT_TRUE(messages.contains(QStringLiteral("onSearchDone -> jumpToFirstMatch (count 40)")))
        << qPrintable(messages.join(u'\n'));
    // Searched in the full list and not in messages, because the line after the record is needed
    // to see its stack frame.
    const qsizetype reveal = lines.indexOf(
        QRegularExpression(QStringLiteral("^ *\\d+\\.\\d{3}  DWC\\.reveal\\(sourceLine: 12\\)$")));
    ASSERT_GE(reveal, 0) << qPrintable(lines.join(u'\n'));
    // Keeps the next line from reading past the end when the record is the last one in the log.
    ASSERT_LT(reveal + 1, lines.size());
    EXPECT_TRUE(lines[reveal + 1].startsWith(QString(11, u' '))) << "with its stack";

    // The beginnings of the record texts allowed in the log, cut off where the changing values
    // start. A new kind of record that these jumps can write has to be added here, or the loop
    // below fails on it.
    const QString known[] = {
        QStringLiteral("onSearchDone -> jumpToFirstMatch (count "),
        QStringLiteral("DWC.reveal(sourceLine: "),
        QStringLiteral("LogTextView.reveal(sourceLine: "),
        QStringLiteral("selectedViewLine "),
        QStringLiteral("scrollToViewLine("),
        QStringLiteral("pane "),
    };
    for (const QString& message : messages) {
        EXPECT_TRUE(std::any_of(std::begin(known), std::end(known), [&](const QString& start) {
            return message.startsWith(start);
        })) << qPrintable(message);
    }
}
