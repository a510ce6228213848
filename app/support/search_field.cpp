#include "app/support/search_field.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

namespace {

bool hasShortcut(const QList<QAction*>& actions, const QKeySequence& keys) {
    for (const QAction* action : actions) {
        if (action->shortcuts().contains(keys)) return true;
        if (action->menu() && hasShortcut(action->menu()->actions(), keys)) return true;
    }
    return false;
}

}  // namespace

SearchField::SearchField(const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), pause_(new QTimer(this)) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    pause_->setSingleShot(true);
    pause_->setInterval(kTypingPauseMs);
    connect(pause_, &QTimer::timeout, this, [this] { emit triggered(false); });
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        // An emptied field (the clear button, or the last character deleted) acts at once, as
        // there is nothing left to type.
        if (text.isEmpty()) {
            send(false);
        } else {
            pause_->start();
        }
    });
    connect(this, &QLineEdit::returnPressed, this, [this] { send(true); });
}

bool SearchField::actionPending() const {
    return pause_->isActive();
}

void SearchField::send(bool committed) {
    pause_->stop();
    emit triggered(committed);
}

bool SearchField::event(QEvent* event) {
    // A line edit claims the keys of its own bindings before any shortcut sees them, and some of
    // those (Ctrl+E, Ctrl+A, Ctrl+Z...) are menu shortcuts too. Leaving such a key unclaimed, as
    // any other widget would, lets the menu item have it; the edit commands among them act on
    // this field through the menus all the same.
    if (event->type() == QEvent::ShortcutOverride &&
        isMenuShortcut(*static_cast<QKeyEvent*>(event))) {
        return QWidget::event(event);
    }
    return QLineEdit::event(event);
}

bool SearchField::isMenuShortcut(const QKeyEvent& key) const {
    const QKeySequence keys(
        QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    const QWidget* top = window();
    if (hasShortcut(top->actions(), keys)) return true;
    const auto* mainWindow = qobject_cast<const QMainWindow*>(top);
    const QWidget* bar = mainWindow ? mainWindow->menuWidget() : nullptr;
    return bar && hasShortcut(bar->actions(), keys);
}
