#include "app/support/plain_text.h"

#include <QLabel>
#include <QMessageBox>

QString PlainText::toolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString PlainText::title(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString PlainText::windowTitle(const QString& text) {
    return QString(text).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

void PlainText::makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
}

void PlainText::makePlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    // The box gives its own text format to its message only; the informative text, which names
    // files as often, has a label of its own.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        makePlain(info);
    }
}
