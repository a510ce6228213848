#pragma once
// Accessibility of LogTextView: a read-only, multi-line text area named after its document, whose
// text is the lines on screen (never the whole log) and whose selection is the view's selection as
// far as it lies on screen. GUI thread only.

#include <QAccessibleWidget>

class LogTextView;

class LogTextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit LogTextViewAccessible(QWidget* widget);

    // Registers the factory that makes this interface for every LogTextView; once per process.
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // The text interface, over the visible text. Offsets are UTF-16 units.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override;
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override;

    // The selected text (the view's, also where it lies off screen).
    QString selectedText() const;

  private:
    LogTextView* view() const;
    // The view's selection as offsets into the visible text; false when it is not on screen.
    bool visibleSelection(int* start, int* end) const;
};
