#pragma once
// Shortcuts named in texts (tooltips, hints, the help) are written as the menus show them, so that
// "Ctrl+Shift+G" reads the same everywhere. GUI thread only.

#include <QKeySequence>
#include <QString>

// `keys` ("Shift+Ctrl+G", modifiers in any order) as the menus write it ("Ctrl+Shift+G").
inline QString shortcutText(const char* keys) {
    return QKeySequence(QString::fromLatin1(keys)).toString(QKeySequence::NativeText);
}
