/*
 * Resolves a command name to its performer anew on each call, so the answer follows the focus and
 * the active window. Enabling a menu item and firing a shortcut both pass through targetFor and
 * then the target's own validation, so they apply the same test. Actions carry just the name, as a
 * dynamic property, while one process-wide state holds the window provider and the application
 * target.
 */
#include "app/support/command_router.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace {

constexpr const char* kCommandProperty = "ombrixCommand";

struct RouterState {
    CommandRouter::WindowTargetProvider windowTarget;
    // Not owned: whoever registers it must clear it with setApplicationTarget(nullptr) before it
    // is destroyed.
    CommandTarget* applicationTarget = nullptr;
};

RouterState& state() {
    static RouterState routerState;
    return routerState;
}

// Accepts null, so a failed cast or an unset target simply counts as not responding.
bool responds(const CommandTarget* target, std::string_view command) {
    return target && target->respondsToCommand(command);
}

}  // namespace

CommandTarget* CommandRouter::targetFor(std::string_view command) {
    QWidget* focus = QApplication::focusWidget();
    // parentWidget() also crosses from a dialog to the widget that owns it, so the walk can
    // continue into the window behind.
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        auto* target = dynamic_cast<CommandTarget*>(widget);
        if (responds(target, command)) return target;
    }
    QWidget* window = QApplication::activeWindow();
    if (window && state().windowTarget) {
        CommandTarget* target = state().windowTarget(window);
        if (responds(target, command)) return target;
    }
    CommandTarget* app = state().applicationTarget;
    return responds(app, command) ? app : nullptr;
}

// Only the first responder is asked: if it refuses, the command is disabled even when a target
// further along would accept it.
bool CommandRouter::isEnabled(std::string_view command) {
    const CommandTarget* target = targetFor(command);
    return target && target->validateCommand(command);
}

bool CommandRouter::perform(std::string_view command) {
    CommandTarget* target = targetFor(command);
    if (!target || !target->validateCommand(command)) return false;
    target->performCommand(command);
    return true;
}

void CommandRouter::setWindowTargetProvider(WindowTargetProvider provider) {
    state().windowTarget = std::move(provider);
}

void CommandRouter::setApplicationTarget(CommandTarget* target) {
    state().applicationTarget = target;
}

void CommandRouter::bind(QAction* action, std::string_view command) {
    // The name is copied because the view's characters need not outlive this call, while the
    // connection lasts as long as the action.
    const QString name = QString::fromUtf8(command.data(), qsizetype(command.size()));
    action->setProperty(kCommandProperty, name);
    QObject::connect(action, &QAction::triggered, action,
                     [name] { CommandRouter::perform(name.toStdString()); });
}

void CommandRouter::validateWhenShown(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* action : menu->actions()) {
            const QString name = commandOf(action);
            // Items without a command, such as separators, keep the state they have.
            if (!name.isEmpty()) action->setEnabled(isEnabled(name.toStdString()));
        }
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* action : menu->actions()) {
            if (!commandOf(action).isEmpty()) action->setEnabled(true);
        }
    });
}

// A property that was never set converts to an empty string, which is how callers recognise an
// unbound action.
QString CommandRouter::commandOf(const QAction* action) {
    return action ? action->property(kCommandProperty).toString() : QString();
}
