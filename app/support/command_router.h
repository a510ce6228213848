#pragma once
// Commands of the menus and shortcuts, and the router that finds who performs them. A command is
// a name ("copy", "toggleBookmark", ...); whoever can perform it is a CommandTarget. The router
// asks, in order, the focus widget and its ancestors that are targets, then the target of the
// active window (a document window's controller), then the application's target, and stops at
// the first that responds to the command. A menu's items are enabled from that target when the
// menu is about to show, and a command is validated again when it fires, so a shortcut never
// performs a command that its target refuses. GUI thread only.

#include <QString>

#include <functional>
#include <string_view>

class QAction;
class QMenu;
class QWidget;

// The names of the commands the log view performs; windows and the application add their own.
namespace Command {
inline constexpr std::string_view copy = "copy";
inline constexpr std::string_view copyWholeLines = "copyWholeLines";
inline constexpr std::string_view selectAll = "selectAll";
inline constexpr std::string_view cancelOperation = "cancelOperation";
inline constexpr std::string_view toggleBookmark = "toggleBookmark";
inline constexpr std::string_view nextBookmark = "nextBookmark";
inline constexpr std::string_view previousBookmark = "previousBookmark";
inline constexpr std::string_view expandContext3 = "expandContext3";
inline constexpr std::string_view expandContext10 = "expandContext10";
inline constexpr std::string_view expandContext50 = "expandContext50";
inline constexpr std::string_view closeContextBlock = "closeContextBlock";
inline constexpr std::string_view inspectJSON = "inspectJSON";
inline constexpr std::string_view showInFileManager = "showInFileManager";
inline constexpr std::string_view copyFilePath = "copyFilePath";
}  // namespace Command

class CommandTarget {
  public:
    virtual ~CommandTarget() = default;

    // Whether this target performs `command`; the router stops at the first target that does.
    virtual bool respondsToCommand(std::string_view command) const = 0;
    // Whether `command` can act now (its menu item is enabled); only asked of a responder.
    virtual bool validateCommand(std::string_view command) const {
        (void)command;
        return true;
    }
    virtual void performCommand(std::string_view command) = 0;
};

class CommandRouter {
  public:
    CommandRouter() = delete;

    // Gives the target of a top-level window (its controller), or null.
    using WindowTargetProvider = std::function<CommandTarget*(QWidget* window)>;

    // The first target of the chain that responds to `command`, or null.
    static CommandTarget* targetFor(std::string_view command);
    // Whether a responder exists and validates `command`.
    static bool isEnabled(std::string_view command);
    // Performs `command` on its responder after validating it again; false when no responder
    // exists or it refused.
    static bool perform(std::string_view command);

    // Each setter replaces the one before; an empty provider or a null target removes it.
    static void setWindowTargetProvider(WindowTargetProvider provider);
    static void setApplicationTarget(CommandTarget* target);

    // Makes `action` perform `command` through the router when triggered.
    static void bind(QAction* action, std::string_view command);
    // Enables `menu`'s bound actions from the router while it shows, and every bound action again
    // when it hides, so that their shortcuts keep reaching perform(), which validates.
    static void validateWhenShown(QMenu* menu);
    // The command an action was bound to; empty for an unbound action.
    static QString commandOf(const QAction* action);
};
