#include "app/k8s/kubectl_text.h"

#include "app/support/file_path.h"
#include "app/support/plain_text.h"

#include <QStringList>

QString KubectlText::shown(const QString& text) {
    // The escapes of names, but for the backslash, which a name doubles so that it reads back
    // as one name alone.
    QStringList pieces = text.split(u'\\');
    for (QString& piece : pieces) piece = FilePath::display(piece);
    return pieces.join(u'\\');
}

QString KubectlText::toolTip(const QString& text) {
    return PlainText::toolTip(shown(text));
}
