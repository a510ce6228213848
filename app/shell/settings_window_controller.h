#pragma once
// SettingsWindowController: the "Ombrix Settings" window, which shows the plain settings of
// Preferences and changes them: the font size with a stepper, six switches as checkboxes. Every
// user change is stored at once and posted as Notification::PreferencesChanged; the window reloads
// its controls on every such notification, whoever posted it. Loading never writes: a stored font
// size outside the stepper's 9–24 stays stored and shows in the label. Escape closes the window.
// GUI thread only.

#include <QWidget>

class QCheckBox;
class QLabel;
class Stepper;

class SettingsWindowController : public QWidget {
    Q_OBJECT

  public:
    static constexpr double kMinFontSize = 9;
    static constexpr double kMaxFontSize = 24;

    // The one window of the process, made on first use and kept until the process ends.
    static SettingsWindowController& shared();

    explicit SettingsWindowController(QWidget* parent = nullptr);

    // Shows the window; when it is not visible yet, first centres it on the active window, else on
    // the first visible window, else on the screen.
    void showWindow();

    // Sets every control from the settings, writing nothing.
    void loadFromPreferences();

    QLabel* fontField() const { return fontField_; }
    Stepper* fontStepper() const { return fontStepper_; }
    QCheckBox* lineNumbersCheck() const { return lineNumbersCheck_; }
    QCheckBox* wordWrapCheck() const { return wordWrapCheck_; }
    QCheckBox* followCheck() const { return followCheck_; }
    QCheckBox* scrollPauseCheck() const { return scrollPauseCheck_; }
    QCheckBox* reopenCheck() const { return reopenCheck_; }
    QCheckBox* colorizeCheck() const { return colorizeCheck_; }

  private slots:
    void fontSizeChanged(double points);
    void togglesChanged();

  private:
    QCheckBox* makeCheck(const QString& title);
    void buildLayout();
    QWidget* placementReference() const;

    // Constant after construction.
    QLabel* fontField_;
    Stepper* fontStepper_;
    QCheckBox* lineNumbersCheck_;
    QCheckBox* wordWrapCheck_;
    QCheckBox* followCheck_;
    QCheckBox* scrollPauseCheck_;
    QCheckBox* reopenCheck_;
    QCheckBox* colorizeCheck_;
};
