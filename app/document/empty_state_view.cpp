/*
 * Builds a centred column of heading, hint, Open button and a two-column grid of recent files, and
 * turns clicks and drops into signals. The constructor lays out the fixed parts once, fills the
 * grid and then subscribes to the shared hub, so a later change to the recent list rebuilds the
 * rows. Three parallel lists tie a row's name button, folder button and stored path together: a
 * click carries just the row number, which openRecentRow turns back into a path. Drags are judged
 * by LogTextView's static helpers.
 */
#include "app/document/empty_state_view.h"

#include "app/logview/log_text_view.h"
#include "app/support/label_color.h"
#include "app/support/notification_hub.h"
#include "app/support/plain_text.h"
#include "app/support/preferences.h"
#include "app/support/recent_file.h"
#include "app/support/system_font.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

constexpr double kHeadingFontSize = 15;
constexpr double kBodyFontSize = 13;
constexpr double kSmallFontSize = 11;
constexpr int kOuterMargin = 16;
// What the name column and the gap leave of the list: 640 - 260 - 20 = 360. The 20 is the grid's
// horizontal spacing set in the constructor, so the two must change together.
constexpr int kFolderMaxWidth = EmptyStateView::kListMaxWidth - EmptyStateView::kNameMaxWidth - 20;

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(label, secondaryLabelColor(label));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent),
      headingLabel_(makeLabel(QStringLiteral("No file open"),
                              systemFontOfSize(kHeadingFontSize, QFont::Bold), this)),
      hintLabel_(makeLabel(QStringLiteral("Drop a log file here, or open one."),
                           systemFontOfSize(kBodyFontSize), this)),
      openButton_(new QPushButton(QStringLiteral("Open\u2026"), this)),
      recentList_(new QWidget(this)),
      recentGrid_(new QGridLayout(recentList_)) {
    openButton_->setToolTip(QStringLiteral("Open a log file (Ctrl+O)"));
    // Only a QDialog routes Return to its default button, so the shortcuts below are what make the
    // keys work in another kind of window.
    openButton_->setDefault(true);
    connect(openButton_, &QPushButton::clicked, this, &EmptyStateView::openRequested);
    // Return and Enter press the Open button anywhere in the window, as a default button would.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        // Going through click() keeps one path to openRequested, and a disabled button would
        // ignore the key as it ignores the mouse.
        connect(shortcut, &QShortcut::activated, openButton_, &QPushButton::click);
    }

    recentGrid_->setContentsMargins(0, 0, 0, 0);
    recentGrid_->setVerticalSpacing(2);
    recentGrid_->setHorizontalSpacing(20);
    recentGrid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    recentList_->setMaximumWidth(kListMaxWidth);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    stack->addWidget(headingLabel_, 0, Qt::AlignHCenter);
    stack->addWidget(hintLabel_, 0, Qt::AlignHCenter);
    // The spacer adds to the layout's own spacing of 8, so the gap comes to 12 + 8 = 20.
    stack->addSpacing(20 - 8);
    stack->addWidget(openButton_, 0, Qt::AlignHCenter);
    stack->addSpacing(20 - 8);
    stack->addWidget(recentList_, 0, Qt::AlignHCenter);

    // Centred on both axes, never closer than the margin to the sides.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kOuterMargin, 0, kOuterMargin, 0);
    outer->addStretch(1);
    outer->addLayout(stack);
    outer->addStretch(1);

    setAcceptDrops(true);
    // The hub reports only later changes, so the first fill is done by hand.
    reloadRecents();
    connect(&NotificationHub::shared(), &NotificationHub::recentFilesChanged, this,
            &EmptyStateView::reloadRecents);
}

