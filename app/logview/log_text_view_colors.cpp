/*
 * Derives the log view's whole colour set from a palette and one flag. Everything is read from the
 * palette's Active group, so only `emphasized` makes the focused and unfocused sets differ.
 * Translucent colours are the text colour with less alpha, while selection and band are opaque.
 */
#include "app/logview/log_text_view_colors.h"

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// `over` laid over `base` at `amount`, as an opaque colour.
QColor blend(const QColor& base, const QColor& over, double amount) {
    // Linear per channel: from 1.0 towards 0.0 at 0.15 gives 0.85, the grey of black text on
    // white.
    auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(float(mix(base.redF(), over.redF())),
                            float(mix(base.greenF(), over.greenF())),
                            float(mix(base.blueF(), over.blueF())));
}

}  // namespace

LogViewColors LogViewColors::from(const QPalette& palette, bool emphasized) {
    LogViewColors c;
    c.background = palette.color(QPalette::Active, QPalette::Base);
    c.text = palette.color(QPalette::Active, QPalette::Text);
    // The background's own lightness decides, so a custom palette works without a theme setting.
    const bool dark = c.background.lightnessF() < 0.5;
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor grey = blend(c.background, c.text, 0.15);

    c.lineNumber = withAlpha(c.text, 0.26);
    c.selection = emphasized ? blend(c.background, highlight, 0.35) : grey;
    c.band = emphasized ? highlight : grey;
    const QColor highlightedText = palette.color(QPalette::Active, QPalette::HighlightedText);
    c.bandText = emphasized ? highlightedText : c.text;
    c.currentMatch = highlight;
    c.currentMatchText = highlightedText;
    c.findHighlight = QColor(0xff, 0xff, 0x00);
    c.findText = Qt::black;
    c.accent = highlight;
    c.separator = withAlpha(c.text, 0.12);
    c.contextFill = withAlpha(c.text, 0.1 * 0.1);
    c.closeBox = withAlpha(c.text, 0.5);

    const QColor orange = dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
    const QColor red = dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
    // The position is the log level; levels 4 and 5 share the red, and an empty entry falls back
    // to the ordinary text colour.
    c.levels = {withAlpha(c.text, 0.26),
                withAlpha(c.text, 0.5),
                std::nullopt,
                orange,
                red,
                red,
                std::nullopt};
    return c;
}
