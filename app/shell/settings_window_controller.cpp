/*
 * Keeps a fixed-size column of controls in step with Preferences in both directions. A user's
 * change runs from a control's signal into fontSizeChanged or togglesChanged, which store first
 * and then post PreferencesChanged. The constructor connects that notification to
 * loadFromPreferences, so a change made here also comes back as a reload. showWindow picks a
 * position only while the window is hidden, so one that is already open stays where the user put
 * it.
 */
#include "app/shell/settings_window_controller.h"

#include "app/support/close_on_escape.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/stepper.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kWindowWidth = 380;
constexpr int kMargin = 20;
constexpr int kRowSpacing = 12;

// Rounds to whole points for display only: 12.7 reads "13 pt" while the stored size keeps its
// fraction.
QString fontSizeText(double points) {
    return QString::asprintf("%.0f pt", points);
}

}  // namespace

// Held by pointer because a static object would be destroyed after main returns, when the
// QApplication is normally gone, and a widget must not outlive it.
SettingsWindowController& SettingsWindowController::shared() {
    // Never deleted: the window lives as long as the process.
    static auto* controller = new SettingsWindowController();
    return *controller;
}

// CustomizeWindowHint drops the default title bar buttons, leaving the title and the close button.
// Each control has the window as its parent, so Qt deletes them together.
SettingsWindowController::SettingsWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      fontField_(new QLabel(this)),
      fontStepper_(new Stepper(kMinFontSize, kMaxFontSize, 1, this)),
      lineNumbersCheck_(makeCheck(tr("Show line &numbers"))),
      wordWrapCheck_(makeCheck(tr("&Wrap long lines"))),
      followCheck_(makeCheck(tr("F&ollow new lines when opening a file"))),
      scrollPauseCheck_(makeCheck(tr("&Scrolling up pauses Follow"))),
      reopenCheck_(makeCheck(tr("&Reopen files from last session"))),
      colorizeCheck_(makeCheck(tr("&Colour lines by log level"))) {
    setWindowTitle(tr("Ombrix Settings"));
    // Digits of one width, so that the label does not jitter while the size steps.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; taking the application's keeps the number level
    // with the text beside it.
    digits.setPointSizeF(QApplication::font().pointSizeF());
    fontField_->setFont(digits);
    fontStepper_->setAccessibleName(tr("Font size"));
    colorizeCheck_->setToolTip(
        tr("Levels are detected heuristically. Turn this off for formats it reads badly."));
    connect(fontStepper_, &Stepper::stepped, this, &SettingsWindowController::fontSizeChanged);
    buildLayout();
    closeOnEscape(this);
    connect(&NotificationHub::shared(), &NotificationHub::preferencesChanged, this,
            &SettingsWindowController::loadFromPreferences);
    // Without this first load the controls would show their defaults until some notification
    // arrived.
    loadFromPreferences();
}

// Called from the constructor's initializer list, when later fields are not set yet, so it may use
// only the QWidget base and must not touch the other controls.
QCheckBox* SettingsWindowController::makeCheck(const QString& title) {
    auto* check = new QCheckBox(title, this);
    // clicked, unlike toggled, comes only from the user, so loading the controls writes nothing.
    connect(check, &QCheckBox::clicked, this, &SettingsWindowController::togglesChanged);
    return check;
}

void SettingsWindowController::buildLayout() {
    auto* fontRow = new QHBoxLayout();
    auto* fontLabel = new QLabel(tr("&Font size"), this);
    // A label cannot take the focus itself; its buddy receives it when the label's access key is
    // pressed.
    fontLabel->setBuddy(fontStepper_);
    fontRow->addWidget(fontLabel, 0, Qt::AlignVCenter);
    fontRow->addWidget(fontField_, 0, Qt::AlignVCenter);
    fontRow->addWidget(fontStepper_, 0, Qt::AlignVCenter);
    // Takes up the spare width, so that label, number and stepper stay together at the left.
    fontRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kRowSpacing);
    column->addLayout(fontRow);
    for (QCheckBox* check : {lineNumbersCheck_, wordWrapCheck_, colorizeCheck_, followCheck_,
                             scrollPauseCheck_, reopenCheck_}) {
        column->addWidget(check, 0, Qt::AlignLeft);
    }
    // Not resizable: 380 wide, as high as the rows and the margins need.
    const QSize fitting = column->sizeHint();
    // 380 is a minimum: a fitting width of 350 gives 380, but 420 gives 420, so a long translated
    // title is not cut off.
    setFixedSize(qMax(kWindowWidth, fitting.width()), fitting.height());
}

void SettingsWindowController::loadFromPreferences() {
    const double fontSize = Preferences::fontSize();
    fontStepper_->setValue(fontSize);
    // Uses the stored number rather than the stepper's value: a stored 30 reads "30 pt" although
    // the stepper ends at 24.
    fontField_->setText(fontSizeText(fontSize));
    lineNumbersCheck_->setChecked(Preferences::showLineNumbers());
    wordWrapCheck_->setChecked(Preferences::wordWrap());
    followCheck_->setChecked(Preferences::followOnOpen());
    scrollPauseCheck_->setChecked(Preferences::scrollPausesFollow());
    reopenCheck_->setChecked(Preferences::reopenLastSession());
    colorizeCheck_->setChecked(Preferences::colorizeLevels());
}

// The size must be stored before the post, since listeners such as loadFromPreferences read it
// back from Preferences.
void SettingsWindowController::fontSizeChanged(double points) {
    Preferences::setFontSize(points);
    fontField_->setText(fontSizeText(points));
    NotificationHub::post(Notification::PreferencesChanged);
}

// One handler serves all the checkboxes and does not know which was clicked, so it writes every
// setting. This relies on the other boxes still mirroring what is stored: a box missing from
// loadFromPreferences would overwrite its setting with a stale state. The single post comes after
// the last write, so listeners find the whole set updated.
void SettingsWindowController::togglesChanged() {
    Preferences::setShowLineNumbers(lineNumbersCheck_->isChecked());
    Preferences::setWordWrap(wordWrapCheck_->isChecked());
    Preferences::setFollowOnOpen(followCheck_->isChecked());
    Preferences::setScrollPausesFollow(scrollPauseCheck_->isChecked());
    Preferences::setReopenLastSession(reopenCheck_->isChecked());
    Preferences::setColorizeLevels(colorizeCheck_->isChecked());
    NotificationHub::post(Notification::PreferencesChanged);
}

QWidget* SettingsWindowController::placementReference() const {
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active != this) return active;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Links the native window back to its widget; a widget that has no native window yet
            // returns a null handle and cannot match.
            if (widget != this && widget->windowHandle() == window) return widget;
        }
    }
    return nullptr;
}

void SettingsWindowController::showWindow() {
    if (!isVisible()) {
        if (const QWidget* reference = placementReference()) {
            // The constructor fixed the size, so width() and height() hold before the first show.
            // For a 380 by 300 window and a centre at (960, 540), the corner goes to (770, 390).
            move(reference->frameGeometry().center() - QPoint(width() / 2, height() / 2));
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    // show() does nothing for a window that is already visible, so these calls bring it forward
    // from behind others.
    raise();
    activateWindow();
}
