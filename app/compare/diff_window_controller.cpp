/*
 * Puts two files side by side in a window with a toolbar for stepping through hunks and a footer
 * that sums up the differences. Control enters at create(), which weighs the estimated memory
 * against a budget, has the engine read and compare the files, and either returns a window or
 * records why not where lastRefusal() can read it. The window owns the comparison handle, while
 * the view, the status line and the hunk stepping borrow it. That ownership fixes the order at
 * both ends: the view gets the comparison before the footer and toolbar are built, and lets go of
 * it before the handle is released.
 */
#include "app/compare/diff_window_controller.h"

#include "app/compare/diff_view.h"
#include "app/support/count_text.h"
#include "app/support/file_path.h"
#include "app/support/plain_text.h"
#include "app/support/system_font.h"
#include "app/support/window_frame_autosave.h"
#include "engine/bridge/engine_bridge.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kContentWidth = 1400;
constexpr int kContentHeight = 820;
constexpr int kFooterHeight = 24;
constexpr int kStatusLeading = 16;
// The small system font size, in points.
constexpr double kStatusFontSize = 11;

// One slot shared by the whole process, built on first use. create() rewrites it on every call, so
// the reference that lastRefusal() hands out shows the outcome of the latest attempt, not of the
// one the caller started with.
std::optional<DiffWindowController::Refusal>& lastRefusalStorage() {
    static std::optional<DiffWindowController::Refusal> refusal;
    return refusal;
}

// Empty means the engine's own budget applies; a value replaces it for later calls until it is
// cleared.
std::optional<std::uint64_t>& budgetOverride() {
    static std::optional<std::uint64_t> budget;
    return budget;
}

// Divides by 1024 and keeps one decimal, so 1536 becomes "1.5 GB".
QString gigabytes(std::uint64_t mebibytes) {
    // Always a full stop before the decimal, whatever the locale, as the rest of the sentence is
    // English.
    return QString::number(double(mebibytes) * (1.0 / 1024), 'f', 1) + QStringLiteral(" GB");
}

// Groups digits the way the default locale does, unlike gigabytes(), which ignores the locale.
QString formatted(std::uint64_t count) {
    return QLocale().toString(qulonglong(count));
}

// How a file was written besides its lines: its encoding and whether it begins with a
// byte-order mark.
struct FileForm {
    int encoding = 0;
    bool mark = false;

    bool operator==(const FileForm&) const = default;

    // Asks the engine about one side, 0 for left and 1 for right. The mark comes back through an
    // int, and any nonzero value counts as present.
    static FileForm of(ox_diff* diff, int side) {
        FileForm form;
        int mark = 0;
        form.encoding = ox_diff_encoding(diff, side, &mark);
        form.mark = mark != 0;
        return form;
    }
    QString description() const {
        // Indexed by the engine's encoding number, so the order here has to follow that numbering.
        // A number outside 0 to 2 falls back to the first name instead of reading past the table.
        static const char* const names[] = {"UTF-8", "UTF-16LE", "UTF-16BE"};
        return QString::fromLatin1(encoding >= 0 && encoding <= 2 ? names[encoding] : names[0]) +
               (mark ? QStringLiteral(" with") : QStringLiteral(" without")) +
               QStringLiteral(" a byte-order mark");
    }
};

// "the left file is …, the right file is …".
QString formsText(const FileForm& left, const FileForm& right) {
    return QStringLiteral("the left file is ") + left.description() +
           QStringLiteral(", the right file is ") + right.description();
}

}  // namespace

// ---- Refusal -----------------------------------------------------------------------------------

QString DiffWindowController::Refusal::message() const {
    switch (kind) {
        case Kind::unreadable:
            return QStringLiteral("One of the files could not be read.");
        case Kind::tooLarge:
            return QStringLiteral("Comparing these two files would need about ") +
                   gigabytes(estimateMB) + QStringLiteral(" of ") +
                   QStringLiteral("memory, and Ombrix limits itself to ") + gigabytes(budgetMB) +
                   QStringLiteral(" on this computer.") + QStringLiteral("\n\n") +
                   QStringLiteral(
                       "Unlike opening a log, comparing one reads both files into "
                       "memory ") +
                   QStringLiteral(
                       "rather than mapping them. Filter each file down and export it ") +
                   QStringLiteral("first, then compare the results.");
    }
    // Reached only if kind holds a value outside the enumerators above; the message is then empty.
    return {};
}

