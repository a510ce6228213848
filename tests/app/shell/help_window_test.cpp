/*
 * Tests the help window from its text blocks up to the visible window. The text tests lay blocks
 * out in a QTextDocument of their own through body(), or read the document of the shared
 * controller. The command tests take lines out of assistantBlocks() by fixed index, 6 for the
 * assistant's command and 10 for the skill's copy command, and run them in a real shell, so a
 * block added before them shifts what is run. The window tests act on the one shared() controller,
 * whose scroll position and visibility carry over from test to test; they therefore set the scroll
 * position they need and close the window at the end.
 */
#include "app/shell/help_window_controller.h"

#include "app/shell/app_controller.h"
#include "app/shell/main_menu.h"
#include "app/shell/unsupported_file.h"

#include "app/support/feedback.h"
#include "app/support/support_contact.h"
#include "tests/app/app_test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Block = HelpWindowController::Block;

// Needs no window: body() writes into a local document and records where the headings landed. A
// caller that has no use for the positions passes no `ranges`; body() still needs a map to fill,
// so a local one takes them.
QString plainText(const QList<Block>& blocks,
                  HelpWindowController::HeadingRanges* ranges = nullptr) {
    QTextDocument document;
    HelpWindowController::HeadingRanges recorded;
    HelpWindowController::body(document, blocks, recorded);
    if (ranges) *ranges = recorded;
    return document.toPlainText();
}

// The block of the help text at the top of the visible area.
QTextBlock topVisibleBlock(QTextBrowser* view) {
    // cursorForPosition() takes viewport coordinates, so the same point gives a different block
    // once the view has scrolled. Two pixels below the edge picks the topmost line.
    return view->cursorForPosition(QPoint(40, 2)).block();
}

}  // namespace

// Besides the blank lines, this pins the recorded positions as indexes into the plain text.
// "First" is at 0 with length 5; "First", two newlines, "p" and three newlines make 11 characters,
// so "Second" is at 11 with length 6.
TEST(HelpWindow, HeadingsAreSetOffByBlankLinesExceptAtTheStart) {
    HelpWindowController::HeadingRanges ranges;
    const QString text =
        plainText({Block::heading(QStringLiteral("First")), Block::paragraph(QStringLiteral("p")),
                   Block::heading(QStringLiteral("Second")), Block::code(QStringLiteral("a\nb"))},
                  &ranges);
    EXPECT_EQ(text, QStringLiteral("First\n\np\n\n\nSecond\n\na\nb\n"));
    ASSERT_EQ(ranges.size(), 2);
    for (const QString& heading : {QStringLiteral("First"), QStringLiteral("Second")}) {
        const auto range = ranges.value(heading);
        // Cutting the heading out of the text by its range proves both location and length,
        // without numbers that change whenever the spacing does.
        EXPECT_EQ(text.mid(range.location, range.length), heading);
    }
}

// The help names every kind of compressed file that opening refuses, and only those.
TEST(HelpWindow, NamesEveryKindOfArchiveThatIsNotRead) {
    // Each row pairs the extension the help should name with the first bytes of such a file. The
    // lengths are given explicitly because the .xz row ends in a NUL byte, which a QByteArray made
    // from the bare literal would drop.
    const struct {
        const char* extension;
        QByteArray start;
    } kinds[] = {
        {".gz", QByteArray("\x1f\x8b\x08", 3)},
        {".bz2", QByteArray("BZh9", 4)},
        {".zst", QByteArray("\x28\xb5\x2f\xfd", 4)},
        {".xz", QByteArray("\xfd\x37\x7a\x58\x5a\x00", 6)},
        {".zip", QByteArray("PK\x03\x04", 4)},
    };
    QString note;
    for (const Block& block : HelpWindowController::blocks()) {
        // The sentence is found by its opening words. If they are reworded, the note stays empty,
        // the split below gives a single empty name, and the count of five fails.
        if (block.text.startsWith(QStringLiteral("Compressed archives"))) note = block.text;
    }
    // Takes what stands in the first pair of parentheses: "(.gz, .zip)" gives ".gz, .zip", which
    // the split turns into two names. The separator is a comma with one blank.
    const QRegularExpression listed(QStringLiteral("\\(([^)]*)\\)"));
    const QStringList named = listed.match(note).captured(1).split(QStringLiteral(", "));
    // The loop below shows that the five kinds are named; together with this count of five,
    // nothing else can be in the list.
    EXPECT_EQ(named.size(), int(std::size(kinds))) << qPrintable(note);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        const QString file = dir.filePath(QStringLiteral("app.log") + kind.extension);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kind.start + "rest of the archive");
        // Closing writes the buffered bytes to disk; reason() is given the path and could
        // otherwise find an empty file.
        out.close();
        EXPECT_TRUE(UnsupportedFile::reason(file)) << "opening refuses it";
        EXPECT_TRUE(named.contains(QString::fromLatin1(kind.extension))) << qPrintable(note);
    }
}

