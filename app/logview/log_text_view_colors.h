#pragma once
// The colours the log view paints with, taken from the widget's palette so that a dark theme
// gives dark-theme colours. GUI thread only.

#include <QColor>
#include <QPalette>

#include <array>
#include <optional>

struct LogViewColors {
    QColor background;
    QColor text;
    QColor lineNumber;  // dim text
    QColor selection;   // selected text's background
    QColor band;        // the caret line's band
    QColor bandText;    // text on the band
    // The current match's background and text: the accent with or without the focus, so that the
    // match Find jumped to shows while the keys stay in the find field.
    QColor currentMatch;
    QColor currentMatchText;
    QColor findHighlight;  // background of other search hits
    QColor findText;       // text on it
    QColor accent;         // bookmark bars and the context block's anchor
    QColor separator;      // the gutter hairline and the context block's frame
    QColor contextFill;    // the context block's background
    QColor closeBox;       // the context block's close box
    // Text colour per log level (0 TRACE ... 6 none); none means the ordinary text colour.
    std::array<std::optional<QColor>, 7> levels;

    // `emphasized`: the view has the focus in the active window; else selection and band are
    // drawn in quiet grey.
    static LogViewColors from(const QPalette& palette, bool emphasized);
};
