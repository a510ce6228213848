#pragma once
// HelpWindowController: the application's one help window, a scrollable, read-only text built once
// from a list of content blocks: keyboard shortcuts, short explanations, and how to use the
// ombrix-mcp server from an AI assistant, with this installation's real paths and ready-to-paste
// client configuration. The window and its text live until the process ends; closing (or Escape)
// only hides the window. Links in the text open through Feedback. GUI thread only.

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class QTextBrowser;
class QTextDocument;
class QWidget;

class HelpWindowController {
  public:
    // A place in the help that can be shown on its own; each is the heading it scrolls to.
    enum class Topic { aiAssistant };
    static QString heading(Topic topic);
    // The topic whose heading is exactly `text`; none for any other text.
    static std::optional<Topic> topic(const QString& text);

    // One piece of the help text.
    struct Block {
        enum class Kind { heading, paragraph, shortcut, code };
        Kind kind;
        QString text;         // the heading, paragraph or code (which may hold line breaks); the
                              // keys of a shortcut
        QString description;  // a shortcut's description; empty for the other kinds

        static Block heading(const QString& text) { return {Kind::heading, text, {}}; }
        static Block paragraph(const QString& text) { return {Kind::paragraph, text, {}}; }
        static Block shortcut(const QString& keys, const QString& description) {
            return {Kind::shortcut, keys, description};
        }
        static Block code(const QString& text) { return {Kind::code, text, {}}; }
    };

    // A heading's place in the text, in characters of the document (a paragraph break counts one).
    struct TextRange {
        int location = 0;
        int length = 0;
    };
    using HeadingRanges = QHash<QString, TextRange>;

    // The one controller, with its window and text, made on first use.
    static HelpWindowController& shared();

    HelpWindowController(const HelpWindowController&) = delete;
    HelpWindowController& operator=(const HelpWindowController&) = delete;

    // Shows the window, brings it to the front and activates it. Without a topic the text stays
    // where it was (at the top the first time); with one, its heading is scrolled to the top of
    // the window and the caret put before it. A topic whose heading is not in the text only shows
    // the window.
    void show(std::optional<Topic> topic = std::nullopt);

    QWidget* window() const { return window_; }
    QTextBrowser* textView() const { return textView_; }
    const HeadingRanges& headingRanges() const { return headingRanges_; }

    // Paths of this installation, from the folder that holds the running executable: ombrix-mcp
    // lies beside it, the assistant skill in share/ombrix/skills/ombrix under the same prefix.
    // Neither is checked to exist.
    static QString mcpPath(const QString& binDir = QCoreApplication::applicationDirPath());
    static QString skillPath(const QString& binDir = QCoreApplication::applicationDirPath());

    // The section on the MCP server, with the paths of the installation in `binDir`.
    static QList<Block> assistantBlocks(
        const QString& binDir = QCoreApplication::applicationDirPath());
    // The whole help: the shortcuts and explanations, the MCP section, then where to get help.
    static QList<Block> blocks();

    // Builds `blocks` into the empty `document` and records where each heading lies.
    static void body(QTextDocument& document, const QList<Block>& blocks, HeadingRanges& recording);

  private:
    HelpWindowController();

    void scrollToTop(const TextRange& heading);

    // Constant after construction.
    QWidget* window_;
    QTextBrowser* textView_;
    HeadingRanges headingRanges_;
};
