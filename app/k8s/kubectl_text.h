#pragma once
// KubectlText: how the connect sheet shows text that comes from kubectl (the names it lists, the
// reason it gives for failing): as it is, never read as markup. Any thread.

#include <QString>

class KubectlText {
  public:
    KubectlText() = delete;

    // A tool tip showing `text` as it is, wrapped as long tips are; empty for an empty text (no
    // tool tip). Qt reads a tip that might be rich text as HTML, so the text is given as escaped
    // HTML.
    static QString toolTip(const QString& text);
};
