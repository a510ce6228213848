// AppController's commands: the application-wide ones, the document commands it forwards to the
// key document window, the platform's, their validation and check marks, the window icon and the
// support mail.

#include "app/shell/app_controller.h"

#include "app/compare/diff_window_controller.h"
#include "app/document/document_window_controller.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/shell/app_updater.h"
#include "app/shell/help_window_controller.h"
#include "app/shell/main_menu.h"
#include "app/shell/settings_window_controller.h"
#include "app/support/app_icon.h"
#include "app/support/feedback.h"
#include "app/support/file_path.h"
#include "app/support/notification_hub.h"
#include "app/support/preferences.h"
#include "app/support/recent_files.h"
#include "app/support/support_contact.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QSysInfo>
#include <QTextEdit>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <array>

namespace {

// The commands that stay enabled with no file open.
constexpr std::array<std::string_view, 7> kNoFileCommands{
    Command::openDocument,
    Command::showSettings,
    Command::showHelp,
    Command::emailSupport,
    Command::toggleScrollPausesFollow,
    Command::checkForUpdates,
    Command::showMCPHelp,
};

// One search serves tables of different lengths, because N is deduced from the array passed in.
// Names are compared by their text, not by address, so a command name built at run time matches as
// well as a Command constant.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& commands, std::string_view command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// --- Editing in a text field -----------------------------------------------------------------
// Undo, Redo, Cut, Copy, Paste, Delete and Select All reach the application only when the focus
// is not in the log view, which answers Copy and Select All itself. Then they act on the focused
// text field.

bool clipboardHasText() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // Qt may return no mime data at all, for instance when the platform does not support the
    // clipboard mode, so the pointer is tested before it is used.
    return mime && mime->hasText();
}

// Whether a command of kTextCommands can act on this field now. Changing commands need a writable
// field, while Copy and Select All also work in a read-only one. The last line answers for
// whatever was not matched above; that is Select All only because canEditFocus() is asked about
// kTextCommands alone.
bool canEdit(const QLineEdit& field, std::string_view command) {
    const bool editable = !field.isReadOnly();
    const bool selected = field.hasSelectedText();
    // A password-style field must not give its text to the clipboard, so Cut and Copy are off in
    // every echo mode but Normal. Deleting the selection copies nothing and stays possible.
    const bool hidden = field.echoMode() != QLineEdit::Normal;
    if (command == Command::undo) return editable && field.isUndoAvailable();
    if (command == Command::redo) return editable && field.isRedoAvailable();
    if (command == Command::cut) return editable && selected && !hidden;
    if (command == Command::copy) return selected && !hidden;
    if (command == Command::paste) return editable && clipboardHasText();
    if (command == Command::deleteSelection) return editable && selected;
    return !field.text().isEmpty();  // selectAll
}

// Performs what canEdit() judged. A command outside kTextCommands matches no line and changes
// nothing.
void edit(QLineEdit& field, std::string_view command) {
    if (command == Command::undo) field.undo();
    if (command == Command::redo) field.redo();
    if (command == Command::cut) field.cut();
    if (command == Command::copy) field.copy();
    if (command == Command::paste) field.paste();
    // Without a selection, del() would remove the character to the right of the cursor. canEdit()
    // therefore offers Delete only when text is selected.
    if (command == Command::deleteSelection) field.del();
    if (command == Command::selectAll) field.selectAll();
}

// The counterpart for multi-line text. Undo history belongs to the document, not the widget, and
// can remain when the widget is read-only, hence the added editable test. Paste asks the widget
// itself, since a QTextEdit may accept more than the plain text clipboardHasText() looks for.
bool canEdit(const QTextEdit& text, std::string_view command) {
    const bool editable = !text.isReadOnly();
    const bool selected = text.textCursor().hasSelection();
    if (command == Command::undo) return editable && text.document()->isUndoAvailable();
    if (command == Command::redo) return editable && text.document()->isRedoAvailable();
    if (command == Command::cut) return editable && selected;
    if (command == Command::copy) return selected;
    if (command == Command::paste) return editable && text.canPaste();
    if (command == Command::deleteSelection) return editable && selected;
    return !text.document()->isEmpty();  // selectAll
}

