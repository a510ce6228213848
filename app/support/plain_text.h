#pragma once
// PlainText: text from outside the application (file names, log lines, kubectl's words, cluster
// names, the error of a pattern that quotes it) made to show as it is written. Qt reads markup in
// places a name ends up: a tooltip, a label or an alert that Qt::mightBeRichText() takes for HTML
// is shown as HTML (bold text, a live link, an image loaded from a local file); "&" in a menu
// item's or a button's title marks its shortcut letter; "[*]" in a window title marks where the
// window's modified mark goes. Every such text goes through here. Any thread.

#include <QString>

class QLabel;
class QMessageBox;

class PlainText {
  public:
    PlainText() = delete;

    // A tooltip that shows `text` as written: a text Qt would take for HTML goes escaped into a
    // paragraph that keeps its blanks; any other text stays as it is.
    static QString toolTip(const QString& text);
    // A menu item's or a button's title that shows `text` as written, each "&" doubled.
    static QString title(const QString& text);
    // A window title that shows `text` as written, each "[*]" doubled.
    static QString windowTitle(const QString& text);
    // Makes a label show whatever it is given as written.
    static void makePlain(QLabel* label);
    // Makes an alert show its message and its informative text as written. Call it after the
    // informative text was set: the box makes that label only then.
    static void makePlain(QMessageBox* box);
};
