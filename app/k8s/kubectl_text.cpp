#include "app/k8s/kubectl_text.h"

QString KubectlText::toolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // Blanks as kubectl wrote them (its logger aligns with runs of them), lines wrapped.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
