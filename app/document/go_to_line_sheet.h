#pragma once
// GoToLineSheet: the "Go to Line" alert of a document window, window-modal on it, with a text
// field for the line number and the buttons "Go" and "Cancel". It never blocks: open() returns at
// once, and "Go" emits goRequested with the number when the field holds a valid one. GUI thread
// only.

#include <QDialog>

#include <cstdint>
#include <optional>

class QLineEdit;
class QPushButton;

class GoToLineSheet : public QDialog {
    Q_OBJECT

  public:
    explicit GoToLineSheet(QWidget* window);

    // A positive whole number in decimal digits, optionally after a '+', without spaces, within
    // the unsigned 64-bit range; none for anything else and for 0.
    static std::optional<std::uint64_t> parseLineNumber(const QString& text);

    QLineEdit* field() const { return field_; }
    QPushButton* goButton() const { return goButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

  signals:
    // "Go" was pressed with a valid line number (1-based).
    void goRequested(std::uint64_t lineNumber);

  private:
    QLineEdit* field_;
    QPushButton* goButton_;
    QPushButton* cancelButton_;
};
