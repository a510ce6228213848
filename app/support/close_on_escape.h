#pragma once
// Escape closes a window that has no Cancel or Done button of its own (the settings and help
// windows), as it closes dialogs. GUI thread only.

#include <QKeySequence>
#include <QObject>
#include <QShortcut>
#include <QWidget>

// `window` closes when Escape is pressed while it, or a control inside it, has the keys.
inline void closeOnEscape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}
