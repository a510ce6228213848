/*
 * Turns the "--capture" switches into a CaptureMode and carries its scene up to the point where
 * ready() takes over. run() checks the size, sets the look, reads the anchors and picks a scene
 * method, which opens and stages a window and chains its further steps as callbacks through
 * poll(), whenIndexed() and settle(). Such callbacks may run long after the scene method has
 * returned, so windows are mostly held through QPointer and tested before use. They share the
 * failed_ flag: once fail() has set it, pending ticks and settled steps do nothing.
 */
#include "app/capture/capture_mode.h"

#include "app/document/document_window_controller.h"
#include "app/document/level_filter_view.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
// Reaches up on purpose: the screenshot mode opens its fixtures as a user would, through the
// application controller, which in turn starts the mode.
#include "app/shell/app_controller.h"
#include "app/support/preferences.h"
#include "app/support/search_field.h"
#include "engine/bridge/engine_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

// The argument after the first one exactly equal to `name`, whatever it is; none when the switch
// is absent or last.
std::optional<QString> switchValue(const QStringList& arguments, const QString& name) {
    // Only the first occurrence counts. With the arguments "app --capture", `at` is 1 and the size
    // 2, so the test for a following argument fails and there is no value.
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments.at(at + 1);
}

// Digits with an optional leading sign, no spaces, within 64 bits; "-0" is 0.
std::optional<std::uint64_t> parseUnsigned(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        at = 1;
    }
    // Refuses empty text (0 >= 0) as well as a lone sign (1 >= 1), which would otherwise come out
    // as 0.
    if (at >= text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const std::uint64_t digit = c - u'0';
        // Tested before multiplying, because unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; for
        // a 6 the limit drops to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

// Rounds instead of truncating, so that a product a hair below a whole number does not lose a
// millisecond: 1.4 gives 1400. The int result limits delays to about 24 days.
int milliseconds(double seconds) {
    return int(std::lround(seconds * 1000));
}

QString joinPath(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

// The dark palette of capture mode's dark appearance.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x26, 0x26, 0x28);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xdf, 0xdf, 0xdf);
    const QColor disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2c));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4c));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
    p.setColor(QPalette::Mid, QColor(0x33, 0x33, 0x35));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x5f, 0xc2));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x41, 0x9c, 0xff));
    // setColor() without a group writes the active, inactive and disabled colours alike, so the
    // grey for disabled text has to be set after them or it would be overwritten.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

}  // namespace

// The state of one poll() call. Each queued tick holds it through a shared_ptr, so it lives until
// the wait succeeds, fails or its last timer is dropped.
struct CaptureMode::Wait {
    QString what;
    QDeadlineTimer deadline;
    std::function<bool()> until;
    std::function<void()> then;
};

// --- Command line --------------------------------------------------------------------------------

std::unique_ptr<CaptureMode> CaptureMode::fromCommandLine() {
    return fromArguments(QCoreApplication::arguments());
}

std::unique_ptr<CaptureMode> CaptureMode::fromArguments(const QStringList& arguments) {
    const std::optional<QString> scene = switchValue(arguments, QStringLiteral("--capture"));
    if (!scene) return nullptr;
    auto mode = std::make_unique<CaptureMode>();
    // Taken as it is; run() is where an unknown scene name is turned down.
    mode->scene = *scene;
    mode->size = parseSize(switchValue(arguments, QStringLiteral("--capture-size")));
    mode->fixtures = switchValue(arguments, QStringLiteral("--capture-fixtures"))
                         .value_or(QString::fromLatin1(kDefaultFixtures));
    mode->readyPath = switchValue(arguments, QStringLiteral("--capture-ready"));
    mode->outPath = switchValue(arguments, QStringLiteral("--capture-out"));
    // Dark unless the value is exactly "light": a missing switch is an empty optional, which
    // differs from one that holds "light", and "Light" with a capital gives dark too.
    mode->dark = switchValue(arguments, QStringLiteral("--capture-appearance")) !=
                 std::optional<QString>(QStringLiteral("light"));
    return mode;
}

bool CaptureMode::startFromCommandLine() {
    std::unique_ptr<CaptureMode> mode = fromCommandLine();
    if (!mode) return false;
    // Lives with the application: the scene's steps keep running after the launch returns.
    CaptureMode* running = mode.release();
    // The Qt parent takes over the ownership that release() gave up. It is set before run(), so
    // the object has an owner by the time it queues its first step.
    running->setParent(qApp);
    running->run();
    return true;
}

