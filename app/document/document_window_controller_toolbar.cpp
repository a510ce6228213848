// The document window's toolbar, Go to Line, the export of the filtered view, Reveal in File
// Manager and the bookmark and go-to-start/end commands.

#include "app/document/document_window_controller.h"

#include "app/document/filtered_view_export.h"
#include "app/document/go_to_line_sheet.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
// Reaches up on purpose: the toolbar asks the application for its open documents.
#include "app/shell/app_controller.h"
#include "app/support/count_text.h"
#include "app/support/feedback.h"
#include "app/support/file_path.h"
#include "app/support/label_color.h"
#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int kMinItemSize = 28;

// A toolbar button labelled `label`, showing the theme icon `iconName` where the theme has one.
QToolButton* makeItem(const char* identifier, const QString& label, const QString& iconName,
                      QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(identifier));
    button->setText(label);
    button->setAccessibleName(label);
    const QIcon icon = QIcon::fromTheme(iconName);
    if (!icon.isNull()) button->setIcon(icon);
    button->setAutoRaise(true);
    button->setMinimumSize(kMinItemSize, kMinItemSize);
    return button;
}

// A two-state toolbar button: the icon `offIcon` while off and `onIcon` while on (each where the
// theme has it; the label alone otherwise).
QToolButton* makeToggle(const char* identifier, const QString& label, const QString& onIcon,
                        const QString& offIcon, QWidget* parent) {
    QToolButton* button = makeItem(identifier, label, QString(), parent);
    button->setCheckable(true);
    const QIcon off = QIcon::fromTheme(offIcon);
    const QIcon on = QIcon::fromTheme(onIcon);
    if (!off.isNull()) {
        QIcon icon;
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
            icon.addPixmap(off.pixmap(32), mode, QIcon::Off);
            icon.addPixmap((on.isNull() ? off : on).pixmap(32), mode, QIcon::On);
        }
        button->setIcon(icon);
    }
    return button;
}

}  // namespace

// ---- Toolbar -----------------------------------------------------------------------------------

void DocumentWindowController::setupToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar_->setObjectName(QString::fromLatin1(kToolbarIdentifier));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    liveToolbarButton_ =
        makeToggle(kLiveItemID, QStringLiteral("Streaming"), QStringLiteral("media-record"),
                   QStringLiteral("media-playback-pause"), toolbar_);
    liveToolbarButton_->setChecked(true);
    setTextColor(liveToolbarButton_, systemRedColor());
    liveToolbarButton_->setToolTip(QStringLiteral(
        "Streaming \u2014 reading new lines as they arrive. Click to pause reading."));
    connect(liveToolbarButton_, &QToolButton::clicked, this,
            &DocumentWindowController::toggleLiveToolbar);
    toolbar_->addWidget(liveToolbarButton_);

    QToolButton* now =
        makeItem(kNowItemID, QStringLiteral("Now"), QStringLiteral("go-jump"), toolbar_);
    now->setToolTip(QStringLiteral("Jump to the newest line"));
    setTextColor(now, secondaryLabelColor(now));
    connect(now, &QToolButton::clicked, this, &DocumentWindowController::jumpToNow);
    toolbar_->addWidget(now);

    followButton_ = makeToggle(kFollowItemID, QStringLiteral("Follow"), QStringLiteral("go-bottom"),
                               QStringLiteral("go-down"), toolbar_);
    followButton_->setChecked(logDocument_->following);
    setTextColor(followButton_, logDocument_->following ? palette().color(QPalette::Highlight)
                                                        : secondaryLabelColor(followButton_));
    followButton_->setToolTip(
        QStringLiteral("Follow \u2014 auto-scroll to the newest line as it arrives."));
    connect(followButton_, &QToolButton::clicked, this, &DocumentWindowController::toggleFollow);
    toolbar_->addWidget(followButton_);

    auto* flexibleSpace = new QWidget(toolbar_);
    flexibleSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(flexibleSpace);

    filterToolbarItemView_ =
        makeItem(kFilterItemID, QStringLiteral("Filter"), QStringLiteral("view-filter"), toolbar_);
    setTextColor(filterToolbarItemView_, secondaryLabelColor(filterToolbarItemView_));
    connect(filterToolbarItemView_, &QToolButton::clicked, this,
            &DocumentWindowController::toggleFilterFromToolbar);
    toolbar_->addWidget(filterToolbarItemView_);
    syncRegexWording();

    QToolButton* search =
        makeItem(kSearchItemID, QStringLiteral("Search"), QStringLiteral("edit-find"), toolbar_);
    search->setToolTip(QStringLiteral("Find in file (Ctrl+F)"));
    setTextColor(search, secondaryLabelColor(search));
    connect(search, &QToolButton::clicked, this, &DocumentWindowController::showFindBar);
    toolbar_->addWidget(search);
}

// ---- Go to Line --------------------------------------------------------------------------------

GoToLineSheet* DocumentWindowController::goToLineSheet() const {
    return goToLineSheet_;
}