void edit(QTextEdit& text, std::string_view command) {
    if (command == Command::undo) text.undo();
    if (command == Command::redo) text.redo();
    if (command == Command::cut) text.cut();
    if (command == Command::copy) text.copy();
    if (command == Command::paste) text.paste();
    // textCursor() returns a copy, but the copy edits the same document, so the removal shows
    // without setting the cursor back. With no selection it does nothing.
    if (command == Command::deleteSelection) text.textCursor().removeSelectedText();
    if (command == Command::selectAll) text.selectAll();
}

// validateCommand() and performCommand() test this list before anything else, so a name in it
// never reaches the application's table or a document window. A name added here needs a branch in
// both canEdit() and both edit() overloads; otherwise it is enabled by the Select All rule and
// does nothing.
constexpr std::array<std::string_view, 7> kTextCommands{
    Command::undo,      Command::redo,  Command::cut,
    Command::copy,      Command::paste, Command::deleteSelection,
    Command::selectAll,
};

// With no focused widget both casts give null and the command is disabled. Subclasses of the two
// classes match too. Another kind of text widget would need its own branch here and in
// editFocus().
bool canEditFocus(std::string_view command) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* field = qobject_cast<QLineEdit*>(focus)) return canEdit(*field, command);
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return canEdit(*text, command);
    return false;
}

// The focus is looked up afresh, so the command acts on the widget focused when it is performed.
// No widget is both a QLineEdit and a QTextEdit, so at most one branch runs.
void editFocus(std::string_view command) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* field = qobject_cast<QLineEdit*>(focus)) edit(*field, command);
    if (auto* text = qobject_cast<QTextEdit*>(focus)) edit(*text, command);
}

// --- Window management -----------------------------------------------------------------------

bool hasActiveWindow() {
    // The rule for Close, Minimize and Zoom, whose actions call straight through activeWindow()
    // and so need it to be non-null.
    return QApplication::activeWindow() != nullptr;
}

// Qt lists hidden top-level widgets and popups here too. An open menu is itself a visible
// top-level widget, so without the Popup test the menu being validated could count as a window.
// Minimized windows count as visible in Qt.
bool hasVisibleWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isWindow() && window->isVisible() && window->windowType() != Qt::Popup;
    });
}

// Toggles between maximized and normal size. It needs an active window, which hasActiveWindow()
// stands for in the command table.
void zoomActiveWindow() {
    QWidget* window = QApplication::activeWindow();
    window->isMaximized() ? window->showNormal() : window->showMaximized();
}

// A rule that always agrees is not the same as a null rule: null falls back to the titled document
// and needsNoFile(), while this keeps Quit, for example, enabled whatever is open.
bool always() {
    return true;
}

}  // namespace

// One command that the application performs itself, with the rule that enables it.
struct AppController::ApplicationCommand {
    // Only a view, so the text must outlive the static table.
    std::string_view name;
    // A plain function pointer, so the table's lambdas cannot capture; they reach the controller
    // through `app`.
    void (*perform)(AppController& app);
    bool (*enabled)();  // null: enabled with a titled document, else when needsNoFile() says so
};

