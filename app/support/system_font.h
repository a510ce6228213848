#pragma once
// The application's font at a given size and weight, for labels and cells that name their size in
// points instead of following the widget's own font. GUI thread only.

#include <QApplication>
#include <QFont>

inline QFont systemFontOfSize(qreal pointSize, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}