QSizeF CaptureMode::parseSize(const std::optional<QString>& value) {
    if (!value) return {kDefaultWidth, kDefaultHeight};
    std::vector<double> numbers;
    // Pieces that are not numbers are dropped and the rest counted: "1440X900" gives 1440 and 900,
    // while "1440" (one number) and "1440x900x2" (three) fall back to the default. The range is
    // not checked here; run() tests the upper limit.
    for (const QString& piece : value->toLower().split(u'x', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double number = piece.toDouble(&ok);
        if (ok) numbers.push_back(number);
    }
    if (numbers.size() != 2) return {kDefaultWidth, kDefaultHeight};
    return {numbers[0], numbers[1]};
}

std::map<QString, std::uint64_t> CaptureMode::parseAnchors(const QString& text) {
    std::map<QString, std::uint64_t> result;
    // Splits at newlines only, so a carriage return stays in the value and makes parseUnsigned()
    // refuse that line. Anchors files need plain newline endings.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // The first "=" after at least one character of key; "=" signs in front of it are part
        // of nothing and skipped over.
        qsizetype keyStart = 0;
        while (keyStart < line.size() && line[keyStart] == u'=') ++keyStart;
        // For "==A=5" keyStart is 2 and this finds index 3, giving key "A" and value "5". A line
        // made up of "=" signs alone leaves nothing to search and is skipped. For "A=5=6" the
        // value is "5=6", which parseUnsigned() refuses.
        const qsizetype equals = line.indexOf(u'=', keyStart);
        if (equals < 0) continue;
        const QString key = line.mid(keyStart, equals - keyStart);
        const QString value = line.mid(equals + 1);
        if (key.isEmpty() || value.isEmpty()) continue;
        if (const std::optional<std::uint64_t> number = parseUnsigned(value)) result[key] = *number;
    }
    return result;
}

// --- Running -------------------------------------------------------------------------------------

void CaptureMode::run() {
    // The window's own bitmap and the PNG's are twice the size in pixels: refused before either
    // is made, since a size beyond any canvas would take the machine's memory first.
    if (const std::optional<QString> refusal = bitmapRefusal(size, kMaxBitmapSide)) {
        return fail(*refusal);
    }
    // Has to come before a window is opened, because stage() copies the application's palette onto
    // the window.
    applyAppearance();
    loadAnchors();
    // Shared start of the scenes that need one indexed fixture. A null controller means open() has
    // already reported the failure, so there is nothing more to do.
    const auto openIndexed = [this](const char* file,
                                    void (CaptureMode::*step)(DocumentWindowController*)) {
        DocumentWindowController* controller = open(QString::fromLatin1(file));
        if (controller == nullptr) return;
        // The plain pointer is good enough here: whenIndexed() calls this step in the same tick in
        // which its own QPointer found the window alive.
        whenIndexed(controller, [this, controller, step] { (this->*step)(controller); });
    };
    const char* const mainLog = "prod-api-2026-08-07.log";
    if (scene == u"main") {
        openIndexed(mainLog, &CaptureMode::sceneMain);
    } else if (scene == u"search") {
        openIndexed(mainLog, &CaptureMode::sceneSearch);
    } else if (scene == u"filter") {
        openIndexed(mainLog, &CaptureMode::sceneLevelFilter);
    } else if (scene == u"regex") {
        openIndexed(mainLog, &CaptureMode::sceneRegexFilter);
    } else if (scene == u"json") {
        openIndexed("checkout-events.jsonl", &CaptureMode::sceneJSON);
    } else if (scene == QLatin1String(kAllFilesScene)) {
        // This scene and the next two open their windows themselves: one needs several files, one
        // changes a preference around the opening, and one has no file at all.
        sceneMultiFile();
    } else if (scene == u"follow") {
        sceneFollow();
    } else if (scene == u"empty") {
        sceneEmpty();
    } else {
        fail(QStringLiteral("unknown scene '%1'").arg(scene));
    }
}

void CaptureMode::applyAppearance() {
    // Fusion draws every control from the palette, so one palette decides the whole look.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    // Must follow setStyle(), since the light look asks the current style for its standard palette
    // and would otherwise get the colours of the style that was active before.
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
}

void CaptureMode::loadAnchors() {
    QFile file(joinPath(fixtures, QString::fromLatin1(kAnchorsFile)));
    // Without the file `anchors` stays as it was, and the scenes fall back to kDefaultIncidentLine
    // and kDefaultJSONErrorLine.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    // Decoding replaces invalid bytes with a substitute character, so encoding the text again
    // yields other bytes and the comparison below notices.
    QString text = QString::fromUtf8(bytes);
    // Text that is not UTF-8 is no anchors file at all.
    if (text.toUtf8() != bytes) return;
    anchors = parseAnchors(text);
}