// Finds the entry by name, or returns null. The pointer stays valid because the table is static.
// The table sits inside a member function so that its lambdas may call private actions such as
// about() and showHelp().
const AppController::ApplicationCommand* AppController::applicationCommand(
    std::string_view command) {
    // The size must equal the number of entries. One too many does not compile, but one too few
    // leaves an entry with an empty name and a null `perform`. The entries with a null rule are
    // exactly the names in kNoFileCommands, so they are enabled with or without a file; a new
    // entry with a null rule that is not listed there needs a titled document.
    static const std::array<ApplicationCommand, 15> kCommands{{
        {Command::about, [](AppController& app) { app.about(); }, always},
        {Command::checkForUpdates, [](AppController&) { AppUpdater::shared().checkForUpdates(); },
         nullptr},
        {Command::showSettings, [](AppController& app) { app.showSettings(); }, nullptr},
        {Command::terminate, [](AppController& app) { app.terminate(); }, always},
        {Command::openDocument, [](AppController& app) { app.openDocumentAction(); }, nullptr},
        {Command::performClose, [](AppController&) { QApplication::activeWindow()->close(); },
         hasActiveWindow},
        {Command::toggleScrollPausesFollow,
         [](AppController& app) { app.toggleScrollPausesFollowAction(); }, nullptr},
        {Command::performMiniaturize,
         [](AppController&) { QApplication::activeWindow()->showMinimized(); }, hasActiveWindow},
        {Command::performZoom, [](AppController&) { zoomActiveWindow(); }, hasActiveWindow},
        {Command::arrangeInFront, [](AppController& app) { app.arrangeInFront(); },
         hasVisibleWindow},
        {Command::showHelp, [](AppController& app) { app.showHelp(false); }, nullptr},
        {Command::showMCPHelp, [](AppController& app) { app.showHelp(true); }, nullptr},
        {Command::emailSupport, [](AppController& app) { app.emailSupport(); }, nullptr},
        // Comparing needs no open file; the pod-log sheet needs a window to sit on.
        {Command::compareFiles, [](AppController& app) { app.compareFilesAction(); }, always},
        {Command::openPodLogs, [](AppController& app) { app.openPodLogsAction(); },
         [] { return !shared().controllers().empty() || hasVisibleWindow(); }},
    }};
    for (const ApplicationCommand& entry : kCommands) {
        if (entry.name == command) return &entry;
    }
    return nullptr;
}

bool AppController::isForwarded(std::string_view command) {
    // The document commands that the key document window performs when no document window is
    // active (a settings or help window is).
    return contains(Command::documentWindowCommands, command);
}

// False does not by itself mean disabled: About, Quit and Compare Files are not listed, because
// their own rule answers before validateCommand() gets here.
bool AppController::needsNoFile(std::string_view command) {
    return contains(kNoFileCommands, command);
}

// Says that the command belongs here, not that it is enabled now; validateCommand() decides that.
bool AppController::respondsToCommand(std::string_view command) const {
    return applicationCommand(command) || isForwarded(command) || contains(kTextCommands, command);
}

// Looks only at keyController(). When that one shows the placeholder the result is null, even if
// another window holds a titled document.
DocumentWindowController* AppController::titledKeyController() const {
    DocumentWindowController* controller = keyController();
    return controller && !controller->logDocument()->isUntitled() ? controller : nullptr;
}

// The tests run from the most specific to the most general. Open has a null rule: with a titled
// document it gets true from the document branch, without one from needsNoFile(). Word wrap with
// only the placeholder open passes every branch and ends as false.
bool AppController::validateCommand(std::string_view command) const {
    if (contains(kTextCommands, command)) return canEditFocus(command);
    const ApplicationCommand* own = applicationCommand(command);
    // An entry's own rule is final. When it says no, an open document does not enable the command
    // after all.
    if (own && own->enabled) return own->enabled();
    if (const DocumentWindowController* controller = titledKeyController()) {
        // A pod log is the one kind of titled document that cannot be revealed as a file.
        if (command == Command::revealInFinder) return !controller->logDocument()->isK8s();
        return true;
    }
    return needsNoFile(command);
}

// Takes text commands first, then the application's own, as validateCommand() does, so that both
// judge and perform the same meaning of a name.
void AppController::performCommand(std::string_view command) {
    if (contains(kTextCommands, command)) {
        editFocus(command);
    } else if (const ApplicationCommand* own = applicationCommand(command)) {
        own->perform(*this);
    } else if (DocumentWindowController* controller = keyController()) {
        // Names that are not in the forwarded list arrive here too, so the controller is asked
        // first; a command it does not know is dropped silently.
        if (controller->respondsToCommand(command)) controller->performCommand(command);
    }
}