void EmptyStateView::reloadRecents() {
    // Deleting a button also takes it out of the grid and ends its click connection. The vectors
    // hold bare pointers, so they must be emptied along with it.
    for (QPushButton* button : recentButtons_) delete button;
    for (QPushButton* button : recentFolderButtons_) delete button;
    recentButtons_.clear();
    recentFolderButtons_.clear();
    recentPaths_.clear();

    const QList<RecentFile> files = Preferences::recentFiles();
    for (int i = 0; i < int(files.size()) && i < kMaxRows; ++i) {
        // One snapshot serves the whole row, so its name, folder, tool tip and enabled state agree
        // with each other.
        const RecentFile::Snapshot snapshot = RecentFile::Snapshot::of(files[i]);
        const bool present = snapshot.currentPath.has_value();
        // The stored path is kept, not snapshot.currentPath, because openRecentRequested
        // identifies the entry by the path it is stored under. No row is skipped in this loop, so
        // list index, grid row and captured click index stay equal.
        recentPaths_.append(files[i].path);

        QPushButton* name = makeRowButton(i, snapshot.displayName(), present);
        name->setFont(systemFontOfSize(kBodyFontSize));
        name->setMaximumWidth(kNameMaxWidth);
        // The font is set before this, since the metrics are taken from it. Eliding in the middle
        // keeps the start and the extension of a long name, and it is done before PlainText::title
        // so that the name itself is measured.
        name->setText(PlainText::title(
            QFontMetrics(name->font())
                .elidedText(snapshot.displayName(), Qt::ElideMiddle, kNameMaxWidth)));
        name->setToolTip(PlainText::toolTip(snapshot.displayPath()));
        // Built from the unshortened strings, so a screen reader gets the full name even where the
        // button shows an ellipsis.
        name->setAccessibleName(QStringLiteral("Open ") + snapshot.displayName() +
                                QStringLiteral(" in ") + snapshot.folder());
        setTextColor(name, present ? labelColor(name) : tertiaryLabelColor(name));

        QPushButton* folder = makeRowButton(i, snapshot.folder(), present);
        folder->setFont(systemFontOfSize(kSmallFontSize));
        folder->setMaximumWidth(kFolderMaxWidth);
        // Eliding on the left drops the outer directories first and keeps the innermost one, which
        // tells files of the same name apart.
        folder->setText(
            PlainText::title(QFontMetrics(folder->font())
                                 .elidedText(snapshot.folder(), Qt::ElideLeft, kFolderMaxWidth)));
        folder->setToolTip(PlainText::toolTip(snapshot.displayPath()));
        setTextColor(folder, present ? secondaryLabelColor(folder) : tertiaryLabelColor(folder));

        // The two fonts differ in size (13 and 11), so aligning on the baseline makes both texts
        // sit on one line.
        recentGrid_->addWidget(name, i, 0, Qt::AlignLeft | Qt::AlignBaseline);
        recentGrid_->addWidget(folder, i, 1, Qt::AlignLeft | Qt::AlignBaseline);
        recentButtons_.push_back(name);
        recentFolderButtons_.push_back(folder);
    }
    // A hidden widget takes no room in the layout, so the column centres without the list.
    recentList_->setVisible(!recentButtons_.empty());
}

// Both buttons of a row capture the same index, so either one opens the file. A button that is not
// present is disabled and emits no click. recentList_ is the parent and owns the button until
// reloadRecents deletes it.
QPushButton* EmptyStateView::makeRowButton(int index, const QString& title, bool present) {
    auto* button = new QPushButton(title, recentList_);
    button->setFlat(true);
    button->setEnabled(present);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 0px 2px;"));
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, index] { openRecentRow(index); });
    return button;
}

void EmptyStateView::openRecentRow(int index) {
    if (index < 0 || index >= recentPaths_.size()) return;
    emit openRecentRequested(recentPaths_[index]);
}

// Qt sends move events only after the enter event was accepted, so both must give the same answer.
void EmptyStateView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void EmptyStateView::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action = LogTextView::dropActionFor(event->mimeData());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // accept() keeps the action chosen here, whereas acceptProposedAction() would put the source's
    // proposal back.
    event->setDropAction(action);
    event->accept();
}

void EmptyStateView::dropEvent(QDropEvent* event) {
    // Any existing regular file is taken; the application controller refuses what it cannot open.
    const QStringList paths = LogTextView::droppablePaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    for (const QString& path : paths) emit openPathRequested(path);
    // Reports a copy whatever the source proposed, so a source offering a move has no reason to
    // remove its file.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