const std::optional<DiffWindowController::Refusal>& DiffWindowController::lastRefusal() {
    return lastRefusalStorage();
}

// Judges numbers alone, without touching a file. An estimate of 0 stands for files that could not
// be read, and an estimate equal to the budget still passes: 4096 against 4096 gives no refusal,
// 4097 against 4096 gives tooLarge.
std::optional<DiffWindowController::Refusal> DiffWindowController::refusalFor(
    std::uint64_t estimateMB, std::uint64_t budgetMB) {
    if (estimateMB == 0) return Refusal::unreadable();
    if (estimateMB > budgetMB) return Refusal::tooLarge(estimateMB, budgetMB);
    return std::nullopt;
}

std::optional<DiffWindowController::Refusal> DiffWindowController::refusalReason(
    const QString& leftPath, const QString& rightPath) {
    // The byte arrays are temporaries that live until the end of this full statement, which is
    // what keeps both pointers valid during the call. Splitting the pointers off into variables
    // would leave them dangling.
    const std::uint64_t estimate = ox_diff_estimated_memory_mb(
        FilePath::toBytes(leftPath).constData(), FilePath::toBytes(rightPath).constData());
    if (estimate == 0) return Refusal::unreadable();
    return refusalFor(estimate, memoryBudget());
}

std::uint64_t DiffWindowController::memoryBudget() {
    // The argument of value_or is evaluated either way, so the engine is asked for its budget even
    // while an override is set.
    return budgetOverride().value_or(ox_diff_memory_budget_mb());
}

void DiffWindowController::setMemoryBudgetForTest(std::optional<std::uint64_t> budgetMB) {
    budgetOverride() = budgetMB;
}

QString DiffWindowController::statusText(std::uint64_t added, std::uint64_t removed,
                                         std::uint64_t modified, std::uint64_t hunks) {
    return QStringLiteral("+") + formatted(added) + QStringLiteral(" added   \u00b7   \u2212") +
           formatted(removed) + QStringLiteral(" removed   \u00b7   ~") + formatted(modified) +
           QStringLiteral(" modified") + QStringLiteral("   \u00b7   ") +
           CountText::grouped(hunks, QStringLiteral("hunk"), QStringLiteral("hunks"));
}

QString DiffWindowController::identicalText(std::uint64_t lines) {
    return QStringLiteral("The files are identical (") +
           CountText::grouped(lines, QStringLiteral("line"), QStringLiteral("lines")) + u')';
}

// ---- Opening -----------------------------------------------------------------------------------

std::unique_ptr<DiffWindowController> DiffWindowController::create(const QString& leftPath,
                                                                   const QString& rightPath) {
    if (std::optional<Refusal> refusal = refusalReason(leftPath, rightPath)) {
        lastRefusalStorage() = refusal;
        return nullptr;
    }
    // Clears the reason left by an earlier attempt, so that after a success lastRefusal() is
    // empty.
    lastRefusalStorage().reset();
    // Reads and compares both files here, on the GUI thread; the budget bounds how long. The
    // estimate judged the files from samples, so the engine holds the budget while it reads them.
    const std::uint64_t budget = memoryBudget();
    // Stays 0 unless the engine reports how much memory it would have needed. That is how a failed
    // read is told from a comparison that outgrew the budget after passing the estimate.
    std::uint64_t needed = 0;
    DiffHandle diff(ox_diff_files_within(FilePath::toBytes(leftPath).constData(),
                                         FilePath::toBytes(rightPath).constData(), budget, &needed),
                    ox_diff_destroy);
    if (!diff) {
        lastRefusalStorage() =
            needed > 0 ? Refusal::tooLarge(needed, budget) : Refusal::unreadable();
        return nullptr;
    }
    return std::unique_ptr<DiffWindowController>(
        new DiffWindowController(std::move(diff), leftPath, rightPath));
}

