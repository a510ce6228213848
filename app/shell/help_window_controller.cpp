/*
 * Composes the help as a list of typed blocks, renders it once into a text document and shows it
 * in a window made on first use. blocks() joins the sections; body() writes them through one
 * cursor with the formats from Styles and records where each heading starts. show() finds a topic
 * by its heading text among those records, and scrollToTop() moves there. The heading text is
 * therefore the key that ties a topic to its place. Font sizes, the shortcut column and the dimmed
 * and link colours are computed during that one rendering, so a later change of font or palette
 * does not recompute them.
 */
#include "app/shell/help_window_controller.h"

#include "app/support/close_on_escape.h"
#include "app/support/feedback.h"
#include "app/support/shortcut_text.h"
#include "app/support/support_contact.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 580;
constexpr int kHorizontalInset = 24;
constexpr int kVerticalInset = 20;
constexpr int kCodeIndent = 16;
// Where shortcut descriptions start, unless a keys text is wider.
constexpr qreal kShortcutColumn = 96;
// Least space between a keys text and its description. Keys wider than 84, which is 96 less this
// gap, push the column to the right.
constexpr qreal kShortcutGap = 12;
constexpr double kSecondaryAlpha = 0.55;

// The help's sizes are those of a 13-point system font; scaling them by the desktop's own font
// keeps their proportions and honours the size the user chose.
constexpr double kDesignBodySize = 13;

// The size comes from the application's font even when the given font is the fixed-width one, so
// both scale together. With a 10-point application font, a design size of 15 becomes 10 * 15 / 13,
// about 11.5 points.
QFont scaled(QFont font, double designSize, QFont::Weight weight) {
    const QFont reference = QApplication::font();
    const double factor = designSize / kDesignBodySize;
    if (reference.pointSizeF() > 0) {
        font.setPointSizeF(reference.pointSizeF() * factor);
    } else {
        // A font sized in pixels reports a point size of -1 and is scaled in whole pixels instead.
        // The lower bound of 1 is there because a pixel size must be greater than zero.
        font.setPixelSize(
            std::max(1, static_cast<int>(std::lround(reference.pixelSize() * factor))));
    }
    font.setWeight(weight);
    return font;
}

// The fonts and colours of one build of the text.
struct Styles {
    QTextCharFormat body;
    QTextCharFormat heading;
    QTextCharFormat code;
    QTextCharFormat keys;
    QTextCharFormat description;
    // A template without an address: insertWithLinks() sets the address on a copy for each link.
    QTextCharFormat link;

    // Reads the application's fonts and palette at the time of the call, so the QApplication must
    // already exist.
    static Styles make() {
        const QFont system = QApplication::font();
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Thinning the text colour's alpha, rather than choosing a grey, dims the text towards
        // whatever background the palette has, light or dark.
        QColor secondary = QApplication::palette().color(QPalette::Text);
        secondary.setAlphaF(kSecondaryAlpha);
        Styles styles;
        styles.body.setFont(scaled(system, 13, QFont::Normal));
        styles.heading.setFont(scaled(system, 15, QFont::Bold));
        styles.code.setFont(scaled(fixed, 11.5, QFont::Normal));
        styles.code.setForeground(secondary);
        styles.keys.setFont(scaled(fixed, 12, QFont::Medium));
        // Copied once body has its font, so descriptions and links share its size; setting the
        // body font after this point would not reach them.
        styles.description = styles.body;
        styles.description.setForeground(secondary);
        styles.link = styles.body;
        styles.link.setAnchor(true);
        styles.link.setFontUnderline(true);
        styles.link.setForeground(QApplication::palette().color(QPalette::Link));
        return styles;
    }
};

// E-mail addresses and web addresses in running text become links.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"re((https?://[^\s]*[^\s.,;:!?)"])|([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))re"));
    return pattern;
}

// Writes one paragraph: the text between matches as body, each match as a link, then the rest with
// the line feed that ends the paragraph. `done` is the index just past the last match, so a text
// without links goes out whole in the final insert.
void insertWithLinks(QTextCursor& cursor, const QString& text, const Styles& styles) {
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : linkPattern().globalMatch(text)) {
        cursor.insertText(text.mid(done, match.capturedStart() - done), styles.body);
        QTextCharFormat link = styles.link;
        // Group 1 is filled only for a web address, which is already a complete URL; an e-mail
        // address needs "mailto:" in front to become one.
        const bool isWeb = match.capturedLength(1) > 0;
        link.setAnchorHref(isWeb ? match.captured() : QStringLiteral("mailto:") + match.captured());
        cursor.insertText(match.captured(), link);
        done = match.capturedEnd();
    }
    cursor.insertText(text.mid(done) + u'\n', styles.body);
}

