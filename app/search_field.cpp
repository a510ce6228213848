#include "app/search_field.h"

#include <QTimer>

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