// The steps depend on one another: showStatus() writes to the label made by buildContent(), and
// resize() asks the toolbar made by buildToolbar() for its height. The view starts without a
// parent and gets one when buildContent() puts it into the layout.
DiffWindowController::DiffWindowController(DiffHandle diff, const QString& leftPath,
                                           const QString& rightPath)
    : diffView_(new DiffView), diff_(std::move(diff)) {
    setWindowTitle(PlainText::windowTitle(FilePath::display(QFileInfo(leftPath).fileName() +
                                                            QStringLiteral(" \u2194 ") +
                                                            QFileInfo(rightPath).fileName())));
    diffView_->setDiff(diff_.get());
    buildContent();
    buildToolbar();
    showStatus();
    // The toolbar's height is added on top, so it does not eat into the height meant for the view
    // and footer.
    resize(kContentWidth, kContentHeight + toolbar_->sizeHint().height());
    placeWindow();
}

DiffWindowController::~DiffWindowController() {
    // The view borrows the comparison, which goes before the view does.
    diffView_->setDiff(nullptr);
}

void DiffWindowController::buildContent() {
    statusLabel_ = new QLabel;
    statusLabel_->setFont(systemFontOfSize(kStatusFontSize));
    QPalette labelPalette = statusLabel_->palette();
    // Half-transparent version of the palette's own text colour, so the footer text is dimmed on
    // light and dark themes alike.
    QColor secondary = labelPalette.color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    labelPalette.setColor(QPalette::WindowText, secondary);
    statusLabel_->setPalette(labelPalette);

    auto* footer = new QWidget;
    footer->setBackgroundRole(QPalette::Window);
    footer->setAutoFillBackground(true);
    footer->setFixedHeight(kFooterHeight);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(kStatusLeading, 0, 0, 0);
    footerLayout->addWidget(statusLabel_, 0, Qt::AlignVCenter);
    footerLayout->addStretch(1);

    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor gives the view the extra height; the footer keeps its fixed height.
    layout->addWidget(diffView_, 1);
    layout->addWidget(footer);
    setCentralWidget(container);
}

void DiffWindowController::buildToolbar() {
    toolbar_ = addToolBar(QString());
    toolbar_->setObjectName(QString::fromLatin1(kToolbarIdentifier));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Toolbars are not customised on this platform: the layout is fixed, and there is no menu to
    // hide it.
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    previousHunkAction_ = makeHunkAction(QStringLiteral("Previous Hunk"), kPreviousHunkIdentifier,
                                         QStringLiteral("go-up"), QStyle::SP_ArrowUp);
    nextHunkAction_ = makeHunkAction(QStringLiteral("Next Hunk"), kNextHunkIdentifier,
                                     QStringLiteral("go-down"), QStyle::SP_ArrowDown);
    connect(previousHunkAction_, &QAction::triggered, this, &DiffWindowController::prevHunk);
    connect(nextHunkAction_, &QAction::triggered, this, &DiffWindowController::nextHunk);
}

QAction* DiffWindowController::makeHunkAction(const QString& title, const char* identifier,
                                              const QString& iconName,
                                              QStyle::StandardPixmap fallback) {
    QAction* action =
        toolbar_->addAction(QIcon::fromTheme(iconName, style()->standardIcon(fallback)), title);
    action->setObjectName(QString::fromLatin1(identifier));
    action->setToolTip(title);
    // The toolbar makes the button itself when the action is added, so it can be fetched and
    // adjusted only after addAction().
    if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action))) {
        button->setAutoRaise(false);
        button->setAccessibleDescription(title);
    }
    return action;
}