// --- Fixtures ------------------------------------------------------------------------------------

std::optional<QString> CaptureMode::existingFixture(const QString& name, QString& failure) const {
    // Hands the message back through `failure` instead of calling fail(), which lets a caller do
    // its own cleanup first. On success `failure` is left untouched.
    const QString path = joinPath(fixtures, name);
    if (!QFileInfo::exists(path)) {
        failure = QStringLiteral("missing fixture %1 — run capture_fixtures.py first").arg(path);
        return std::nullopt;
    }
    return path;
}

std::optional<QString> CaptureMode::fixture(const QString& name) {
    QString failure;
    std::optional<QString> path = existingFixture(name, failure);
    if (!path) fail(failure);
    return path;
}

DocumentWindowController* CaptureMode::openDocumentAt(const QString& path) {
    return openDocument ? openDocument(path) : AppController::shared().openDocument(path);
}

DocumentWindowController* CaptureMode::open(const QString& name) {
    const std::optional<QString> path = fixture(name);
    if (!path) return nullptr;
    DocumentWindowController* controller = openDocumentAt(*path);
    if (controller == nullptr) {
        fail(QStringLiteral("could not open %1").arg(name));
        return nullptr;
    }
    stage(controller);
    // stage() returns nothing and reports trouble through the flag, so the flag decides whether
    // the caller may go on with this window.
    return failed_ ? nullptr : controller;
}

// --- Waiting -------------------------------------------------------------------------------------

void CaptureMode::poll(const QString& what, double timeout, std::function<bool()> until,
                       std::function<void()> then) {
    auto wait = std::make_shared<Wait>();
    wait->what = what;
    // The deadline is fixed once, at the start; later ticks do not extend it.
    wait->deadline = QDeadlineTimer(std::chrono::milliseconds(milliseconds(timeout)));
    wait->until = std::move(until);
    wait->then = std::move(then);
    // The first test happens right here, not on the event loop. If the condition already holds,
    // `then` has run before poll() returns, so callers must have everything ready beforehand.
    tick(wait);
}

void CaptureMode::tick(const std::shared_ptr<Wait>& wait) {
    if (failed_) return;
    // Tested ahead of the deadline, so a condition that came true during the last interval still
    // counts even if the time has run out by now.
    if (wait->until()) {
        wait->then();
        return;
    }
    if (wait->deadline.hasExpired()) {
        fail(QStringLiteral("timed out waiting for %1").arg(wait->what));
        return;
    }
    // Queued only after both tests, so one wait never has two ticks pending. The time-out is
    // noticed at a tick, which can be an interval or more after the deadline itself.
    QTimer::singleShot(kPollIntervalMs, this, [this, wait] { tick(wait); });
}

void CaptureMode::whenIndexed(DocumentWindowController* controller, std::function<void()> then) {
    const QPointer<DocumentWindowController> window(controller);
    poll(
        QStringLiteral("index build"), 600,
        [window] {
            // A window closed meanwhile never finishes; the time-out ends the run.
            return window && ox_index_complete(window->logDocument()->source()) == 1;
        },
        [window, then = std::move(then)] {
            // No null check is needed, as the test above saw the window in this same tick. The
            // count is read again before the status and `then`, which work with the finished
            // number of lines.
            window->logView()->refreshLineCount();
            window->updateStatus();
            then();
        });
}

void CaptureMode::settle(double seconds, std::function<void()> then) {
    QTimer::singleShot(milliseconds(seconds), this, [this, then = std::move(then)] {
        // Some other step may have failed during the delay, so the flag is looked at when the time
        // is up and not when the step is queued.
        if (!failed_) then();
    });
}

void CaptureMode::fail(const QString& message) {
    // Set before the handler is called. The default handler ends the process, but a replaced one
    // returns; callers therefore leave right after fail(), and this flag stops the steps still
    // queued.
    failed_ = true;
    if (onFail) onFail(message);
}

