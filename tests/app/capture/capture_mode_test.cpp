// Capture mode: its command line and anchors, its waits and failures, the scenes as far as they
// reach the shot, and the shot itself (staging, canvas, PNG and ready text).

#include "app/capture/capture_mode.h"

#include "app/document/document_window_controller.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
#include "app/results/search_results_store.h"
#include "app/shell/app_controller.h"
#include "app/support/preferences.h"
#include "app/support/search_field.h"
#include "engine/bridge/engine_bridge.h"
#include "tests/app/log_view_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Puts a program name in front, so that the tests' switches stand where a real argument list has
// them, after argument 0. The list is taken by value, so the caller's copy stays as it was.
QStringList withProgram(QStringList arguments) {
    arguments.prepend(QStringLiteral("Ombrix"));
    return arguments;
}

std::unique_ptr<CaptureMode> modeFrom(const QStringList& arguments) {
    return CaptureMode::fromArguments(withProgram(arguments));
}

}  // namespace

// --- Command line and anchors --------------------------------------------------------------------

TEST(CaptureModeCommandLine, NeedsACaptureValue) {
    // Three ways to have no capture: no arguments, another capture switch on its own, and
    // `--capture` as the last argument with nothing left to be its value.
    EXPECT_EQ(modeFrom({}), nullptr);
    EXPECT_EQ(modeFrom({QStringLiteral("--capture-size"), QStringLiteral("1x2")}), nullptr);
    EXPECT_EQ(modeFrom({QStringLiteral("file.log"), QStringLiteral("--capture")}), nullptr);

    // The argument after the switch is its value, even when it looks like a switch.
    const auto mode = modeFrom({QStringLiteral("--capture"), QStringLiteral("--capture-out")});
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->scene, QStringLiteral("--capture-out"));
    // `--capture-out` was used up as the scene's name, so it does not count as a switch a second
    // time and no output path is set.
    EXPECT_FALSE(mode->outPath);
}

// The first command line gives just the scene and reads every default; the second gives the
// switches in another order, with `--capture-ready` before `--capture`, so their position must not
// matter. The scene keeps the case it was typed in.
TEST(CaptureModeCommandLine, DefaultsAndValues) {
    const auto plain = modeFrom({QStringLiteral("--capture"), QStringLiteral("main")});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->scene, QStringLiteral("main"));
    EXPECT_EQ(plain->fixtures, QStringLiteral("/tmp/ombrix-fixtures"));
    EXPECT_FALSE(plain->readyPath);
    EXPECT_FALSE(plain->outPath);
    EXPECT_TRUE(plain->dark);
    EXPECT_EQ(plain->size, QSizeF(1280, 800));
    EXPECT_TRUE(plain->anchors.empty());

    const auto full = modeFrom({QStringLiteral("--capture-ready"), QStringLiteral("/r"),
                                QStringLiteral("--capture"), QStringLiteral("MAIN"),
                                QStringLiteral("--capture-fixtures"), QStringLiteral("/f"),
                                QStringLiteral("--capture-out"), QStringLiteral("/o.png"),
                                QStringLiteral("--capture-appearance"), QStringLiteral("light")});
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->scene, QStringLiteral("MAIN"));
    EXPECT_EQ(full->fixtures, QStringLiteral("/f"));
    EXPECT_EQ(full->readyPath, QStringLiteral("/r"));
    EXPECT_EQ(full->outPath, QStringLiteral("/o.png"));
    EXPECT_FALSE(full->dark);
}

// The comparison is exact: another case, an empty value or a trailing space all leave the mode
// dark, without an error.
TEST(CaptureModeCommandLine, OnlyExactlyLightIsLight) {
    for (const char* value : {"Light", "LIGHT", "dark", "", "light "}) {
        const auto mode =
            modeFrom({QStringLiteral("--capture"), QStringLiteral("main"),
                      QStringLiteral("--capture-appearance"), QString::fromLatin1(value)});
        ASSERT_NE(mode, nullptr);
        EXPECT_TRUE(mode->dark) << value;
    }
}