// One column serves all shortcuts, so their descriptions line up throughout the help. A keys text
// 100.3 wide gives ceil(100.3 + 12) = 113, while one 60 wide gives 72 and leaves the minimum of
// 96.
qreal shortcutColumn(const QList<HelpWindowController::Block>& blocks, const Styles& styles) {
    const QFontMetricsF metrics(styles.keys.font());
    qreal column = kShortcutColumn;
    for (const HelpWindowController::Block& block : blocks) {
        if (block.kind != HelpWindowController::Block::Kind::shortcut) continue;
        column = std::max(column, std::ceil(metrics.horizontalAdvance(block.text) + kShortcutGap));
    }
    return column;
}

QTextBlockFormat paragraphFormat() {
    QTextBlockFormat format;
    format.setBottomMargin(8);
    // With LineDistanceHeight the 2 is extra space between lines, in pixels, not a factor applied
    // to the line height.
    format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    return format;
}

QTextBlockFormat codeFormat() {
    QTextBlockFormat format;
    format.setLeftMargin(kCodeIndent);
    format.setTopMargin(4);
    format.setBottomMargin(10);
    return format;
}

// Keys at the left edge, the description from the column on, wrapped lines under the description.
QTextBlockFormat shortcutFormat(qreal column) {
    QTextBlockFormat format;
    format.setLeftMargin(column);
    // Takes back the left margin for the first line only. Margin, indent and tab stop must stay
    // the same number: with a column of 96, the keys start at 0 and wrapped lines at 96.
    format.setTextIndent(-column);
    format.setTabPositions({QTextOption::Tab(column, QTextOption::LeftTab)});
    format.setBottomMargin(3);
    return format;
}