void DiffWindowController::showStatus() {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t modified = 0;
    ox_diff_stats(diff_.get(), &added, &removed, &modified);
    const FileForm left = FileForm::of(diff_.get(), 0);
    const FileForm right = FileForm::of(diff_.get(), 1);
    // A mark is not drawn, so a first line that differs only by one reads the same on both
    // sides: the status line says what the difference is.
    const bool sameLines =
        added + removed + modified == 0 || (added == 0 && removed == 0 && modified == 1 &&
                                            ox_diff_row_differs_by_mark(diff_.get(), 0));
    // Zero counts alone leave a reader wondering whether anything was compared; two empty files
    // have no lines to speak of and keep the counts.
    const std::uint64_t rows = ox_diff_row_count(diff_.get());
    // Tested before the identical case, because files with equal lines but another encoding or
    // mark must not be called identical. When the encodings differ the sentence names the
    // encoding, though formsText() still spells out both marks.
    if (sameLines && left != right) {
        statusLabel_->setText(
            QStringLiteral("The files hold the same lines (") +
            CountText::grouped(rows, QStringLiteral("line"), QStringLiteral("lines")) +
            QStringLiteral(") and differ only in ") +
            (left.encoding == right.encoding ? QStringLiteral("the byte-order mark: ")
                                             : QStringLiteral("encoding: ")) +
            formsText(left, right));
        return;
    }
    if (sameLines && rows > 0) {
        statusLabel_->setText(identicalText(rows));
        return;
    }
    QString status = statusText(added, removed, modified, ox_diff_hunk_count(diff_.get()));
    // The lines differ too here, so the counts come first and the forms are appended.
    if (left != right) status += QStringLiteral("   \u00b7   ") + formsText(left, right);
    statusLabel_->setText(status);
}

void DiffWindowController::placeWindow() {
    // Runs after resize(), so centring, the fallback when attach() returns false, starts from the
    // intended size.
    if (!WindowFrameAutosave::attach(this, QString::fromLatin1(kFrameAutosaveName))) {
        WindowFrameAutosave::centerOnScreen(this);
    }
}

// ---- Hunks -------------------------------------------------------------------------------------

std::int64_t DiffWindowController::hunkCount() const {
    // The engine addresses hunks with a 32-bit index.
    return std::int64_t(std::min<std::uint64_t>(ox_diff_hunk_count(diff_.get()),
                                                std::numeric_limits<std::int32_t>::max()));
}

// Wraps past the end: with 5 hunks, index 4 leads to (4 + 1) % 5 = 0.
void DiffWindowController::nextHunk() {
    const std::int64_t count = hunkCount();
    if (!diff_ || count <= 0) return;
    goToHunk((currentHunk_ + 1) % count);
}

void DiffWindowController::prevHunk() {
    const std::int64_t count = hunkCount();
    if (!diff_ || count <= 0) return;
    // Index 0 or a negative one wraps to the last hunk: with 5 hunks, 0 gives 5 - 1 = 4, while 3
    // gives 2.
    goToHunk((currentHunk_ > 0 ? currentHunk_ : count) - 1);
}

void DiffWindowController::goToHunk(std::int64_t hunk) {
    currentHunk_ = hunk;
    // The narrowing loses nothing, as both callers pass an index below hunkCount(), which is
    // capped at the largest 32-bit value.
    const std::uint64_t startRow = ox_diff_hunk_start(diff_.get(), std::int32_t(hunk));
    // Leaves a margin above the hunk's first row, floored at 0 for hunks near the top. The view
    // also clamps to its scroll range, so a hunk near the end can land lower in the window.
    diffView_->scrollToContentY(
        std::max(0.0, double(startRow) * diffView_->lineHeight() - kHunkTopMargin));
}

// ---- Closing -----------------------------------------------------------------------------------

void DiffWindowController::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The base class runs first and settles whether the event is accepted; a refused close keeps
    // the comparison loaded.
    if (event->isAccepted()) windowWillClose();
}

// Runs its work once, however often it is called. The flag is set before the signal goes out, so a
// receiver that closes the window again does not trigger a second one. The view drops its pointer
// before the handle frees the comparison, since a paint in between would read freed memory.
void DiffWindowController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    diffView_->setDiff(nullptr);
    diff_.reset();
    emit closing(this);
}