// Three answers: none for an item without a check mark, false for a checkable item with no titled
// document, else the current state. The scroll setting is a preference rather than a window's
// state, so it is answered before any document is looked for.
std::optional<bool> AppController::checkState(std::string_view command) const {
    if (command == Command::toggleScrollPausesFollow) return Preferences::scrollPausesFollow();
    const bool checkable =
        command == Command::toggleWordWrap || command == Command::toggleLineNumbers ||
        command == Command::toggleColorize || command == Command::toggleFilterBar ||
        command == Command::toggleResultsPane;
    if (!checkable) return std::nullopt;
    const DocumentWindowController* controller = titledKeyController();
    if (!controller) return false;
    const LogTextView& view = *controller->logView();
    if (command == Command::toggleWordWrap) return view.wordWrap;
    if (command == Command::toggleLineNumbers) return view.showLineNumbers;
    if (command == Command::toggleColorize) return view.colorizeLevels;
    if (command == Command::toggleFilterBar) return controller->filterBarVisible();
    // Only the results pane is left by now. A name added to `checkable` needs its own line above,
    // or it would report this pane's state.
    return controller->resultsVisible();
}

bool AppController::openRecentEnabled(const QString& storedPath) {
    for (const RecentFile& file : Preferences::recentFiles()) {
        // A matching entry settles the answer, so a renamed file stays enabled when currentPath()
        // finds it although nothing exists at the stored path any more. The plain existence test
        // is only for paths that no entry carries.
        if (file.path == storedPath) return file.currentPath().has_value();
    }
    return FilePath::exists(storedPath);
}

bool AppController::clearRecentFilesEnabled() {
    return !Preferences::recentFiles().isEmpty();
}

// --- Actions ---------------------------------------------------------------------------------

void AppController::findNextAction() {
    // Without a document window the command ends silently; wrapping and the beep are up to the
    // controller.
    if (DocumentWindowController* controller = keyController()) controller->findNext();
}

void AppController::findPreviousAction() {
    if (DocumentWindowController* controller = keyController()) controller->findPrevious();
}

void AppController::toggleScrollPausesFollowAction() {
    // The preference is stored before the notification goes out, so that observers reading it in
    // response see the new value.
    Preferences::setScrollPausesFollow(!Preferences::scrollPausesFollow());
    NotificationHub::post(Notification::PreferencesChanged);
}

void AppController::showSettings() {
    SettingsWindowController::shared().showWindow();
}

void AppController::showHelp(bool aiAssistantTopic) {
    HelpWindowController& help = HelpWindowController::shared();
    help.show(aiAssistantTopic ? std::optional(HelpWindowController::Topic::aiAssistant)
                               : std::nullopt);
}

void AppController::about() {
    AlertRequest request;
    request.message = QStringLiteral("Ombrix");
    request.info = QStringLiteral("Version %1\nA viewer for log files far larger than memory.")
                       .arg(QCoreApplication::applicationVersion());
    request.window = alertHost();
    Feedback::alert(request);
}

// Each raise() puts a window on top, so the order of calls is the final stacking from the bottom
// up. With compare window D, documents A, B and C, and A active, the calls are D, A, B, C, A,
// which leaves A on top, then C, B and D.
void AppController::arrangeInFront() {
    // Read before the first raise(), since raising windows may change which one is active.
    QWidget* active = QApplication::activeWindow();
    for (DiffWindowController* controller : diffControllers_) {
        controller->raise();
    }
    for (DocumentWindowController* controller : controllers_) {
        if (controller->isVisible()) controller->raise();
    }
    if (active) active->raise();
}

// --- Menu and icon ---------------------------------------------------------------------------

void AppController::buildMenus() {
    // A second call keeps the existing menu, so pointers handed out by mainMenu() stay good.
    if (!mainMenu_) mainMenu_ = std::make_unique<MainMenu>(*this);
}