QString jsonString(const QString& text) {
    // A QJsonDocument takes an array or an object, not a bare string, so the text goes in as a
    // one-element array and the brackets are cut off: /a"b is written as ["/a\"b"] and returned as
    // "/a\"b", quotes included. This relies on the compact form, because the indented one puts
    // white space inside the brackets.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A path as one word of a POSIX shell command line, quoted only when it needs to be, so that a
// command copied from the help works from an installation whose path holds a blank or a quote.
QString shellWord(const QString& path) {
    // The pattern needs at least one character, so an empty path is quoted too and stays a word of
    // its own.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%,=-]+$"));
    if (plain.match(path).hasMatch()) return path;
    QString quoted = path;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens the string again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString claudeDesktopConfig(const QString& mcpPath) {
    // %1 stands without quotes in the template because jsonString() returns them with the text;
    // quotes here as well would make the configuration invalid JSON.
    return QStringLiteral(
               "{\n"
               "  \"mcpServers\": {\n"
               "    \"ombrix\": {\n"
               "      \"command\": %1,\n"
               "      \"args\": [\"--allow\", \"/var/log\"]\n"
               "    }\n"
               "  }\n"
               "}")
        .arg(jsonString(mcpPath));
}

// The order of this list is the order on the page. The key sequences are literals, not read from
// the menu actions, so a changed binding must be changed here too.
QList<HelpWindowController::Block> shortcutsAndExplanations() {
    using Block = HelpWindowController::Block;
    return {
        Block::heading(QStringLiteral("Opening files")),
        Block::paragraph(QStringLiteral(
            "Ombrix memory-maps files, so opening a 2 GB log costs little memory. Nothing is "
            "shown until the line index is finished, which takes a few seconds on a multi-GB "
            "file.")),
        Block::shortcut(shortcutText("Ctrl+O"), QStringLiteral("Open a file")),
        Block::shortcut(shortcutText("Ctrl+R"),
                        QStringLiteral("Reveal the current file in File Manager")),
        Block::shortcut(shortcutText("Ctrl+W"), QStringLiteral("Close")),
        Block::shortcut(shortcutText("Ctrl+Shift+D"),
                        QStringLiteral("Compare two files side by side")),
        Block::shortcut(shortcutText("Ctrl+Shift+K"),
                        QStringLiteral("Stream the logs of a Kubernetes pod or workload")),
        Block::paragraph(QStringLiteral("Compressed archives (.gz, .bz2, .zst, .xz, .zip) are "
                                        "not read directly — decompress them first.")),
        Block::heading(QStringLiteral("Moving around")),
        Block::shortcut(shortcutText("Ctrl+L"), QStringLiteral("Go to line")),
        Block::shortcut(shortcutText("Ctrl+B"),
                        QStringLiteral("Toggle a bookmark on the current line")),
        Block::shortcut(shortcutText("Ctrl+Shift+B"), QStringLiteral("Next bookmark")),
        Block::paragraph(QStringLiteral("Go to Start and Go to End are in the Navigate menu. "
                                        "Bookmarks survive closing the file.")),
        Block::heading(QStringLiteral("Finding")),
        Block::shortcut(shortcutText("Ctrl+F"), QStringLiteral("Find in this file")),
        Block::shortcut(shortcutText("Ctrl+G"), QStringLiteral("Find next")),
        Block::shortcut(shortcutText("Ctrl+Shift+G"), QStringLiteral("Find previous")),
        Block::shortcut(shortcutText("Ctrl+Alt+F"), QStringLiteral("Find in all open files")),
        Block::paragraph(QStringLiteral(
            "Search is literal unless Regex is ticked. The results pane lists every match — it "
            "is not truncated — with the newest search first. Turn it on with View ▸ Show "
            "Search Results.")),
        Block::heading(QStringLiteral("Filtering")),
        Block::shortcut(shortcutText("Ctrl+Shift+F"), QStringLiteral("Filter lines")),
        Block::paragraph(QStringLiteral(
            "Filtering hides every line that does not match instead of highlighting it. The "
            "log-level buttons in the status bar filter by DEBUG/INFO/WARN/ERROR. As with "
            "search, the pattern is literal unless Regex is ticked.")),
        Block::shortcut(shortcutText("Ctrl+E"),
                        QStringLiteral("Export the filtered view to a file")),
        Block::heading(QStringLiteral("Following a live file")),
        Block::paragraph(QStringLiteral(
            "The Follow button in the toolbar scrolls to the newest line as it arrives, and "
            "keeps working while the file is being written. Scrolling up pauses it, so the view "
            "stops being yanked away; press Follow again to resume.")),
        Block::heading(QStringLiteral("Reading JSON logs")),
        Block::shortcut(shortcutText("Ctrl+J"),
                        QStringLiteral("Inspect JSON in the selected line")),
        Block::paragraph(QStringLiteral("Expands one JSONL or NDJSON record into a nested, "
                                        "scrollable view. It beeps if the line holds no JSON.")),
        Block::heading(QStringLiteral("Appearance")),
        Block::shortcut(shortcutText("Ctrl++") + QStringLiteral(" / ") + shortcutText("Ctrl+-") +
                            QStringLiteral(" / ") + shortcutText("Ctrl+0"),
                        QStringLiteral("Larger, smaller, reset font size")),
        Block::paragraph(QStringLiteral(
            "Word Wrap, Show Line Numbers and Colour Lines by Log Level are in the View menu. "
            "Ombrix follows the system light or dark appearance.")),
    };
}

// The address sits in a paragraph, not a code block, so that insertWithLinks() can make it a link;
// the full stop after %1 stays outside, since the e-mail pattern ends in letters.
QList<HelpWindowController::Block> gettingHelp() {
    using Block = HelpWindowController::Block;
    return {
        Block::heading(QStringLiteral("Getting help")),
        Block::paragraph(
            QStringLiteral("Email %1. Please say how big the file was and what you were doing — "
                           "\"a 4 GB nginx log, filtering to errors\" is worth more than \"it "
                           "was slow\".")
                .arg(QLatin1String(kSupportEmail))),
    };
}

}  // namespace

// The one source of a topic's heading: assistantBlocks() puts this string in the text, while
// topic() and show() compare or look up the same string. Rewording it here keeps all of them in
// step.
QString HelpWindowController::heading(Topic topic) {
    // There is no default label, so a compiler can warn when a new Topic has no case. The return
    // below covers a value outside the enumeration.
    switch (topic) {
        case Topic::aiAssistant:
            return QStringLiteral("Using Ombrix from an AI assistant");
    }
    return {};
}

// The inverse of heading(). Topics are compared one by one, so a new one needs its own line here.
std::optional<HelpWindowController::Topic> HelpWindowController::topic(const QString& text) {
    if (text == heading(Topic::aiAssistant)) return Topic::aiAssistant;
    return std::nullopt;
}

QString HelpWindowController::mcpPath(const QString& binDir) {
    // Cleaning the path means that a trailing slash in binDir leaves no double slash: "/usr/bin/"
    // gives "/usr/bin/ombrix-mcp".
    return QDir::cleanPath(binDir + QStringLiteral("/ombrix-mcp"));
}

QString HelpWindowController::skillPath(const QString& binDir) {
    // The ".." is folded in the text alone: "/opt/ombrix/bin" gives
    // "/opt/ombrix/share/ombrix/skills/ombrix". The disk is not consulted, so symbolic links in
    // binDir are not resolved.
    return QDir::cleanPath(binDir + QStringLiteral("/../share/ombrix/skills/ombrix"));
}

QList<HelpWindowController::Block> HelpWindowController::assistantBlocks(const QString& binDir) {
    // Used in three forms below: bare for reading, as a JSON string in the desktop configuration,
    // and as a shell word in the command line. Each place needs its own escaping, so the forms are
    // not interchangeable.
    const QString mcp = mcpPath(binDir);
    return {
        Block::heading(heading(Topic::aiAssistant)),
        Block::paragraph(QStringLiteral(
            "Ombrix includes an MCP server, so an AI assistant can search, filter and read a log "
            "far larger than its context window: the server returns only the lines the "
            "assistant asks for, never the whole file. It is installed beside Ombrix, so it is "
            "upgraded together with the application. On this computer it is at:")),
        Block::code(mcp),
        Block::paragraph(QStringLiteral("For Claude Desktop, add this to "
                                        "~/.config/Claude/claude_desktop_config.json and restart "
                                        "it:")),
        Block::code(claudeDesktopConfig(mcp)),
        Block::paragraph(QStringLiteral("For Claude Code, the -- is required — without it the "
                                        "CLI reads --allow as one of its own options and "
                                        "refuses:")),
        Block::code(QStringLiteral("claude mcp add ombrix -- \\\n    %1 --allow /var/log")
                        .arg(shellWord(mcp))),
        Block::paragraph(QStringLiteral(
            "--allow restricts the server to the directories you name and their subdirectories, "
            "and may be repeated. Without --allow the server can read any file your user "
            "account can read, which is worth scoping when the assistant acts on its own.")),
        Block::paragraph(QStringLiteral(
            "Seven tools: summarize, search, filter, read a line range, tail, list the logs in a "
            "directory, and compare two files. Run the server with --help for the current "
            "options.")),
        Block::paragraph(QStringLiteral(
            "Ombrix also installs a Claude skill that teaches an assistant how to use these tools "
            "well, and above all not to read a multi-GB file into its context. Copy it into "
            "~/.claude/skills/ to install it:")),
        // Made first: without the folder, cp would copy the skill's folder in as skills/ itself
        // (or fail without ~/.claude).
        Block::code(QStringLiteral("mkdir -p ~/.claude/skills && cp -R %1 ~/.claude/skills/")
                        .arg(shellWord(skillPath(binDir)))),
        Block::paragraph(QStringLiteral("If your client says \"server disconnected\", it is "
                                        "nearly always the path — check the command above "
                                        "exists.")),
    };
}

QList<HelpWindowController::Block> HelpWindowController::blocks() {
    // assistantBlocks() falls back on its default argument, the running executable's folder, which
    // Qt can tell only once the application object exists.
    return shortcutsAndExplanations() + assistantBlocks() + gettingHelp();
}

// Each piece ends in a line feed, which the cursor turns into a new document block. That block
// inherits the format of the one before it, so every case sets the block format before it inserts;
// otherwise a paragraph after a shortcut would keep the hanging indent.
void HelpWindowController::body(QTextDocument& document, const QList<Block>& blocks,
                                HeadingRanges& recording) {
    const Styles styles = Styles::make();
    const QTextBlockFormat plain;
    const QTextBlockFormat paragraph = paragraphFormat();
    const QTextBlockFormat code = codeFormat();
    // Measured over the whole list before anything is written, because the first shortcut must
    // already know the width of the widest one.
    const QTextBlockFormat shortcut = shortcutFormat(shortcutColumn(blocks, styles));
    QTextCursor cursor(&document);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        switch (block.kind) {
            case Block::Kind::heading: {
                cursor.setBlockFormat(plain);
                // The cursor is already on a fresh line, so these two line feeds leave two empty
                // lines above the heading. A heading that opens the text has only the frame's
                // margin above it.
                if (i > 0) cursor.insertText(QStringLiteral("\n\n"), styles.body);
                // Taken after the separating line feeds, so it points at the heading's first
                // letter and not at the empty lines above, which scrollToTop() would otherwise
                // bring to the top. In the full help the first heading, "Opening files", is
                // recorded as location 0, length 13.
                const int location = cursor.position();
                cursor.insertText(block.text, styles.heading);
                // Keyed by the text, so a second heading with the same words would replace the
                // first one's range.
                recording.insert(block.text, {location, static_cast<int>(block.text.size())});
                cursor.insertText(QStringLiteral("\n\n"), styles.body);
                break;
            }
            case Block::Kind::paragraph:
                cursor.setBlockFormat(paragraph);
                insertWithLinks(cursor, block.text, styles);
                break;
            case Block::Kind::code: {
                cursor.setBlockFormat(code);
                // Line separators keep a code block one paragraph, so its spacing surrounds the
                // block rather than every line of it; copying turns them into line feeds.
                QString text = block.text;
                text.replace(u'\n', QChar(QChar::LineSeparator));
                // The closing line feed is added after the replacement. Added before it, it would
                // become a line separator too, and the next block would run on in this paragraph.
                cursor.insertText(text + u'\n', styles.code);
                break;
            }
            case Block::Kind::shortcut:
                cursor.setBlockFormat(shortcut);
                cursor.insertText(block.text, styles.keys);
                // The tab carries the description to the stop that shortcutFormat() sets at the
                // shared column.
                cursor.insertText(u'\t' + block.description + u'\n', styles.description);
                break;
        }
    }
    // Starts from the frame's present format, so that properties other than the four margins are
    // kept.
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(kHorizontalInset);
    frame.setRightMargin(kHorizontalInset);
    frame.setTopMargin(kVerticalInset);
    frame.setBottomMargin(kVerticalInset);
    document.rootFrame()->setFrameFormat(frame);
}