// The ranges are keyed by the heading's text. Two headings with the same text would share one
// entry, and the final count would then be smaller than the number of heading blocks.
TEST(HelpWindow, RecordsEveryHeadingOfTheHelpWhereItIs) {
    const auto& help = HelpWindowController::shared();
    const QString text = help.textView()->document()->toPlainText();
    int headings = 0;
    for (const Block& block : HelpWindowController::blocks()) {
        if (block.kind != Block::Kind::heading) continue;
        ++headings;
        ASSERT_TRUE(help.headingRanges().contains(block.text)) << qPrintable(block.text);
        const auto range = help.headingRanges().value(block.text);
        EXPECT_EQ(text.mid(range.location, range.length), block.text);
    }
    EXPECT_EQ(help.headingRanges().size(), headings);
    // show() with a topic is expected to land on this heading, so the text that heading() gives
    // must be one of the recorded keys.
    EXPECT_TRUE(help.headingRanges().contains(
        HelpWindowController::heading(HelpWindowController::Topic::aiAssistant)));
}

// The match is exact, upper and lower case included. A text that belongs to no topic gives
// nullopt, not some default topic.
TEST(HelpWindow, TopicsAreKnownByTheirHeadingOnly) {
    using Topic = HelpWindowController::Topic;
    EXPECT_EQ(HelpWindowController::topic(QStringLiteral("Using Ombrix from an AI assistant")),
              Topic::aiAssistant);
    EXPECT_EQ(HelpWindowController::topic(QStringLiteral("Getting help")), std::nullopt);
    EXPECT_EQ(HelpWindowController::topic(QStringLiteral("using ombrix from an ai assistant")),
              std::nullopt);
}

TEST(HelpWindow, SpeaksOfThisPlatform) {
    const QString text = HelpWindowController::shared().textView()->document()->toPlainText();
    // Words and symbols that belong to macOS. The blank after "Mac" and the slashes after ".app"
    // and "Library" keep the search from hitting ordinary words such as "Machine" or "Library".
    for (const QString& word :
         {QStringLiteral("⌘"), QStringLiteral("⇧"), QStringLiteral("⌥"), QStringLiteral("Finder"),
          QStringLiteral("Mac "), QStringLiteral(".app/"), QStringLiteral("Library/")}) {
        EXPECT_FALSE(text.contains(word)) << qPrintable(word);
    }
    // A shortcut appears in the plain text as its keys, a tab and its description.
    EXPECT_TRUE(text.contains(QStringLiteral("Ctrl+Shift+G\tFind previous")));
    EXPECT_TRUE(text.contains(QStringLiteral("Email %1. ").arg(QLatin1String(kSupportEmail))));
}