// The cases fit one rule: split at every x of either case, drop the parts that are not numbers,
// and take the size if exactly two are left. "1440xbigx900" loses "big" and gives 1440 by 900,
// while "1440x900x2" leaves three numbers and falls back to 1280 by 800. Fractions are kept.
TEST(CaptureModeCommandLine, SizeIsTwoNumbersJoinedByX) {
    const struct {
        const char* value;
        QSizeF size;
    } cases[] = {
        {"1440x900", {1440, 900}},  {"1440X900", {1440, 900}},     {"x1440x900", {1440, 900}},
        {"1440xx900", {1440, 900}}, {"1440xbigx900", {1440, 900}}, {"800.5x600", {800.5, 600}},
        {"1440", {1280, 800}},      {"1440x900x2", {1280, 800}},   {"large", {1280, 800}},
        {"", {1280, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureMode::parseSize(QString::fromLatin1(c.value)), c.size) << c.value;
    }
    EXPECT_EQ(CaptureMode::parseSize(std::nullopt), QSizeF(1280, 800));
}

// A line counts when splitting it at "=" and dropping empty parts leaves a key and a number:
// "==B=6" gives B 6, but "A=1=2" has three parts and is skipped. The value must be a whole
// unsigned number with nothing around it, so " 8", "9\r" and "1e3" fail, as does
// 18446744073709551616, one past the 64-bit limit. The last good line for a key wins, and a bad
// line leaves the earlier value: A stays 7. Spaces in a key are part of it.
TEST(CaptureModeAnchors, ReadsKeyEqualsUnsignedValue) {
    const struct {
        const char* text;
        std::map<QString, std::uint64_t> anchors;
    } cases[] = {
        {"INCIDENT_LINE=120\nINCIDENT_LINE=140\n", {{"INCIDENT_LINE", 140}}},
        {"A=1\n\n\nB=+2\nC=-0\n", {{"A", 1}, {"B", 2}, {"C", 0}}},
        {"=A=5\n==B=6\n", {{"A", 5}, {"B", 6}}},
        {"A=1=2\n", {}},
        {"A=7\nA= 8\nA=-5\nA=\nA\nA=9\r\nA=1e3\nA=18446744073709551616\n", {{"A", 7}}},
        {" A =3\n", {{" A ", 3}}},
        {"A=18446744073709551615", {{"A", UINT64_MAX}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureMode::parseAnchors(QString::fromLatin1(c.text)), c.anchors) << c.text;
    }
}

class CaptureModeFiles : public SettingsTest {};

TEST_F(CaptureModeFiles, AnchorsFileThatIsMissingOrNotUTF8GivesNoAnchors) {
    CaptureMode mode;
    mode.fixtures = path(QStringLiteral("none"));
    mode.loadAnchors();
    EXPECT_TRUE(mode.anchors.empty());

    mode.fixtures = dir_.path();
    // The bytes ff and fe never occur in UTF-8. The good line before them is dropped too: the file
    // is taken whole or not at all.
    writeFile(QStringLiteral("anchors.env"), QByteArray("JSON_ERROR_LINE=4\nX=\xff\xfe\n"));
    mode.loadAnchors();
    EXPECT_TRUE(mode.anchors.empty());

    // The same mode loads again, so an earlier load that found nothing must not keep a later one
    // from reading the file.
    writeFile(QStringLiteral("anchors.env"), QByteArray("JSON_ERROR_LINE=4\n"));
    mode.loadAnchors();
    EXPECT_EQ(mode.anchors, (std::map<QString, std::uint64_t>{{"JSON_ERROR_LINE", 4}}));
}

// --- Waiting and failing -------------------------------------------------------------------------

// A mode whose failures and output are recorded instead of ending the process, and whose windows
// are opened straight over documents (the application controller is not involved).
class CaptureModeTest : public LogFileTest {
  protected:
    // Capture runs change the style and palette of the whole application, so both are saved before
    // the first mode exists and put back in TearDown.
    void SetUp() override {
        LogFileTest::SetUp();
        savedStyle_ = QApplication::style()->name();
        savedPalette_ = QApplication::palette();
        // Windows left on screen by other tests would widen the canvas.
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
        freshMode();
    }

    // A new mode over the test's folder; a failure ends a mode for good, as it ends the process.
    void freshMode() {
        // Only the mode is replaced. What earlier modes recorded and the windows they opened stay
        // in the fixture, so a test that runs several modes has to clear `failures_` and `output_`
        // itself.
        mode_ = std::make_unique<CaptureMode>();
        mode_->fixtures = dir_.path();
        mode_->onFail = [this](const QString& message) { failures_.push_back(message); };
        mode_->writeOutput = [this](const QByteArray& text) { output_.push_back(text); };
        mode_->openDocument = [this](const QString& file) -> DocumentWindowController* {
            // Recorded before the open is tried, so `opened_` lists the attempts, including files
            // that turn out not to open.
            opened_.push_back(file);
            std::shared_ptr<LogDocument> doc = LogDocument::open(file);
            return doc ? adopt(doc) : nullptr;
        };
        mode_->openUntitled = [this]() -> DocumentWindowController* {
            std::shared_ptr<LogDocument> doc = LogDocument::untitled();
            return doc ? adopt(doc) : nullptr;
        };
    }

    void TearDown() override {
        // The mode goes first, while the windows its hooks handed to it still exist. Style and
        // palette come back once the windows are closed, and the base class finishes last.
        mode_.reset();
        for (auto& window : windows_) window->close();
        windows_.clear();
        QApplication::setStyle(savedStyle_);
        QApplication::setPalette(savedPalette_);
        LogFileTest::TearDown();
    }

    // The fixture owns the window. The returned pointer stays valid until TearDown, even when the
    // vector grows, because only the `unique_ptr` moves and not the window.
    DocumentWindowController* adopt(const std::shared_ptr<LogDocument>& doc) {
        windows_.push_back(std::make_unique<DocumentWindowController>(doc));
        windows_.back()->show();
        return windows_.back().get();
    }

    // Waits for the run to end in a shot or a failure.
    bool finished(int seconds = 60) {
        // True for a failure as well as for a shot, so callers check `failures_` next. Entries
        // left from an earlier run make it return at once, which is why tests that loop clear both
        // lists first.
        return processEventsUntil([&] { return !output_.empty() || !failures_.empty(); }, seconds);
    }

    // The ready text as name -> value.
    std::map<QString, QString> readyFields() const {
        std::map<QString, QString> fields;
        // Only the first recorded output is read, so a test with several runs must clear `output_`
        // to see the newest one.
        if (output_.empty()) return fields;
        for (const QString& line : QString::fromUtf8(output_.front()).split(u'\n')) {
            const qsizetype at = line.indexOf(u'=');
            // Splits at the first "=", so a value may hold further ones. The empty piece after the
            // last line feed has no "=" and is skipped, as a line with an empty name would be.
            if (at > 0) fields[line.left(at)] = line.mid(at + 1);
        }
        return fields;
    }

    std::unique_ptr<CaptureMode> mode_;
    std::vector<QString> failures_;
    std::vector<QByteArray> output_;
    std::vector<QString> opened_;
    // Oldest first, so `back()` is the window opened last, also after several modes have run.
    std::vector<std::unique_ptr<DocumentWindowController>> windows_;

  private:
    QString savedStyle_;
    QPalette savedPalette_;
};

// No events are processed between the call and the checks, so the continuation has to run inside
// `poll` itself.
TEST_F(CaptureModeTest, APredicateAlreadyTrueContinuesAtOnce) {
    bool ran = false;
    mode_->poll(
        QStringLiteral("nothing"), 10, [] { return true; }, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(failures_.empty());
}

// The first look comes inside `poll` and fails, so the continuation must wait for the event loop.
// The predicate holds on its third look alone, and the count of exactly 3 shows that nothing
// looked again before going on.
TEST_F(CaptureModeTest, AWaitKeepsPollingUntilItsPredicateHolds) {
    int tested = 0;
    bool ran = false;
    mode_->poll(
        QStringLiteral("three looks"), 60, [&] { return ++tested == 3; }, [&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(processEventsUntil([&] { return ran; }));
    EXPECT_EQ(tested, 3);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(CaptureModeTest, AWaitPastItsDeadlineFailsAndStopsTheRun) {
    bool ran = false;
    bool settled = false;
    // Queued ahead of the wait and due after 0.3 seconds. The wait below has a deadline of 0
    // seconds, so it fails while this step is still pending.
    mode_->settle(0.3, [&] { settled = true; });
    mode_->poll(
        QStringLiteral("level filter pass"), 0, [] { return false; }, [&] { ran = true; });
    ASSERT_TRUE(finished());
    EXPECT_EQ(failures_,
              std::vector<QString>{QStringLiteral("timed out waiting for level filter pass")});
    EXPECT_FALSE(ran);
    // Nothing queued before the failure goes on afterwards.
    QTest::qWait(500);
    // The 500 ms pause outlasts the 300 ms of the settle step, so an unset flag means that the
    // step was dropped and not merely late.
    EXPECT_FALSE(settled);
    // The wait reports its timeout once, not again on later ticks.
    EXPECT_EQ(failures_.size(), 1u);
}

// The failure is recorded before `run` returns, so no events need processing. An empty name and
// one with a trailing space are unknown scenes like any other.
TEST_F(CaptureModeTest, UnknownScenesAreNamedCaseSensitively) {
    for (const char* name : {"MAIN", "Empty", "", "main "}) {
        failures_.clear();
        freshMode();
        mode_->scene = QString::fromLatin1(name);
        mode_->run();
        EXPECT_EQ(failures_,
                  std::vector<QString>{QStringLiteral("unknown scene '%1'").arg(mode_->scene)});
    }
}

// The bitmap has two pixels per point and may be 16384 pixels long on a side. 8192 points give
// exactly 16384 and pass; 8192.5 give 16385 and fail.
TEST_F(CaptureModeTest, ASizeBeyondAnyBitmapFailsBeforeAnythingIsMade) {
    const struct {
        const char* name;
        QSizeF size;
        QString failure;
    } cases[] = {
        {"the largest size", {8192, 8192}, QStringLiteral("unknown scene 'MAIN'")},
        {"one pixel too wide",
         {8192.5, 800},
         QStringLiteral("could not allocate a 16385x1600 bitmap")},
        {"one pixel too high",
         {1280, 8192.5},
         QStringLiteral("could not allocate a 2560x16385 bitmap")},
        // Such a size once took the machine's memory before anything failed.
        {"a huge size",
         {100000, 100000},
         QStringLiteral("could not allocate a 200000x200000 bitmap")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures_.clear();
        freshMode();
        // An unknown scene shows the order of the checks: a size that passes goes on to fail on
        // the scene's name, while one that is too large is reported before the name is looked at.
        // No case gets as far as opening a window.
        mode_->scene = QStringLiteral("MAIN");
        mode_->size = c.size;
        mode_->run();
        EXPECT_EQ(failures_, std::vector<QString>{c.failure});
        EXPECT_TRUE(windows_.empty());
    }
}

TEST(CaptureModeDeathTest, AFailureEndsTheProcessWithStatus3) {
    // The threadsafe style runs the test binary afresh for the child process, rather than
    // continuing from a fork of one in which Qt may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CaptureMode mode;
    mode.scene = QStringLiteral("MAIN");
    // This mode keeps its own failure action instead of the fixture's recorder, so `run` really
    // ends the process and writes the message to standard error.
    EXPECT_EXIT(mode.run(), ::testing::ExitedWithCode(3), "capture: unknown scene 'MAIN'");
}

TEST_F(CaptureModeTest, AMissingFixtureIsNamedByItsFullPath) {
    mode_->scene = QStringLiteral("main");
    mode_->run();
    EXPECT_EQ(failures_, std::vector<QString>{
                             QStringLiteral("missing fixture %1 — run capture_fixtures.py first")
                                 .arg(path(QStringLiteral("prod-api-2026-08-07.log")))});
    // The file's existence is checked before the open hook is called, so a missing fixture never
    // reaches it.
    EXPECT_TRUE(opened_.empty());
}

TEST_F(CaptureModeTest, AFixtureTheApplicationRefusesIsNamedByItsName) {
    // The fixture has to exist, or the run would stop at the missing-file message before the hook
    // could refuse it.
    writeFile(QStringLiteral("checkout-events.jsonl"), "{}\n");
    mode_->openDocument = [](const QString&) -> DocumentWindowController* { return nullptr; };
    mode_->scene = QStringLiteral("json");
    mode_->run();
    EXPECT_EQ(failures_,
              std::vector<QString>{QStringLiteral("could not open checkout-events.jsonl")});
}

// The third file in the scene's order is left out. The fourth exists but is not tried, and the
// first two are already open, so each file is checked just before its turn and not all of them in
// advance.
TEST_F(CaptureModeTest, TheAllFilesSceneStopsAtTheFirstMissingFile) {
    writeFile(QStringLiteral("edge-proxy.log"), "a\n");
    writeFile(QStringLiteral("payments-gateway.log"), "b\n");
    writeFile(QStringLiteral("inventory-service.log"), "c\n");
    mode_->scene = QString::fromLatin1(CaptureMode::kAllFilesScene);
    mode_->run();
    EXPECT_EQ(opened_, (std::vector<QString>{path(QStringLiteral("edge-proxy.log")),
                                             path(QStringLiteral("payments-gateway.log"))}));
    EXPECT_EQ(failures_, std::vector<QString>{
                             QStringLiteral("missing fixture %1 — run capture_fixtures.py first")
                                 .arg(path(QStringLiteral("auth-service.log")))});
}

TEST_F(CaptureModeTest, TheAllFilesSceneNeedsItsLastWindow) {
    for (const char* name :
         {"edge-proxy.log", "payments-gateway.log", "auth-service.log", "inventory-service.log"}) {
        writeFile(QString::fromLatin1(name), "x\n");
    }
    // Refuses all four files. The scene still tries each of them and fails only afterwards, for
    // want of a window, so here a refused file does not stop the run by itself.
    mode_->openDocument = [this](const QString& file) -> DocumentWindowController* {
        opened_.push_back(file);
        return nullptr;
    };
    mode_->scene = QString::fromLatin1(CaptureMode::kAllFilesScene);
    mode_->run();
    EXPECT_EQ(opened_.size(), 4u);
    EXPECT_EQ(failures_, std::vector<QString>{QStringLiteral("no document opened")});
}

TEST_F(CaptureModeTest, TheFollowSceneLeavesTheFollowSettingAsItWas) {
    // Both stored values are tried, since with one alone a scene that simply left the setting on
    // or off could pass as one that restores it.
    for (const bool stored : {false, true}) {
        Preferences::setFollowOnOpen(stored);
        // A missing fixture, a refused one, and a run that succeeds.
        failures_.clear();
        freshMode();
        mode_->scene = QStringLiteral("follow");
        mode_->run();
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_TRUE(failures_[0].startsWith(QStringLiteral("missing fixture "))) << stored;
        EXPECT_EQ(Preferences::followOnOpen(), stored);

        writeFile(QStringLiteral("live-tail.log"), lines(50, [](int i) {
                      return QByteArray("INFO tick ") + QByteArray::number(i);
                  }));
        // A copy of the hook, because `freshMode` destroys the mode that holds it. It refers only
        // to the fixture, so it still works for the later mode.
        const auto opener = mode_->openDocument;
        bool followedAtOpen = false;
        freshMode();
        mode_->scene = QStringLiteral("follow");
        mode_->openDocument = [](const QString&) -> DocumentWindowController* { return nullptr; };
        failures_.clear();
        mode_->run();
        EXPECT_EQ(failures_, std::vector<QString>{QStringLiteral("could not open live-tail.log")});
        EXPECT_EQ(Preferences::followOnOpen(), stored);

        freshMode();
        mode_->scene = QStringLiteral("follow");
        mode_->openDocument = [&](const QString& file) {
            // Reads the setting at the moment of opening, the one point at which the scene needs
            // it on, whatever is stored.
            followedAtOpen = Preferences::followOnOpen();
            return opener(file);
        };
        failures_.clear();
        // On the second pass `output_` still holds the first pass's shot, and `finished` would
        // return before this run had done anything.
        output_.clear();
        mode_->run();
        // The setting is already back when `run` returns, before the shot is taken, so it does not
        // depend on the run ending well.
        EXPECT_EQ(Preferences::followOnOpen(), stored);
        ASSERT_TRUE(finished());
        EXPECT_TRUE(failures_.empty()) << qPrintable(failures_.front());
        EXPECT_TRUE(followedAtOpen);
        EXPECT_EQ(Preferences::followOnOpen(), stored);
        // Shown from the end.
        LogTextView* view = windows_.back()->logView();
        // The 50 lines are numbered 0 to 49, so the visible range has to reach 49.
        EXPECT_GE(view->visibleRowRange().second, 49);
        // Removed so that the second pass starts with a missing fixture again.
        QFile::remove(path(QStringLiteral("live-tail.log")));
    }
}

// --- Scenes up to the shot -----------------------------------------------------------------------

TEST_F(CaptureModeTest, TheMainSceneShowsTheIncidentAndWritesPNGAndReadyFile) {
    writeFile(QStringLiteral("prod-api-2026-08-07.log"), lines(400, [](int i) {
                  return QByteArray("2026-08-07 INFO request ") + QByteArray::number(i);
              }));
    writeFile(QStringLiteral("anchors.env"), "INCIDENT_LINE=120\nJSON_ERROR_LINE=3\n");
    mode_->scene = QStringLiteral("main");
    mode_->outPath = path(QStringLiteral("shot.png"));
    mode_->readyPath = path(QStringLiteral("ready.txt"));
    mode_->run();
    ASSERT_TRUE(finished());
    // The streamed message is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    ASSERT_TRUE(failures_.empty()) << qPrintable(failures_.front());

    DocumentWindowController& window = *windows_.back();
    EXPECT_EQ(window.logView()->visibleRowRange().first, 120 - 52);
    ASSERT_TRUE(window.logView()->selectionAnchor());
    EXPECT_EQ(window.logView()->selectionAnchor()->line, 120 - 38);

    // The ready file holds exactly what went to standard output: eight lines, each ended by LF.
    QFile ready(path(QStringLiteral("ready.txt")));
    ASSERT_TRUE(ready.open(QIODevice::ReadOnly));
    const QByteArray text = ready.readAll();
    EXPECT_EQ(text, output_.front());
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_EQ(text.count('\n'), 8);
    const QStringList names = [&] {
        QStringList list;
        // The text ends in a line feed, so a plain split would give an empty ninth name.
        for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
            list << line.section(u'=', 0, 0);
        }
        return list;
    }();
    // The order of the names is checked as well, because a reader of the file may rely on it.
    EXPECT_EQ(names, QStringList({"scene", "window", "frame", "canvas", "pixels", "scale",
                                  "appearance", "effective"}));

    // Not const, because `operator[]` adds a missing name with an empty value. The comparison then
    // fails with a readable message.
    auto fields = readyFields();
    EXPECT_EQ(fields["scene"], QStringLiteral("main"));
    EXPECT_EQ(fields["window"], QString::number(window.winId()));
    EXPECT_EQ(fields["frame"], QStringLiteral("1280x800"));
    EXPECT_EQ(fields["canvas"], QStringLiteral("1280x800"));
    // Two pixels per point of the canvas: 1280 by 800 becomes 2560 by 1600. The scale field below
    // reads 1.0 all the same, so it does not describe the PNG's doubling.
    EXPECT_EQ(fields["pixels"], QStringLiteral("2560x1600"));
    EXPECT_EQ(fields["scale"], QStringLiteral("1.0"));
    EXPECT_EQ(fields["appearance"], QStringLiteral("dark"));
    EXPECT_EQ(fields["effective"], QStringLiteral("dark"));

    const QImage png(path(QStringLiteral("shot.png")));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(2560, 1600));
    // 144 dots per inch in PNG's unit: 144 / 0.0254 = 5669.3 dots per metre. That is twice 72,
    // matching the two pixels per point.
    EXPECT_EQ(png.dotsPerMeterX(), 5669);
    // The window's own dark pixels, not an empty canvas.
    EXPECT_LT(QColor(png.pixel(1280, 800)).lightnessF(), 0.5);
}

TEST_F(CaptureModeTest, TheMainSceneMovesToTheLaterIncidentOnlyInALongerLog) {
    // With the anchor at 100 the later incident is shown once the log has more than
    // 100 + 26664200 lines.
    const struct {
        // One line decides. At 26,664,300 lines the target stays at the anchor, 100; at 26,664,301
        // it moves on by 26,664,000 to 26,664,100. The later target is thus shown only with at
        // least 200 lines after it.
        int lines;
        std::int64_t target;
    } cases[] = {{100 + 26664200, 100}, {100 + 26664201, 100 + 26664000}};
    writeFile(QStringLiteral("anchors.env"), "INCIDENT_LINE=100\n");
    for (const auto& c : cases) {
        // A file of bare line feeds has as many lines as bytes, which keeps a log of over 26
        // million lines at about 27 MB.
        writeFile(QStringLiteral("prod-api-2026-08-07.log"), QByteArray(c.lines, '\n'));
        freshMode();
        output_.clear();
        mode_->scene = QStringLiteral("main");
        mode_->run();
        ASSERT_TRUE(finished());
        ASSERT_TRUE(failures_.empty()) << qPrintable(failures_.front());
        LogTextView* view = windows_.back()->logView();
        // Both targets use the offsets of the ordinary main scene, so the top rows are 48 and
        // 26,664,048.
        EXPECT_EQ(view->visibleRowRange().first, c.target - 52) << c.lines;
        ASSERT_TRUE(view->selectionAnchor());
        EXPECT_EQ(view->selectionAnchor()->line, c.target - 38) << c.lines;
    }
}

TEST_F(CaptureModeTest, TheEmptySceneWithoutOutputsStillReportsTheCanvas) {
    mode_->scene = QStringLiteral("empty");
    mode_->dark = false;
    mode_->size = QSizeF(900, 700);
    mode_->run();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(failures_.empty()) << qPrintable(failures_.front());
    auto fields = readyFields();
    EXPECT_EQ(fields["scene"], QStringLiteral("empty"));
    EXPECT_EQ(fields["frame"], QStringLiteral("900x700"));
    EXPECT_EQ(fields["canvas"], QStringLiteral("900x700"));
    // Without an output path no bitmap is made, and its size reads 0x0 while the canvas is still
    // measured.
    EXPECT_EQ(fields["pixels"], QStringLiteral("0x0"));
    EXPECT_EQ(fields["appearance"], QStringLiteral("light"));
    // The effective appearance has to follow the requested one, so asking for light must really
    // change the application and not just be repeated in the text.
    EXPECT_EQ(fields["effective"], QStringLiteral("light"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("ready.txt"))));
}

TEST_F(CaptureModeTest, TheEmptySceneFailsWithoutItsWindow) {
    // Replaces only the hook for untitled windows, the one the empty scene uses instead of opening
    // a file.
    mode_->openUntitled = []() -> DocumentWindowController* { return nullptr; };
    mode_->scene = QStringLiteral("empty");
    mode_->run();
    EXPECT_EQ(failures_, std::vector<QString>{QStringLiteral("could not open the empty window")});
}

TEST_F(CaptureModeTest, TheJSONSceneCapturesTheInspectorWithItsWindow) {
    // Each line is a complete JSON object, so the inspector has something to show for whichever
    // line is selected.
    writeFile(QStringLiteral("checkout-events.jsonl"), lines(300, [](int i) {
                  return QByteArray(R"({"event":"checkout","n":)") + QByteArray::number(i) +
                         R"(,"status":"error"})";
              }));
    writeFile(QStringLiteral("anchors.env"), "JSON_ERROR_LINE=12\n");
    mode_->scene = QStringLiteral("json");
    mode_->run();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(failures_.empty()) << qPrintable(failures_.front());
    DocumentWindowController& window = *windows_.back();
    ASSERT_TRUE(window.logView()->selectionAnchor());
    // This scene selects the anchor line itself, where the main scene selects a line above it. The
    // view starts six lines higher, at 6.
    EXPECT_EQ(window.logView()->selectionAnchor()->line, 12);
    EXPECT_EQ(window.logView()->visibleRowRange().first, 12 - 6);
    ASSERT_NE(window.logView()->jsonInspector(), nullptr);
    EXPECT_TRUE(window.logView()->jsonInspector()->isVisible());
}

// --- The shot ------------------------------------------------------------------------------------

TEST(CaptureModeShot, StagedFrameIsCentredOnWholePoints) {
    // The spare room is halved on each axis: (1440 - 1280) / 2 = 80 and (875 - 800) / 2 = 37.5,
    // rounded to 38.
    EXPECT_EQ(CaptureMode::stagedFrame(QRectF(0, 0, 1440, 875), QSizeF(1280, 800)),
              QRect(80, 38, 1280, 800));
    // One point taller than the area: 25 + (700 - 701) / 2 = 24.5, which rounds to 25.
    EXPECT_EQ(CaptureMode::stagedFrame(QRectF(100, 25, 1000, 700), QSizeF(1000, 701)),
              QRect(100, 25, 1000, 701));
    // A frame larger than the area is still centred, not moved to its corner or shrunk, so its
    // origin goes negative: (800 - 1280) / 2 = -240.
    EXPECT_EQ(CaptureMode::stagedFrame(QRectF(0, 0, 800, 600), QSizeF(1280, 800)),
              QRect(-240, -100, 1280, 800));
}

TEST(CaptureModeShot, CanvasGrowsEquallyToHoldEveryWindow) {
    const QRectF frame(100, 100, 1280, 800);
    using W = CaptureMode::OwnWindow;
    // The larger overhang on an axis is added to both of its sides, which keeps the window in the
    // middle. With two popups, one reaches 100 past the left and the other 120 past the right, so
    // each side grows by 120: x becomes 100 - 120 = -20 and the width 1280 + 240 = 1520. Above and
    // below, overhangs of 100 and 50 give 100 each.
    const struct {
        std::vector<W> windows;
        QRectF canvas;
    } cases[] = {
        {{}, frame},
        {{W{1, frame, nullptr}}, frame},
        // A popup 30 points past the right edge widens the canvas by 30 on each side.
        {{W{2, QRectF(1310, 300, 100, 100), nullptr}}, QRectF(70, 100, 1340, 800)},
        // Past the top by 10.5: 11 above and below.
        {{W{3, QRectF(200, 89.5, 50, 50), nullptr}}, QRectF(100, 89, 1280, 822)},
        {{W{4, QRectF(0, 0, 10, 10), nullptr}, W{5, QRectF(1200, 850, 300, 100), nullptr}},
         QRectF(-20, 0, 1520, 1000)},
        // Inside the window: no growth.
        {{W{6, QRectF(400, 400, 10, 10), nullptr}}, frame},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureMode::canvasBounds(frame, c.windows), c.canvas);
}

TEST_F(CaptureModeTest, TinyWindowsAreNeitherListedNorCaptured) {
    QWidget big;
    big.setGeometry(100, 100, 300, 200);
    big.show();
    QWidget thin;
    // One point wide and lying to the right of the big window, so it would widen the canvas if it
    // counted. The next window is one point high and lies to the left, for the other dimension.
    thin.setGeometry(500, 100, 1, 40);
    thin.show();
    QWidget flat;
    flat.setGeometry(-50, 100, 40, 1);
    flat.show();
    ASSERT_TRUE(processEventsUntil([&] { return thin.isVisible() && flat.isVisible(); }));

    const auto windows = CaptureMode::ownWindowsOnScreen();
    // Exactly one holds only because SetUp hid the windows that other tests left on screen.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].widget, &big);
    EXPECT_EQ(windows[0].id, std::uint32_t(big.winId()));
    // Called without a list, `canvasBounds` looks up the windows on screen itself, so the size
    // limit has to apply there too.
    EXPECT_EQ(CaptureMode::canvasBounds(QRectF(big.geometry())), QRectF(big.geometry()));
}

TEST_F(CaptureModeTest, TheShotFailsWhenTheWindowLosesFocus) {
    QWidget window;
    window.resize(400, 300);
    QWidget intruder;
    intruder.resize(200, 100);
    mode_->scene = QStringLiteral("main");
    // The test never shows `window`; `ready` does that and activates it.
    mode_->ready(&window);
    // The window has to gain the focus before the other one takes it, or there would be no loss to
    // notice. The takeover then falls into the pause before the shot.
    ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }));
    intruder.show();
    intruder.activateWindow();
    ASSERT_TRUE(finished());
    EXPECT_EQ(failures_, std::vector<QString>{QStringLiteral(
                             "window lost focus before the shot — something else is raising "
                             "windows on this computer")});
    EXPECT_TRUE(output_.empty());
}

TEST_F(CaptureModeTest, ShotFailuresForNoWindowAndUnwritablePNG) {
    // Both calls go to one mode and both messages are recorded, so an earlier failure does not
    // silence a direct call.
    mode_->stage(nullptr);
    mode_->ready(nullptr);
    EXPECT_EQ(failures_, (std::vector<QString>{QStringLiteral("scene produced no window"),
                                               QStringLiteral("no window to capture")}));

    failures_.clear();
    QWidget window;
    window.resize(200, 100);
    window.show();
    const QString target = path(QStringLiteral("missing-folder/shot.png"));
    EXPECT_FALSE(mode_->writePNG(QRectF(window.geometry()), target));
    ASSERT_EQ(failures_.size(), 1u);
    // Only the start is compared, as the reason after the colon is the system's own wording.
    EXPECT_TRUE(failures_[0].startsWith(QStringLiteral("could not write %1: ").arg(target)))
        << qPrintable(failures_[0]);

    // Sizes are doubled before they are checked: -5.5 gives -11, and 1e12 gives 2000000000000,
    // which does not fit in 32 bits and must appear in the message without wrapping.
    const struct {
        QRectF bounds;
        const char* message;
    } unallocatable[] = {
        {QRectF(0, 0, 0, 10), "could not allocate a 0x20 bitmap"},
        {QRectF(0, 0, -5.5, 10), "could not allocate a -11x20 bitmap"},
        {QRectF(0, 0, 1e12, 10), "could not allocate a 2000000000000x20 bitmap"},
    };
    for (const auto& c : unallocatable) {
        failures_.clear();
        EXPECT_FALSE(mode_->writePNG(c.bounds, path(QStringLiteral("none.png"))));
        EXPECT_EQ(failures_, std::vector<QString>{QString::fromUtf8(c.message)});
    }
    // The size is refused before the file is created, so no empty PNG stays behind.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("none.png"))));
}

// A whole number gets ".0", while other values keep just the digits they need.
TEST(CaptureModeShot, ScaleTextAlwaysHasADecimalPoint) {
    EXPECT_EQ(CaptureMode::scaleText(2), QStringLiteral("2.0"));
    EXPECT_EQ(CaptureMode::scaleText(1), QStringLiteral("1.0"));
    EXPECT_EQ(CaptureMode::scaleText(1.25), QStringLiteral("1.25"));
}

// --- Scenes that search and filter ---------------------------------------------------------------

class CaptureModeSceneTest : public CaptureModeTest {
  protected:
    // A log of 600 lines cycling through ERROR, WARN, INFO and DEBUG; every fifth line times out,
    // every seventh holds one of the regex scene's failures.
    static QByteArray prodLog() {
        // Lines count from 0, which settles the totals used below: 600 / 4 = 150 ERROR lines, 600
        // / 5 = 120 timeouts, and 86 multiples of seven, from 0 to 595.
        return lines(600, [](int i) {
            static const char* const levels[] = {"ERROR", "WARN", "INFO", "DEBUG"};
            QByteArray line = QByteArray("2026-08-07T10:00:00Z ") + levels[i % 4] + " api req " +
                              QByteArray::number(i);
            if (i % 5 == 0) line += " timeout";
            // Odd multiples of seven get one failure text and even ones the other, 43 lines each,
            // so a pattern that matched only one of its alternatives would find half.
            if (i % 7 == 0) line += i % 2 ? " OOMKilled" : " connection refused";
            return line;
        });
    }

    // Runs `scene` over the production log and waits for the shot.
    DocumentWindowController& runProdScene(const char* scene) {
        writeFile(QStringLiteral("prod-api-2026-08-07.log"), prodLog());
        mode_->scene = QString::fromLatin1(scene);
        mode_->run();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a reference.
        EXPECT_TRUE(finished());
        EXPECT_TRUE(failures_.empty()) << qPrintable(failures_.front());
        EXPECT_EQ(readyFields()["scene"], QString::fromLatin1(scene));
        return *windows_.back();
    }

    static std::uint64_t selectedLine(DocumentWindowController& window) {
        const auto anchor = window.logView()->selectionAnchor();
        // Without a selection this gives the largest number, which none of the expected lines
        // equals, so the comparison fails instead of reading an empty optional.
        return anchor ? std::uint64_t(anchor->line) : UINT64_MAX;
    }
};

TEST_F(CaptureModeSceneTest, TheSearchSceneStepsToTheSecondMatch) {
    // Has to exist before the scene runs, since it replaces the beep action only while it lives.
    RecordedBeeps beeps;
    DocumentWindowController& window = runProdScene("search");
    const LogDocument& doc = *window.logDocument();
    EXPECT_TRUE(window.findBarVisible());
    EXPECT_EQ(window.findField()->text(), QStringLiteral("timeout"));
    EXPECT_FALSE(doc.searchInProgress);
    EXPECT_EQ(ox_search_match_count(doc.search()), 120u);
    // The timeouts stand on multiples of five, so the remainder shows that the current line is a
    // match. The next check rules out the value for no line, which the remainder alone might let
    // through.
    EXPECT_EQ(window.logView()->currentMatchLine % 5, 0u);
    EXPECT_NE(window.logView()->currentMatchLine, LogTextView::kNoLine);
    EXPECT_EQ(beeps.count, 0);
}

TEST_F(CaptureModeSceneTest, TheLevelFilterSceneKeepsErrorsAndSelectsAThirdOfTheWay) {
    DocumentWindowController& window = runProdScene("filter");
    const std::uint64_t shown = ox_view_line_count(window.logDocument()->view());
    EXPECT_EQ(shown, 150u);  // the ERROR lines
    EXPECT_EQ(selectedLine(window), shown / 3 + 12);
    EXPECT_EQ(window.logView()->visibleRowRange().first, std::int64_t(shown / 3));
}

TEST_F(CaptureModeSceneTest, TheRegexSceneFiltersForFailuresAndSelectsHalfWay) {
    DocumentWindowController& window = runProdScene("regex");
    EXPECT_TRUE(window.filterBarVisible());
    EXPECT_TRUE(window.filterRegexToggle()->isChecked());
    EXPECT_EQ(window.filterField()->text(), QStringLiteral("OOMKilled|connection refused"));
    const std::uint64_t shown = ox_view_line_count(window.logDocument()->view());
    EXPECT_EQ(shown, 86u);  // every seventh of 600 lines
    // 86 / 2 + 9 = 52, again a row of the filtered view and not a line of the file.
    EXPECT_EQ(selectedLine(window), shown / 2 + 9);
}

TEST_F(CaptureModeSceneTest, TheAllFilesSceneSearchesEveryOpenFile) {
    int n = 0;
    for (const char* name :
         {"edge-proxy.log", "payments-gateway.log", "auth-service.log", "inventory-service.log"}) {
        ++n;
        // `n` is captured by value and gives each file its own spacing of matches: every second
        // line in the first file, every fifth in the fourth.
        writeFile(QString::fromLatin1(name), lines(50, [n](int i) {
                      return QByteArray("WARN upstream ") +
                             (i % (n + 1) == 0 ? "connection refused" : "ok");
                  }));
    }
    // The search covers the documents the application controller knows, so it opens them here.
    AppController& app = AppController::shared();
    // With the hook empty the mode opens files through the application controller, so `windows_`
    // stays empty and TearDown has nothing to close. The test closes these windows itself at the
    // end.
    mode_->openDocument = {};
    mode_->scene = QString::fromLatin1(CaptureMode::kAllFilesScene);
    mode_->run();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(failures_.empty()) << qPrintable(failures_.front());
    ASSERT_EQ(app.controllers().size(), 4u);
    DocumentWindowController& last = *app.controllers().back();
    EXPECT_EQ(readyFields()["window"], QString::number(last.winId()));
    // The shot has to wait for the search, or it would show a partial result.
    EXPECT_FALSE(last.multiSearch().isRunning());
    // The results are filed under the token of the window opened last, the one that was captured.
    const auto set =
        SearchResultsStore::shared().set(SearchResultSet::Scope::allFiles(last.allFilesToken()));
    ASSERT_TRUE(set);
    // Multiples of 2, 3, 4 and 5 from 0 to 49. The four counts differ, so a total of 65 shows that
    // every file was searched once.
    EXPECT_EQ(set->totalMatches(), 25 + 17 + 13 + 10);

    while (!app.controllers().empty()) {
        DocumentWindowController* controller = app.controllers().front();
        // Closing the window does not take it off the controller's list here; `documentClosed`
        // does, and without it the loop would not end.
        controller->close();
        app.documentClosed(controller);
    }
    // Runs the deletions that closing put off, so these windows are gone before the next test
    // starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --- The application itself ----------------------------------------------------------------------

#ifdef OMBRIX_APP_EXECUTABLE
class CaptureModeApplication : public SettingsTest {
  protected:
    // Starts Ombrix offscreen with its settings in the test's folder.
    void start(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the application run on a machine without a display. The folders below keep it away
        // from the settings of the user who runs the tests.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), dir_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(OMBRIX_APP_EXECUTABLE), arguments);
        // A failed ASSERT leaves only this function, so the test that called it still goes on to
        // its own checks.
        ASSERT_TRUE(process_.waitForStarted());
    }

    void TearDown() override {
        // The process may still be running, as it is after a successful shot. It is asked to end
        // first, killed if it has not gone within 30 seconds, and waited for, so that it no longer
        // uses the test's folder when that is removed.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(30000)) process_.kill();
            process_.waitForFinished();
        }
        SettingsTest::TearDown();
    }

    QProcess process_;
};

TEST_F(CaptureModeApplication, AnUnknownSceneEndsTheApplicationWithStatus3) {
    start({QStringLiteral("--capture"), QStringLiteral("MAIN")});
    ASSERT_TRUE(process_.waitForFinished(60000));
    // The exit code has a meaning only after a normal exit, not after a crash.
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 3);
    // Only the end is compared, because Qt may write messages of its own to standard error first.
    EXPECT_TRUE(process_.readAllStandardError().endsWith("capture: unknown scene 'MAIN'\n"));
    EXPECT_TRUE(process_.readAllStandardOutput().isEmpty());
}