HelpWindowController& HelpWindowController::shared() {
    // Never deleted: the window lives as long as the process.
    static auto* controller = new HelpWindowController();
    return *controller;
}

// Members are initialised in the order of their declaration, so window_ must stay declared before
// textView_, which takes it as its parent. The parent owns the view, so the view is not deleted
// separately.
HelpWindowController::HelpWindowController()
    : window_(new QWidget(nullptr, Qt::Window)), textView_(new QTextBrowser(window_)) {
    window_->setWindowTitle(QStringLiteral("Ombrix Help"));
    window_->resize(kWindowWidth, kWindowHeight);
    closeOnEscape(window_);

    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Makes up for the horizontal scroll bar switched off above: long lines wrap at the view's
    // width rather than run out of reach.
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    // The browser flags already allow mouse selection and following links; the added one lets the
    // keyboard select text as well. None of them makes the text editable.
    textView_->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    // Keeps QTextBrowser from loading a clicked address in place of the help. It still emits
    // anchorClicked, which the handler below relies on.
    textView_->setOpenLinks(false);
    // A link no program here opens beeps, as any small failure does; its address stays readable.
    QObject::connect(textView_, &QTextBrowser::anchorClicked, textView_, [](const QUrl& url) {
        if (!Feedback::openURL(url)) Feedback::beep();
    });
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);

    // Fills the text and headingRanges_ in the same pass. The recorded positions hold only while
    // the document stays unchanged, so anything that alters the text later must record them again.
    body(*textView_->document(), blocks(), headingRanges_);
    // Building moved the view's caret to the end, where the first show would scroll.
    textView_->moveCursor(QTextCursor::Start);

    // With no screen there is nothing to centre on, and the window is left where the platform puts
    // it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        // The available area leaves out panels and docks. In an area of 1920 x 1040 starting at
        // 0,0, a frame of 640 x 580 gets its top left corner at 640,230.
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void HelpWindowController::show(std::optional<Topic> topic) {
    // Shown before any scrolling, because the text wraps at the view's width and a heading's
    // height in the document depends on that. Raising and activating matter when the window is
    // already open behind others, where show() alone changes nothing.
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (!topic) return;
    const auto found = headingRanges_.constFind(heading(*topic));
    if (found == headingRanges_.constEnd()) return;
    scrollToTop(*found);
}

// Puts the heading's line at the top of the visible text (as far as the text reaches) and the
// caret before its first letter, with nothing selected.
void HelpWindowController::scrollToTop(const TextRange& heading) {
    QTextCursor caret(textView_->document());
    // By default this moves the cursor's anchor along with its position, which is why no selection
    // results.
    caret.setPosition(heading.location);
    // The view scrolls here by itself, but only far enough to make the caret visible, which can
    // leave the heading at the lower edge; the scroll bar is therefore set explicitly afterwards.
    textView_->setTextCursor(caret);
    const QTextBlock block = textView_->document()->findBlock(heading.location);
    const QRectF bounds = textView_->document()->documentLayout()->blockBoundingRect(block);
    // Rounding down keeps the heading's first row of pixels in view: a top of 812.6 scrolls to
    // 812. The bar limits the value to its maximum, so a heading near the end stays lower in the
    // window.
    textView_->verticalScrollBar()->setValue(static_cast<int>(std::floor(bounds.top())));
}
