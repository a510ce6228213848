#pragma once
// KubectlText: how the connect sheet shows what kubectl says (the reason it gives for failing): as
// it is, never read as markup, with its control characters escaped as names are. The names it
// lists are names, and shown as every name is (FilePath::display). Any thread.

#include <QString>

class KubectlText {
  public:
    KubectlText() = delete;

    // `text` with each control character written as its escape, as FilePath::display writes it
    // in a name (a line feed as \n, a tab as \t, ESC as \x1b, U+0085 as \u0085, U+202E as
    // \u202e, ...). A backslash stays as it is: nothing reads the text back.
    static QString shown(const QString& text);

    // A tool tip showing shown(text) as it is (see PlainText::toolTip); empty for an empty text
    // (no tool tip).
    static QString toolTip(const QString& text);
};