void CaptureMode::exitWithFailure(const QString& message) {
    const QByteArray line = QStringLiteral("capture: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    // ::_exit() does not flush the stdio buffers, so a line left in them would be lost.
    std::fflush(stderr);
    // At once: nothing is closed or saved on the way out.
    ::_exit(kExitStatus);
}

void CaptureMode::writeToStandardOutput(const QByteArray& text) {
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    // The process keeps running after the shot, and output to a pipe is normally buffered in
    // blocks; without the flush a waiting reader might not see the text.
    std::fflush(stdout);
}

void CaptureMode::sendFieldText(SearchField* field, const QString& text) {
    // The text goes in before the signal, so that whatever reacts to triggered() finds the new
    // text in the field.
    field->setText(text);
    emit field->triggered(false);
}

// --- Scenes --------------------------------------------------------------------------------------

void CaptureMode::sceneMain(DocumentWindowController* controller) {
    const auto found = anchors.find(QStringLiteral("INCIDENT_LINE"));
    const std::uint64_t anchor = found != anchors.end() ? found->second : kDefaultIncidentLine;
    // The later incident is taken only if at least 200 more rows follow it. The default anchor
    // 13455361 plus 26664200 is 40119561; a longer document gives target 40119361, any other keeps
    // 13455361. The comparison with UINT64_MAX comes first because an anchor read from the file
    // may be so large that the sum would wrap.
    const std::uint64_t lines = ox_view_line_count(controller->logDocument()->view());
    // The incident happens twice in the long fixture; the later one makes the better picture.
    const std::uint64_t target =
        anchor <= UINT64_MAX - 26664200 && anchor + 26664200 < lines ? anchor + 26664000 : anchor;
    LogTextView* view = controller->logView();
    view->refreshLineCount();
    // Lines near the top have fewer rows above them than the scene wants; it starts at the top.
    view->scrollToViewLine(target >= 52 ? target - 52 : 0, 0);
    // The selection sits 14 rows below the top row: target 40119361 puts row 40119309 at the top
    // and selects 40119323. For target 45 the top is row 0 and the selection row 7. The conditions
    // keep the unsigned subtraction from wrapping.
    view->setSelectedViewLine(std::int64_t(target >= 38 ? target - 38 : 0));
    controller->updateStatus();
    ready(controller);
}

void CaptureMode::sceneSearch(DocumentWindowController* controller) {
    controller->showFindBar();
    sendFieldText(controller->findField(), QString::fromLatin1(kSearchWord));
    // The shared_ptr keeps the document alive for the test below even when its window is closed
    // meanwhile; the step after the wait then finds the window gone and fails with a clear
    // message.
    const std::shared_ptr<LogDocument> document = controller->logDocument();
    const QPointer<DocumentWindowController> window(controller);
    // poll() tests at once, so the scene depends on the search being marked as in progress by the
    // time sendFieldText() returns. Otherwise the wait would end before the search had begun.
    poll(
        QStringLiteral("search over 5 GB"), 600, [document] { return !document->searchInProgress; },
        [this, window] {
            if (!window) return fail(QStringLiteral("no window to capture"));
            window->findNext();
            window->findNext();
            ready(window);
        });
}

void CaptureMode::sceneLevelFilter(DocumentWindowController* controller) {
    LevelFilterView* pills = controller->levelControl();
    pills->setEnabled(1, false);
    pills->setEnabled(2, false);
    pills->setEnabled(3, false);
    // Called once, after the three changes, so that the filter works from the final choice of
    // levels.
    controller->applyLevelFilters();
    const std::shared_ptr<LogDocument> document = controller->logDocument();
    const QPointer<DocumentWindowController> window(controller);
    poll(
        QStringLiteral("level filter pass"), 600,
        [document] { return ox_view_is_filtering(document->view()) != 1; },
        [this, window, document] {
            if (!window) return fail(QStringLiteral("no window to capture"));
            window->logView()->refreshLineCount();
            // Counted only now, because the rows of the view are those the filter let through.
            // With 9,000 of them the view scrolls to row 3000 and selects row 3012.
            const std::uint64_t row = ox_view_line_count(document->view()) / 3;
            window->logView()->scrollToViewLine(row, 0);
            window->logView()->setSelectedViewLine(std::int64_t(row + 12));
            window->updateStatus();
            ready(window);
        });
}

void CaptureMode::sceneRegexFilter(DocumentWindowController* controller) {
    // Toggling a bar that is already shown would hide it, hence the test.
    if (!controller->filterBarVisible()) controller->toggleFilterBar();
    // setChecked() is no click, so toggleFilterRegex() is called by hand. Both come before the
    // pattern is sent, so that its "|" is taken as a choice between two expressions.
    controller->filterRegexToggle()->setChecked(true);
    controller->toggleFilterRegex();
    sendFieldText(controller->filterField(), QStringLiteral("OOMKilled|connection refused"));
    const std::shared_ptr<LogDocument> document = controller->logDocument();
    const QPointer<DocumentWindowController> window(controller);
    poll(
        QStringLiteral("regex filter pass"), 600,
        [document] { return ox_view_is_filtering(document->view()) != 1; },
        [this, window, document] {
            if (!window) return fail(QStringLiteral("no window to capture"));
            window->logView()->refreshLineCount();
            // Half way down the filtered rows: of 1,000 rows the view scrolls to row 500 and
            // selects row 509.
            const std::uint64_t row = ox_view_line_count(document->view()) / 2;
            window->logView()->scrollToViewLine(row, 0);
            window->logView()->setSelectedViewLine(std::int64_t(row + 9));
            window->updateStatus();
            ready(window);
        });
}

void CaptureMode::sceneJSON(DocumentWindowController* controller) {
    LogTextView* view = controller->logView();
    view->refreshLineCount();
    const auto found = anchors.find(QStringLiteral("JSON_ERROR_LINE"));
    const std::uint64_t line = found != anchors.end() ? found->second : kDefaultJSONErrorLine;
    view->scrollToViewLine(line, 6);
    view->setSelectedViewLine(std::int64_t(line));
    controller->updateStatus();
    const QPointer<DocumentWindowController> window(controller);
    // Goes back to the event loop for 0.4 s, so that events pending from the scroll and the
    // selection are handled before inspectJSON(). The window may be closed in that time, hence the
    // check.
    settle(0.4, [this, window] {
        if (!window) return fail(QStringLiteral("no window to capture"));
        window->logView()->inspectJSON();
        ready(window);
    });
}

void CaptureMode::sceneMultiFile() {
    DocumentWindowController* controller = nullptr;
    for (const char* name :
         {"edge-proxy.log", "payments-gateway.log", "auth-service.log", "inventory-service.log"}) {
        const std::optional<QString> path = fixture(QString::fromLatin1(name));
        // fixture() has already reported the missing file.
        if (!path) return;
        // Each file replaces the controller of the one before, so the last one opened is the
        // window that gets staged, searched and shot.
        controller = openDocumentAt(*path);
    }
    if (controller == nullptr) return fail(QStringLiteral("no document opened"));
    // Staged once, after the loop, which leaves the last window active; going through open() would
    // stage all four in turn.
    stage(controller);
    if (failed_) return;
    const QPointer<DocumentWindowController> window(controller);
    whenIndexed(controller, [this, window] {
        window->showFindBarAllFiles();
        sendFieldText(window->findField(), QStringLiteral("connection refused"));
        // A closed window ends this wait at once, so the next step can say that the window is gone
        // instead of sitting out the 300 seconds.
        poll(
            QStringLiteral("all-files search"), 300,
            [window] { return !window || !window->multiSearch().isRunning(); },
            [this, window] {
                if (!window) return fail(QStringLiteral("no window to capture"));
                ready(window);
            });
    });
}

void CaptureMode::sceneFollow() {
    // The fixture opens following; the user's own setting is put back before anything else can
    // happen, a failure included.
    const bool saved = Preferences::followOnOpen();
    Preferences::setFollowOnOpen(true);
    QString failure;
    DocumentWindowController* controller = nullptr;
    const QString name = QStringLiteral("live-tail.log");
    // Uses existingFixture() because fixture() and open() call fail(), which by default ends the
    // process on the spot and would leave the changed preference behind.
    if (const std::optional<QString> path = existingFixture(name, failure)) {
        controller = openDocumentAt(*path);
        if (controller == nullptr) failure = QStringLiteral("could not open %1").arg(name);
    }
    Preferences::setFollowOnOpen(saved);
    // `failure` was filled on both ways to a null controller: by existingFixture() or by the
    // message for a file that would not open.
    if (controller == nullptr) return fail(failure);
    stage(controller);
    if (failed_) return;
    const QPointer<DocumentWindowController> window(controller);
    whenIndexed(controller, [this, window] {
        // The move to the bottom waits until after the delay; made earlier, rows added during
        // these three seconds could leave the view short of the end.
        settle(3.0, [this, window] {
            if (!window) return fail(QStringLiteral("no window to capture"));
            window->logView()->scrollToBottom();
            window->updateStatus();
            ready(window);
        });
    });
}

void CaptureMode::sceneEmpty() {
    DocumentWindowController* controller =
        openUntitled ? openUntitled() : AppController::shared().openUntitled();
    if (controller == nullptr) return fail(QStringLiteral("could not open the empty window"));
    stage(controller);
    if (failed_) return;
    // With no file there is no index to wait for, so the scene goes straight on to ready().
    controller->updateStatus();
    ready(controller);
}
