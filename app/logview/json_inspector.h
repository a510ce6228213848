#pragma once
// JsonInspector: the transient popup that shows one log line's JSON value pretty-printed,
// read-only, in a 520 × 380 scrolling text area. It closes when the user clicks outside it or
// presses Escape, and deletes itself when closed. GUI thread only.

#include <QFrame>

class QPlainTextEdit;

class JsonInspector : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 380;

    // A popup over `parent`'s window holding `prettyText`.
    JsonInspector(const QString& prettyText, QWidget* parent);

    // Shows the popup below `anchor`, or above it when the screen has no room below; centred on
    // the anchor as far as `window` allows (its left edge first when the popup is the wider), and
    // kept on the anchor's screen. Both rectangles in global coordinates.
    void showBelow(const QRect& anchor, const QRect& window);

    QString text() const;

  signals:
    // The popup is closing: Escape, a click outside it, or close().
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QPlainTextEdit* textView_;
};
