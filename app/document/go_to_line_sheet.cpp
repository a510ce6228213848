/*
 * Lays out the dialog and turns the typed text into a line number. Go parses the field, closes the
 * dialog and only then signals a valid number; with invalid text it closes without a signal.
 */
#include "app/document/go_to_line_sheet.h"

#include "app/support/system_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kFieldWidth = 200;
constexpr int kFieldHeight = 24;
constexpr double kMessageFontSize = 13;
}  // namespace

GoToLineSheet::GoToLineSheet(QWidget* window)
    : QDialog(window),
      field_(new QLineEdit(this)),
      goButton_(new QPushButton(QStringLiteral("&Go"), this)),
      cancelButton_(new QPushButton(QStringLiteral("&Cancel"), this)) {
    setWindowTitle(QStringLiteral("Go to Line"));
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so a caller must not keep a plain pointer to it past
    // that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* message = new QLabel(QStringLiteral("Go to Line"), this);
    message->setFont(systemFontOfSize(kMessageFontSize, QFont::Bold));
    field_->setFixedSize(kFieldWidth, kFieldHeight);
    goButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(goButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(field_);
    layout->addLayout(buttons);
    field_->setFocus();

    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(goButton_, &QPushButton::clicked, this, [this] {
        const std::optional<std::uint64_t> number = parseLineNumber(field_->text());
        // The sheet closes before the receiver acts on the number. The deletion this triggers
        // waits for the event loop, so the emit below still has a live sender.
        accept();
        if (number) emit goRequested(*number);
    });
}

std::optional<std::uint64_t> GoToLineSheet::parseLineNumber(const QString& text) {
    QStringView digits(text);
    if (digits.startsWith(u'+')) digits = digits.mid(1);
    if (digits.isEmpty()) return std::nullopt;
    for (QChar c : digits) {
        // Checked by hand because toULongLong also accepts surrounding spaces. "+42" gives 42,
        // while "++4" and " 7" give none.
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok);
    // ok is false on overflow, as for 18446744073709551616, one past the largest value.
    if (!ok || number == 0) return std::nullopt;
    return std::uint64_t(number);
}
