#pragma once
// The label colours of the platform's text hierarchy, which Qt's palette does not name: the
// secondary and tertiary label colours are the window text faded, and the system red is Qt's red.
// setTextColor() gives a label or button one text colour in every state. GUI thread only.

#include <QColor>
#include <QPalette>
#include <QWidget>

inline QColor labelColor(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, QPalette::WindowText);
}

inline QColor fadedLabelColor(const QWidget* widget, double alpha) {
    QColor color = labelColor(widget);
    color.setAlphaF(float(alpha));
    return color;
}

inline QColor secondaryLabelColor(const QWidget* widget) {
    return fadedLabelColor(widget, 0.55);
}
inline QColor tertiaryLabelColor(const QWidget* widget) {
    return fadedLabelColor(widget, 0.3);
}
inline QColor systemRedColor() {
    return QColor(0xff, 0x3b, 0x30);
}

inline void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}

inline QColor textColorOf(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, QPalette::WindowText);
}