TEST_F(CaptureModeApplication, TheEmptySceneReportsItsShotAndKeepsRunning) {
    const QString ready = path(QStringLiteral("ready.txt"));
    const QString png = path(QStringLiteral("shot.png"));
    // The fixtures folder named here is never created: the empty scene reads no log, and missing
    // anchors are not a failure.
    start({QStringLiteral("--capture"), QStringLiteral("empty"), QStringLiteral("--capture-size"),
           QStringLiteral("640x480"), QStringLiteral("--capture-ready"), ready,
           QStringLiteral("--capture-out"), png, QStringLiteral("--capture-fixtures"),
           path(QStringLiteral("fixtures"))});
    QByteArray out;
    // The output can arrive in pieces, so it is collected until it has its eight lines or the
    // process has ended.
    while (out.count('\n') < 8 && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(60000);
        out += process_.readAllStandardOutput();
    }
    ASSERT_EQ(out.count('\n'), 8) << out.constData() << process_.readAllStandardError().constData();
    // The window's number differs from run to run, so the text is compared around it, and the
    // scale is left out in the same way.
    EXPECT_TRUE(out.startsWith("scene=empty\nwindow="));
    EXPECT_TRUE(out.contains("\nframe=640x480\ncanvas=640x480\npixels=1280x960\n"));
    EXPECT_TRUE(out.endsWith("\nappearance=dark\neffective=dark\n"));
    QFile file(ready);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read as soon as the eighth line has arrived, so it has to be complete by then
    // and equal to standard output byte for byte.
    EXPECT_EQ(file.readAll(), out);
    EXPECT_EQ(QImage(png).size(), QSize(1280, 960));
    // The application goes on with the window on screen.
    EXPECT_FALSE(process_.waitForFinished(300));
    // `waitForFinished` also returns false for a process that has already ended, so it is the
    // state that shows the application is still running.
    EXPECT_EQ(process_.state(), QProcess::Running);
}
#endif