void DocumentWindowController::goToLine() {
    if (goToLineSheet_) {
        goToLineSheet_->raise();
        return;
    }
    auto* sheet = new GoToLineSheet(this);
    goToLineSheet_ = sheet;
    connect(sheet, &GoToLineSheet::goRequested, this, &DocumentWindowController::goToLineNumber);
    sheet->open();
}

void DocumentWindowController::goToLineNumber(std::uint64_t number) {
    if (number == 0) return;
    const std::int64_t row = rowAtOrBefore(number - 1);
    if (row < 0) {
        Feedback::beep();
        return;
    }
    stopFollowing();
    logView_->scrollToViewLine(std::uint64_t(row), 0);
    logView_->setSelectedViewLine(row);
}

// ---- Export ------------------------------------------------------------------------------------

void DocumentWindowController::exportFiltered() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::SaveFile;
    request.message = QStringLiteral("Export Filtered View");
    // The log's own name, not the escaped one its title shows: the dialog's answer goes to the
    // file system as it stands.
    request.fileName = logDocument_->name() + QStringLiteral(".filtered.log");
    if (!logDocument_->isK8s()) request.directory = QFileInfo(logDocument_->path()).absolutePath();
    request.window = this;
    const QStringList chosen = Feedback::chooseFiles(request);
    if (!chosen.isEmpty()) exportTo(chosen.front());
}

void DocumentWindowController::exportTo(const QString& destination) {
    QStringList openPaths{logDocument_->path()};
    for (const std::shared_ptr<LogDocument>& document : AppController::shared().openDocuments()) {
        openPaths.append(document->path());
    }
    if (FilteredViewExport::isExportOntoOpenLog(destination, openPaths)) {
        Feedback::alert({QStringLiteral("Choose a different file"),
                         QStringLiteral("\u201c") +
                             FilePath::display(QFileInfo(destination).fileName()) +
                             QStringLiteral("\u201d is open in Ombrix, and exporting over it "
                                            "would replace that log. Pick another name."),
                         {},
                         this});
        return;
    }

    const std::uint64_t lines = ox_view_line_count(logDocument_->view());
    exportInProgress_ = true;
    updateStatus();
    // The document, and with it the view the writer reads, stays alive until the result is back
    // on the GUI thread, where its last reference may then go.
    std::shared_ptr<LogDocument> document = logDocument_;
    const SourceEncoding encoding = document->encoding();
    QPointer<DocumentWindowController> self(this);
    QThreadPool::globalInstance()->start([self, document, encoding, lines, destination]() mutable {
        std::optional<QString> error =
            FilteredViewExport::write(document->view(), encoding, lines, destination);
        QMetaObject::invokeMethod(
            qApp,
            [self, document = std::move(document), lines, destination, error]() mutable {
                document.reset();
                if (self) self->exportFinished(destination, lines, error);
            },
            Qt::QueuedConnection);
    });
}

void DocumentWindowController::exportFinished(const QString& destination, std::uint64_t lines,
                                              const std::optional<QString>& error) {
    exportInProgress_ = false;
    updateStatus();
    if (error) {
        Feedback::alert({QStringLiteral("The export could not be written."), *error, {}, nullptr});
        return;
    }
    QString info = CountText::grouped(lines, QStringLiteral("line"), QStringLiteral("lines")) +
                   QStringLiteral(" written to ") +
                   FilePath::display(QFileInfo(destination).fileName());
    // Through the name's bytes: QFileInfo finds no file whose name is not UTF-8.
    if (const std::optional<std::uint64_t> size = FilePath::size(destination)) {
        info += QStringLiteral(" \u00b7 ") + formattedFileSize(*size);
    }
    info += u'.';
    Feedback::alert({QStringLiteral("Export finished"),
                     info,
                     {QStringLiteral("OK"), QStringLiteral("Show in File Manager")},
                     nullptr},
                    [destination](int button) {
                        if (button == 1) Feedback::revealInFileManager(destination);
                    });
}

// ---- Menu actions ------------------------------------------------------------------------------

void DocumentWindowController::revealInFinder() {
    if (logDocument_->isK8s() || logDocument_->isUntitled()) return;
    Feedback::revealInFileManager(logDocument_->path());
}

void DocumentWindowController::nextBookmarkAction() {
    logView_->nextBookmark();
}

void DocumentWindowController::previousBookmarkAction() {
    logView_->previousBookmark();
}

void DocumentWindowController::toggleBookmarkAction() {
    logView_->toggleBookmark();
}

void DocumentWindowController::clearBookmarksAction() {
    logView_->setBookmarks({});
    logView_->viewport()->update();
}

void DocumentWindowController::goToStartAction() {
    if (logView_->onExplicitNavigation) logView_->onExplicitNavigation();
    logView_->scrollToPoint(QPointF(0, 0));
    if (logView_->knownLineCount() > 0) logView_->setSelectedViewLine(0);
}

void DocumentWindowController::goToEndAction() {
    logView_->goToEnd();
}

void DocumentWindowController::jumpToNow() {
    logView_->goToEnd();
}
