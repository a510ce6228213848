#pragma once
// CaptureMode: the scripted screenshot mode. Started by the "--capture" switches, it opens fixture
// logs from a folder, drives one document window into a prepared scene through the operations a
// user would trigger, waits for the engine to finish what the scene started, then places the
// window, renders it (with every other window of the application on screen) into a PNG and
// reports the shot in a ready file and on standard output. The same fixtures give the same
// pictures every time.
//
// GUI thread only. After run() returns, every step is a queued call on the event loop (0.15 s
// polls and fixed settling delays); the mode starts no thread of its own and holds no lock. Any
// failure writes "capture: " and a message to standard error and ends the process with status 3.
// Steps still queued when the object goes away never run.

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class DocumentWindowController;
class QWidget;
class SearchField;

class CaptureMode : public QObject {
    Q_OBJECT

  public:
    static constexpr double kDefaultWidth = 1280;
    static constexpr double kDefaultHeight = 800;
    static constexpr const char* kDefaultFixtures = "/tmp/ombrix-fixtures";
    static constexpr const char* kAnchorsFile = "anchors.env";
    static constexpr int kExitStatus = 3;
    static constexpr int kPollIntervalMs = 150;
    // The scene that searches every open file, and the word the search scene looks for.
    static constexpr const char* kAllFilesScene = "all";
    static constexpr const char* kSearchWord = "timeout";
    static constexpr std::uint64_t kDefaultIncidentLine = 13455361;
    static constexpr std::uint64_t kDefaultJSONErrorLine = 906;
    // The largest bitmap side, in pixels, that a shot may need: the window's size in points
    // twice over. Beyond it (a window of more than 8,192 points a side) the run fails at once.
    static constexpr int kMaxBitmapSide = 16384;

    // One of the application's windows on screen.
    struct OwnWindow {
        std::uint32_t id = 0;
        QRectF frame;  // in points, screen coordinates
        QWidget* widget = nullptr;
    };

    // A mode read from the process's arguments, or null when "--capture" has no value.
    static std::unique_ptr<CaptureMode> fromCommandLine();
    static std::unique_ptr<CaptureMode> fromArguments(const QStringList& arguments);
    // The launch hook: when the command line asks for capture mode, runs it (the mode then lives
    // as long as the application) and returns true; otherwise false and nothing happens.
    static bool startFromCommandLine();

    // "1440x900" (any case) as width and height; 1280 x 800 when absent or not exactly two numbers.
    static QSizeF parseSize(const std::optional<QString>& value);
    // The key=value lines of an anchors file; a line that is not a key, "=" and an unsigned 64-bit
    // decimal value is skipped, and a later line replaces an earlier one with the same key.
    static std::map<QString, std::uint64_t> parseAnchors(const QString& text);

    CaptureMode() = default;
    ~CaptureMode() override = default;

    // Sets the appearance, loads the anchors and starts the scene.
    void run();
    void loadAnchors();
    // The fixture's full path; fails (and gives none) when no file is there.
    std::optional<QString> fixture(const QString& name);
    // Opens a fixture in a document window and stages the window; fails (and gives null) when the
    // fixture is missing or cannot be opened.
    DocumentWindowController* open(const QString& name);

    // Runs `then` once `until` holds, testing it now and every 0.15 s after; fails with
    // "timed out waiting for " + `what` once `timeout` seconds went by first.
    void poll(const QString& what, double timeout, std::function<bool()> until,
              std::function<void()> then);
    // Runs `then` once the controller's document is indexed, after reading its line count again.
    void whenIndexed(DocumentWindowController* controller, std::function<void()> then);
    // Runs `then` `seconds` from now.
    void settle(double seconds, std::function<void()> then);
    // Reports the failure through onFail; in the application that ends the process.
    void fail(const QString& message);
    bool failed() const { return failed_; }

    // Scenes; each ends with ready() on its window.
    void sceneMain(DocumentWindowController* controller);
    void sceneSearch(DocumentWindowController* controller);
    void sceneLevelFilter(DocumentWindowController* controller);
    void sceneRegexFilter(DocumentWindowController* controller);
    void sceneJSON(DocumentWindowController* controller);
    void sceneMultiFile();
    void sceneFollow();
    void sceneEmpty();

    // --- The shot (capture_mode_shot.cpp) -----------------------------------------------------
    // Sizes the window to `size`, centres it in the primary screen's available area, gives it the
    // mode's appearance and makes it the active window. Stops remembering its frame.
    void stage(QWidget* window);
    // A frame of `size` centred in `visible`, each edge on the nearest whole point.
    static QRect stagedFrame(const QRectF& visible, const QSizeF& size);
    // Makes the window active, waits 1.4 s, checks that it still is, then writes the PNG (when
    // asked for), the ready file (when asked for) and the ready text on standard output.
    void ready(QWidget* window);
    // The application's visible windows larger than 1 x 1 point, front to back as far as the
    // window system lets us know: popups, then other windows over a parent, then the active
    // window, then the rest.
    static std::vector<OwnWindow> ownWindowsOnScreen();
    // `frame` grown equally on both sides, horizontally and vertically, until it holds every own
    // window.
    static QRectF canvasBounds(const QRectF& frame);
    static QRectF canvasBounds(const QRectF& frame, const std::vector<OwnWindow>& windows);
    // The allocation failure's message for a bitmap of twice `points` in pixels, when either
    // side would be larger than `maxSide`; none when it fits.
    static std::optional<QString> bitmapRefusal(const QSizeF& points, int maxSide);
    // Renders the own windows into a PNG of twice `bounds` in pixels; its "WxH", or none after a
    // failure.
    std::optional<QString> writePNG(const QRectF& bounds, const QString& path);
    // The ready file's eight lines for a shot of `window`.
    QString readyText(QWidget* window, const QRectF& canvas, const QString& pixels) const;
    // The name of the window's effective appearance: "dark" or "light" by its palette.
    static QString effectiveAppearance(const QWidget* window);
    // A scale factor with at least one digit after the point ("2.0", "1.25").
    static QString scaleText(double scale);

    // Read from the command line.
    QString scene;
    QString fixtures = QString::fromLatin1(kDefaultFixtures);
    std::optional<QString> readyPath;
    std::optional<QString> outPath;
    bool dark = true;
    QSizeF size{kDefaultWidth, kDefaultHeight};
    std::map<QString, std::uint64_t> anchors;

    // What reaches outside the process, replaceable so that a test can watch it: the failure exit
    // (default: the message on standard error, then exit status 3 at once), standard output, and
    // the application controller's opening of a file and of the untitled window.
    std::function<void(const QString& message)> onFail = &CaptureMode::exitWithFailure;
    std::function<void(const QByteArray& text)> writeOutput = &CaptureMode::writeToStandardOutput;
    std::function<DocumentWindowController*(const QString& path)> openDocument;
    std::function<DocumentWindowController*()> openUntitled;

  private:
    struct Wait;

    [[noreturn]] static void exitWithFailure(const QString& message);
    static void writeToStandardOutput(const QByteArray& text);
    void applyAppearance();
    void tick(const std::shared_ptr<Wait>& wait);
    // The fixture's path without failing; none when no file is there.
    std::optional<QString> existingFixture(const QString& name, QString& failure) const;
    DocumentWindowController* openDocumentAt(const QString& path);
    // Sets a field's text and sends its action to the window, as a program would (not Return).
    static void sendFieldText(SearchField* field, const QString& text);
    void shoot(QWidget* window);

    bool failed_ = false;
};
