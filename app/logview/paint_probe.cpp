#include "app/logview/paint_probe.h"

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/support/file_path.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {

// Set on a log view once it has reported.
constexpr const char* kReportedProperty = "ombrixPaintReported";

}  // namespace

void PaintProbe::installIfAsked() {
    if (qgetenv(kVariable) != "1") return;
    qApp->installEventFilter(new PaintProbe(qApp));
}

bool PaintProbe::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    // A log view paints its lines in its viewport.
    auto* view = qobject_cast<LogTextView*>(static_cast<QWidget*>(watched)->parentWidget());
    if (!view || view->knownLineCount() == 0 || view->property(kReportedProperty).toBool()) {
        return false;
    }
    const std::shared_ptr<LogDocument> document = view->document();
    if (!document || document->isUntitled()) return false;
    view->setProperty(kReportedProperty, true);
    // Queued: the report follows the paint that is about to happen.
    const QByteArray path = FilePath::toBytes(document->path());
    QMetaObject::invokeMethod(
        qApp,
        [path] {
            std::fprintf(stderr, "ombrix-probe: painted %s\n", path.constData());
            std::fflush(stderr);
        },
        Qt::QueuedConnection);
    return false;
}