namespace {

// Runs a command line of the help in /bin/sh with HOME and PATH set, and gives its exit code.
int runInShell(const QString& command, const QString& home, const QString& path) {
    QProcess shell;
    // HOME and PATH are replaced in a copy of the environment, so the test's own process keeps its
    // values.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), path);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // False after ten seconds, or when the shell cannot be started. A shell still running is
    // killed when the QProcess goes out of scope.
    if (!shell.waitForFinished(10000)) return -1;
    const QByteArray errors = shell.readAllStandardError();
    // A command can complain and still exit with 0, so any error output counts as a failure.
    // ADD_FAILURE does not return, so the caller still gets the exit code.
    if (!errors.isEmpty()) ADD_FAILURE() << errors.constData();
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

}  // namespace

// The skill's install command, run by a shell, puts the skill's folder into ~/.claude/skills/,
// also in a home folder where Claude has not made ~/.claude or its skills folder yet.
// The commands are copied into a shell as they stand, from an installation whose path may hold
// blanks, quotes or a dollar sign.
TEST(HelpWindow, TheSkillInstallCommandWorksInAFreshHomeFolder) {
    const struct {
        const char* name;
        const char* madeBefore;  // under the home folder; empty for nothing
    } cases[] = {
        {"no ~/.claude", ""},
        {"~/.claude without skills", ".claude"},
        {"~/.claude/skills", ".claude/skills"},
    };
    // The second name holds blanks, double quotes, a dollar sign, a backslash and a single quote.
    // The single quote matters most: it would end a single-quoted string early, and $HOME would be
    // expanded if it were left outside the quotes.
    for (const char* installation : {"usr", "My \"Tools\" $HOME's \\x"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(installation) + ", " + c.name);
            // A new root for each combination: a SKILL.md copied in an earlier round would
            // otherwise satisfy the check below.
            QTemporaryDir root;
            ASSERT_TRUE(root.isValid());
            const QString prefix = root.filePath(QString::fromUtf8(installation));
            const QString skill = prefix + QStringLiteral("/share/ombrix/skills/ombrix");
            // Lays the skill out where the help looks for it, in share/ombrix beside the bin
            // folder that is passed to assistantBlocks().
            ASSERT_TRUE(QDir().mkpath(skill));
            QFile file(skill + QStringLiteral("/SKILL.md"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("# skill\n");
            file.close();
            const QString home = root.filePath(QStringLiteral("home"));
            // With an empty madeBefore the path is the home folder and a slash, so just the home
            // folder is made.
            ASSERT_TRUE(QDir().mkpath(home + u'/' + QLatin1String(c.madeBefore)));

            const QString command =
                HelpWindowController::assistantBlocks(prefix + QStringLiteral("/bin"))[10].text;
            // The real PATH is handed on because the command needs mkdir and cp.
            EXPECT_EQ(runInShell(command, home, qEnvironmentVariable("PATH")), 0)
                << qPrintable(command);
            // An exit code of 0 does not tell where the files went. Had cp put the folder's
            // contents straight into skills/, the ombrix level of this path would be missing.
            EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.claude/skills/ombrix/SKILL.md")))
                << qPrintable(command);
        }
    }
}

TEST(HelpWindow, TheClaudeCodeCommandHandsTheServerItsPathAsOneArgument) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A stand-in for the assistant's command line tool that writes down its arguments.
    const QString tools = root.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString argumentsFile = root.filePath(QStringLiteral("arguments"));
    QFile claude(tools + QStringLiteral("/claude"));
    ASSERT_TRUE(claude.open(QIODevice::WriteOnly));
    // "$@" in quotes passes each argument on whole, and printf repeats its format for each of
    // them. The output file's name comes in through the environment, which leaves the arguments
    // untouched.
    claude.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGUMENTS_FILE\"\n");
    claude.close();
    // The shell runs the file only if it may be executed. It also has to be closed by now: Linux
    // refuses to execute a file that is still open for writing.
    claude.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString binDir = root.filePath(QStringLiteral("My \"Tools\" $HOME's \\x/bin"));
    // The assignment in front of the command puts the variable into the environment of that one
    // command.
    const QString command = QStringLiteral("ARGUMENTS_FILE=%1 ").arg(argumentsFile) +
                            HelpWindowController::assistantBlocks(binDir)[6].text;
    ASSERT_EQ(runInShell(command, root.path(), tools + QStringLiteral(":/usr/bin:/bin")), 0)
        << qPrintable(command);
    QFile arguments(argumentsFile);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // The last argument's newline leaves an empty piece after the split, hence the empty string at
    // the end of the expected list. The path must be one entry, after the "--" that separates the
    // server's command from the tool's own options.
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()).split(u'\n'),
              (QStringList{QStringLiteral("mcp"), QStringLiteral("add"), QStringLiteral("ombrix"),
                           QStringLiteral("--"), HelpWindowController::mcpPath(binDir),
                           QStringLiteral("--allow"), QStringLiteral("/var/log"), QString()}));
}

