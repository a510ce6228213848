#pragma once
// SearchField: the text field of the find and filter bars. It sends its action while the user
// types, once typing pauses, and at once on Return or keypad Enter (or when the field is emptied
// with its clear button); a pending pause is dropped when the action is sent another way. A key
// that is the shortcut of one of its window's menu items goes to that item, not to the field's own
// binding for it (Ctrl+E exports; it does not move to the end of the line). GUI thread only.

#include <QLineEdit>

class QKeyEvent;
class QTimer;

class SearchField : public QLineEdit {
    Q_OBJECT

  public:
    // How long typing must pause before the field sends its action.
    static constexpr int kTypingPauseMs = 300;

    explicit SearchField(const QString& placeholder, QWidget* parent = nullptr);

    // Whether an action waits for the typing pause.
    bool actionPending() const;

  protected:
    bool event(QEvent* event) override;

  signals:
    // The field's action; `committed` when Return or keypad Enter sent it.
    void triggered(bool committed);

  private:
    void send(bool committed);
    // Whether `key` is the shortcut of an item in the menu bar of this field's window, or of an
    // action added to the window itself.
    bool isMenuShortcut(const QKeyEvent& key) const;

    QTimer* pause_;
};