void AppController::applyDockIcon() {
    if (!appIcon().isNull()) QApplication::setWindowIcon(appIcon());
}

const QIcon& AppController::appIcon() {
    // Built at the first call rather than during static initialization, when no application object
    // exists yet for GUI resources.
    static const QIcon icon = AppIcon::make();
    return icon;
}

// --- Support mail ----------------------------------------------------------------------------

QString AppController::supportEmail() {
    return QString::fromLatin1(kSupportEmail);
}

// The query begins "subject=Ombrix%20issue&body=%0A%0A%E2%80%94": spaces, line feeds and the
// dashes are encoded as UTF-8 bytes, and only the "&" and "=" written here separate fields.
std::optional<QUrl> AppController::supportMailtoURL() {
    const QString body = QStringLiteral(
                             "\n\n\u2014\u2014\u2014\nWhat were you doing, and how big was the "
                             "file? \"A 4 GB nginx\nlog, filtering to errors\" is worth more than "
                             "\"it was slow\".\n\n") +
                         supportDiagnostics();
    // Every value is percent-encoded whole, so that no character of the address, the body or
    // the diagnostics can end a field or start another.
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportEmail());
    const QByteArray query = "subject=" + QUrl::toPercentEncoding(QStringLiteral("Ombrix issue")) +
                             "&body=" + QUrl::toPercentEncoding(body);
    // The query is already encoded, and StrictMode takes it that way. DecodedMode would encode the
    // percent signs again and turn "%20" into "%2520". Percent-encoded text is pure ASCII, so
    // fromLatin1() loses nothing.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // A mailto URL with an empty address can still count as valid, so the path is tested
    // separately.
    if (!url.isValid() || url.path().isEmpty()) return std::nullopt;
    return url;
}

QString AppController::supportDiagnostics() {
    const auto orUnknown = [](const QString& value) {
        return value.isEmpty() ? QStringLiteral("unknown") : value;
    };
    const QString version = orUnknown(QCoreApplication::applicationVersion());
    // Without an application object the variant stays invalid, and the build reads "unknown"
    // instead of a null pointer being used.
    const QVariant buildProperty = qApp ? qApp->property(kBuildVersionProperty) : QVariant();
    // Only a string property counts: a build stored as the integer 42 would read "unknown", not
    // "42".
    const QString build = orUnknown(
        buildProperty.typeId() == QMetaType::QString ? buildProperty.toString() : QString());
    const QString system = QSysInfo::prettyProductName() + QStringLiteral(", ") +
                           QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    // The analogue of a translated binary: an executable built for another architecture than
    // the machine's, running under emulation.
    const QString builtFor = QSysInfo::buildCpuArchitecture();
    const QString machine = QSysInfo::currentCpuArchitecture();
    // The first architecture is fixed when the program is built, the second is asked of the
    // running system. An x86_64 build on an arm64 machine gives "x86_64 build on arm64"; when both
    // are arm64 the line is just "arm64".
    const QString processor =
        builtFor == machine ? machine : QStringLiteral("%1 build on %2").arg(builtFor, machine);
    // All four values go into one arg() call, which replaces the markers in a single pass, so a
    // "%1" inside a version or system name is not filled in by a later value.
    return QStringLiteral("Ombrix %1 (build %2)\n%3\n%4").arg(version, build, system, processor);
}

// When openURL() reports failure, the alert shows the same supportDiagnostics() lines that the
// mail would have carried, ready to be copied into a message by hand.
void AppController::emailSupport() {
    const std::optional<QUrl> url = supportMailtoURL();
    if (!url || Feedback::openURL(*url)) return;
    // No program takes mailto: links here; the address and the diagnostics still reach the user.
    Feedback::alert({QStringLiteral("The support mail could not be opened"),
                     QStringLiteral("No mail program is set up on this computer. Please write to "
                                    "%1 and include these lines:\n\n%2")
                         .arg(supportEmail(), supportDiagnostics()),
                     {},
                     alertHost()});
}
