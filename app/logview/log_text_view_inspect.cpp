// LogTextView: the JSON inspector, the document's file in the file manager and on the clipboard,
// focus, and files dropped on the view.

#include "app/logview/json_inspector.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/support/feedback.h"
#include "app/support/file_path.h"
#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include <vector>

namespace {

// One opener shared by all views of the process, made on first use and empty until
// setDocumentOpener() fills it.
std::function<void(const QString&)>& documentOpener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

}  // namespace

// Works on the selection's first-set end or, without a selection, on the top visible row. The line
// is checked for JSON before it is formatted, and a failure of either step beeps and leaves an
// open inspector alone.
void LogTextView::inspectJSON() {
    const std::int64_t line = currentViewLine();
    const QByteArray utf8 = text(line).toUtf8();
    if (utf8.isEmpty() || ox_line_has_json(utf8.constData()) != 1) {
        Feedback::beep();
        return;
    }
    // Pretty text past the buffer is cut; the engine ends what it copied with a NUL.
    std::vector<char> pretty(kJsonBufferSize, 0);
    if (ox_format_json(utf8.constData(), pretty.data(), pretty.size()) < 0) {
        Feedback::beep();
        return;
    }
    // The previous popup is closed before its pointer is overwritten, so the view keeps track of
    // one inspector at a time.
    if (jsonInspector_) jsonInspector_->close();
    auto* inspector = new JsonInspector(QString::fromUtf8(pretty.data()), this);
    jsonInspector_ = inspector;
    // The popup took the keys from whatever had them (the find field, say); they come back to
    // the view whose line it showed.
    connect(inspector, &JsonInspector::closed, this, [this] { setFocus(Qt::PopupFocusReason); });

    // A line with no rendered rectangle gets the place it has in unwrapped layout: row 100 at
    // height 18 starts at 1800.
    const QRectF row = renderedRect(line).value_or(
        QRectF(0, double(line) * rowHeight_, contentSize_.width(), rowHeight_));
    const QRect anchor =
        toViewport(QRectF(textLeftEdge(), row.top(), 200, row.height())).toAlignedRect();
    // The popup is placed in screen coordinates, hence the mapping from the viewport.
    inspector->showBelow(QRect(viewport()->mapToGlobal(anchor.topLeft()), anchor.size()),
                         window()->frameGeometry());
}

// A pod stream has no file to show, so it beeps like a view without a document.
void LogTextView::showInFileManager() {
    const std::shared_ptr<LogDocument> doc = document();
    if (!doc || doc->isK8s()) {
        Feedback::beep();
        return;
    }
    Feedback::revealInFileManager(doc->path());
}

void LogTextView::copyFilePath() {
    if (const std::shared_ptr<LogDocument> doc = document()) {
        QApplication::clipboard()->setText(doc->path());
    }
}

// --- Focus --------------------------------------------------------------------------------------

void LogTextView::focusInEvent(QFocusEvent* event) {
    // The selection and the caret band are drawn quieter without the focus.
    updateVisible();
    QAbstractScrollArea::focusInEvent(event);
}

void LogTextView::focusOutEvent(QFocusEvent* event) {
    updateVisible();
    QAbstractScrollArea::focusOutEvent(event);
}

void LogTextView::changeEvent(QEvent* event) {
    // The window can gain or lose activation without a focus event here, and the quieter colours
    // depend on both.
    if (event->type() == QEvent::ActivationChange) updateVisible();
    QAbstractScrollArea::changeEvent(event);
}

// --- Drops --------------------------------------------------------------------------------------

QStringList LogTextView::droppablePaths(const QMimeData* mime) {
    // Keeps the paths that exist and are not folders; a mixed drop is thus taken for its files
    // alone.
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = FilePath::fromUrl(url);
        if (FilePath::exists(path) && !FilePath::isFolder(path)) paths.append(path);
    }
    return paths;
}

void LogTextView::setDocumentOpener(std::function<void(const QString&)> opener) {
    documentOpener() = std::move(opener);
}

Qt::DropAction LogTextView::dropActionFor(const QMimeData* mime) {
    return droppablePaths(mime).isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
}

bool LogTextView::performDrop(const QMimeData* mime) {
    const QStringList paths = droppablePaths(mime);
    for (const QString& path : paths) {
        if (documentOpener()) documentOpener()(path);
    }
    // Tells whether there were files to take, whatever the opener did with them.
    return !paths.isEmpty();
}

void LogTextView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void LogTextView::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action = dropActionFor(event->mimeData());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The action is forced to copy, so a source that proposed a move is not told its files were
    // moved. accept() keeps this action, where acceptProposedAction() would put the proposed one
    // back.
    event->setDropAction(action);
    event->accept();
}

void LogTextView::dropEvent(QDropEvent* event) {
    // The paths are looked up again at the drop, since a file may have gone since the last drag
    // move.
    if (!performDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