// The paths are worked out from the text of the bin folder alone, so nothing needs to exist under
// /opt. The server lies in that folder itself, the skill in share next to it.
TEST(HelpWindow, AssistantSectionShowsThePathsOfTheInstallationItRunsFrom) {
    // A prefix with a blank and characters that JSON and the shell treat specially.
    const QString binDir = QStringLiteral("/opt/My \"Tools\"\\x/bin");
    const QString mcp = QStringLiteral("/opt/My \"Tools\"\\x/bin/ombrix-mcp");
    const QString skill = QStringLiteral("/opt/My \"Tools\"\\x/share/ombrix/skills/ombrix");
    EXPECT_EQ(HelpWindowController::mcpPath(binDir), mcp);
    EXPECT_EQ(HelpWindowController::skillPath(binDir), skill);

    const QList<Block> blocks = HelpWindowController::assistantBlocks(binDir);
    // The checks below index into the list, so a different number of blocks has to stop the test
    // here.
    ASSERT_EQ(blocks.size(), 12);
    EXPECT_EQ(blocks[2].text, mcp);

    const QString config = blocks[4].text;
    // Eight lines with seven newlines between them: the text does not end with a newline.
    EXPECT_EQ(config.count(u'\n') + 1, 8) << qPrintable(config);
    QJsonParseError error{};
    // Parsing shows that the quotes and the backslash in the path were escaped for JSON; the path
    // read back must equal the plain one.
    const QJsonObject root = QJsonDocument::fromJson(config.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << qPrintable(config);
    // A missing key gives an empty object and no error, so a wrong structure shows up in the next
    // two checks as an empty command and an empty list.
    const QJsonObject server =
        root[QStringLiteral("mcpServers")][QStringLiteral("ombrix")].toObject();
    EXPECT_EQ(server[QStringLiteral("command")].toString(), mcp);
    EXPECT_EQ(server[QStringLiteral("args")].toArray(),
              (QJsonArray{QStringLiteral("--allow"), QStringLiteral("/var/log")}));
    // Parsing ignores layout, so the text is checked too: the argument list stays on one line,
    // whereas QJsonDocument's indented output would give each element its own.
    EXPECT_TRUE(config.contains(QStringLiteral("      \"args\": [\"--allow\", \"/var/log\"]\n")));

    // Quoted for the shell; run by the tests above.
    EXPECT_EQ(blocks[6].text,
              QStringLiteral("claude mcp add ombrix -- \\\n    '%1' --allow /var/log").arg(mcp));
    // The tilde stays outside the quotes, since the shell would not expand it inside them.
    EXPECT_EQ(
        blocks[10].text,
        QStringLiteral("mkdir -p ~/.claude/skills && cp -R '%1' ~/.claude/skills/").arg(skill));

    // The shared window shows the installation of the running executable.
    const QString shown = HelpWindowController::shared().textView()->document()->toPlainText();
    // The newline after the path shows that it ends its line, with nothing run on to it.
    EXPECT_TRUE(shown.contains(HelpWindowController::mcpPath() + u'\n'));
    EXPECT_TRUE(shown.contains(HelpWindowController::skillPath()));
}

// Linux key names are longer than the symbols they stand for, so the column makes room for the
// widest keys of the list rather than letting a description slip to another tab stop.
TEST(HelpWindow, ShortcutsAreWrittenAsTheMenusShowThemAndListTheFileMenus) {
    // The comparison runs both ways. Each key in the help must be the shortcut of some menu item;
    // in the other direction just the two commands named at the end are required, so a menu
    // shortcut may be absent from the help.
    std::set<QString> menuKeys;
    const MainMenu menu(AppController::shared());
    for (const QMenu* each : menu.menus()) {
        for (const QAction* item : each->actions()) {
            if (!item->shortcut().isEmpty()) {
                // Both sides are compared as text, so the menu's keys are written in the
                // platform's native form, the one a user sees in the menu.
                menuKeys.insert(item->shortcut().toString(QKeySequence::NativeText));
            }
        }
    }
    std::set<QString> helpKeys;
    for (const Block& block : HelpWindowController::blocks()) {
        if (block.kind != Block::Kind::shortcut) continue;
        // One block may list several keys: "Ctrl++ / Ctrl+- / Ctrl+0" gives three. The blanks
        // belong to the separator, so a shortcut with a slash in it would stay whole.
        for (const QString& keys : block.text.split(QStringLiteral(" / "))) {
            EXPECT_TRUE(menuKeys.count(keys)) << qPrintable(keys) << " is no menu's shortcut";
            helpKeys.insert(keys);
        }
    }
    for (std::string_view command : {Command::compareFiles, Command::openPodLogs}) {
        // Stops the test before the next line uses the action's pointer.
        ASSERT_NE(menu.action(command), nullptr) << command;
        const QString keys = menu.action(command)->shortcut().toString(QKeySequence::NativeText);
        EXPECT_TRUE(helpKeys.count(keys)) << qPrintable(keys) << " is not in the help";
    }
}

// Measures the laid-out lines instead of the text, because the column comes from tab stops and
// indents that plain text does not show. The third block has the widest keys and so decides where
// the column can start.
TEST(HelpWindow, ShortcutDescriptionsStartAndWrapAtOneColumn) {
    QTextDocument document;
    HelpWindowController::HeadingRanges ranges;
    HelpWindowController::body(
        document,
        {Block::shortcut(QStringLiteral("Ctrl+O"), QStringLiteral("Open a file")),
         Block::shortcut(QStringLiteral("Ctrl+W"),
                         QStringLiteral("a description long enough to wrap onto a second line "
                                        "of a narrow window")),
         Block::shortcut(QStringLiteral("Ctrl++ / Ctrl+- / Ctrl+0"), QStringLiteral("Size"))},
        ranges);
    // Narrow enough for the second description to need another line. It has to be set before the
    // blocks are laid out.
    document.setTextWidth(360);
    std::vector<qreal> descriptionStarts;
    for (int number : {0, 1, 2}) {
        SCOPED_TRACE(number);
        const QTextBlock block = document.findBlockByNumber(number);
        document.documentLayout()->blockBoundingRect(block);  // lays the block out
        const QTextLine first = block.layout()->lineAt(0);
        // The tab ends the keys, so the description starts one character after it.
        const int tab = static_cast<int>(block.text().indexOf(u'\t'));
        descriptionStarts.push_back(first.cursorToX(tab + 1));
        EXPECT_EQ(first.cursorToX(0), 0) << "keys at the left edge";
        EXPECT_LT(first.cursorToX(tab), descriptionStarts.back()) << "keys end before the column";
        if (number == 1) {
            // Without a second line, lineAt(1) below would have nothing to give.
            ASSERT_GE(block.layout()->lineCount(), 2);
            EXPECT_EQ(block.layout()->lineAt(1).x(), descriptionStarts.back()) << "wrapped line";
        }
    }
    // The exact column depends on the font, so it has only a lower bound here; what counts is that
    // the three rows agree.
    EXPECT_GE(descriptionStarts[0], 96);
    EXPECT_EQ(descriptionStarts[1], descriptionStarts[0]);
    EXPECT_EQ(descriptionStarts[2], descriptionStarts[0]);
}

// Closing must merely hide the window. If it deleted the window, the pointer kept here would
// dangle and the second show() would have to build the text again.
TEST(HelpWindow, ShowingAgainReusesTheWindowAndItsText) {
    auto& help = HelpWindowController::shared();
    // An earlier test may have left the shared view scrolled.
    help.textView()->verticalScrollBar()->setValue(0);
    help.show();
    EXPECT_EQ(help.textView()->verticalScrollBar()->value(), 0) << "opens at the top";
    QWidget* window = help.window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ombrix Help"));
    const QString text = help.textView()->document()->toPlainText();

    window->close();
    EXPECT_FALSE(window->isVisible());
    HelpWindowController::shared().show();
    EXPECT_EQ(&HelpWindowController::shared(), &help);
    EXPECT_EQ(help.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(help.textView()->document()->toPlainText(), text);
    window->close();
}

TEST(HelpWindow, EscapeClosesTheWindow) {
    auto& help = HelpWindowController::shared();
    help.show();
    // Without an active window the view may not get the focus, and the key could then fail for
    // reasons that have nothing to do with the help.
    ASSERT_TRUE(makeActive(help.window()));
    help.textView()->setFocus();
    // The key goes to the text view, which has the focus when someone reads the help, so this also
    // shows that the view does not keep Escape to itself.
    QTest::keyClick(help.textView(), Qt::Key_Escape);
    EXPECT_FALSE(help.window()->isVisible());
    // Matters only if the check above failed: the window would otherwise stay open for the tests
    // that follow.
    help.window()->close();
}

TEST(HelpWindow, AssistantTopicPutsItsHeadingAtTheTopWithTheCaretBeforeIt) {
    auto& help = HelpWindowController::shared();
    QTextBrowser* view = help.textView();
    // Starts from the top, so that a scroll value above 0 afterwards can come only from show().
    view->verticalScrollBar()->setValue(0);
    help.show(HelpWindowController::Topic::aiAssistant);

    const auto heading = help.headingRanges().value(
        HelpWindowController::heading(HelpWindowController::Topic::aiAssistant));
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    // A block's position is that of its first character, so this also shows that the heading
    // begins its block.
    EXPECT_EQ(topVisibleBlock(view).position(), heading.location);
    EXPECT_EQ(view->textCursor().position(), heading.location);
    EXPECT_FALSE(view->textCursor().hasSelection());

    // Without a topic the text stays where it is.
    const int scrolled = view->verticalScrollBar()->value();
    help.show();
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    help.window()->close();
}

TEST(HelpWindow, TheSupportAddressIsALinkOpenedThroughFeedback) {
    QTextDocument document;
    HelpWindowController::HeadingRanges ranges;
    HelpWindowController::body(document, HelpWindowController::blocks(), ranges);
    const QTextCursor found = document.find(QLatin1String(kSupportEmail));
    ASSERT_FALSE(found.isNull());
    QTextCursor inside(&document);
    // charFormat() describes the character before the cursor. One step past the start makes that
    // the first character of the address; at the start itself it would be the character ahead of
    // the link.
    inside.setPosition(found.selectionStart() + 1);
    EXPECT_EQ(inside.charFormat().anchorHref(),
              QStringLiteral("mailto:%1").arg(QLatin1String(kSupportEmail)));

    std::vector<QUrl> opened;
    // The handler refers to the local `opened`, so the previous one must be put back before the
    // test ends. That happens ahead of the checks, since a failed ASSERT returns at once.
    const auto previous = Feedback::setOpenURL([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // The signal is emitted by hand, with an address other than the support address, to show that
    // the link that was clicked is the one passed on.
    emit HelpWindowController::shared().textView()->anchorClicked(
        QUrl(QStringLiteral("mailto:someone@example.org")));
    Feedback::setOpenURL(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("mailto:someone@example.org")));

    // No program takes the link: the click is not silent.
    int beeps = 0;
    const auto previousBeep = Feedback::setBeep([&] { ++beeps; });
    // Returning false stands for a system in which no program accepts the link; exactly one beep
    // must follow.
    const auto openingBefore = Feedback::setOpenURL([](const QUrl&) { return false; });
    emit HelpWindowController::shared().textView()->anchorClicked(
        QUrl(QStringLiteral("mailto:someone@example.org")));
    Feedback::setOpenURL(openingBefore);
    Feedback::setBeep(previousBeep);
    EXPECT_EQ(beeps, 1);
}
