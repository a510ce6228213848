// `cmake --install` into a fresh prefix gives a working installation: both programs start from
// there, the assistant skill, desktop entry and icon lie where the help window and desktops look
// for them, and the desktop entry is valid.
#include "app/shell/help_window_controller.h"
#include "install/install_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace ombrix::install::test {
namespace {

namespace fs = std::filesystem;

// The checkout's root, set by the build; installed copies are compared with the files below it.
const fs::path kSource = OMBRIX_SOURCE_DIR;

// Every regular file below `root`, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Folders are walked but not listed, so a comparison of the result speaks of files only
        // and an empty folder does not show in it.
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// The value of `key` in the "[Desktop Entry]" group of a desktop entry's text.
std::string desktopValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        // The match is anchored at the line's start and takes in the "=", so "Exec" finds
        // "Exec=Ombrix %F" but not "TryExec=...". The first match wins, and a missing key gives an
        // empty text.
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

// Installs once for the whole suite, since every test only looks at the result. The tests share
// that one prefix, so a test that changed files in it would affect those run after it.
class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder must exist before the install, whose `--prefix` names it. It is held by
        // pointer so that its removal comes with the suite's teardown and not at the program's
        // exit.
        prefix_ = new TempDir;
        installed_ = run({OMBRIX_CMAKE_COMMAND, "--install", OMBRIX_BUILD_DIR, "--prefix",
                          prefix_->path().string()});
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    // A fatal failure here keeps the test's body from running, so after a failed install each test
    // reports the install's own output instead of missing files.
    void SetUp() override { ASSERT_EQ(installed_.exitCode, 0) << installed_.output; }

    static fs::path prefix() { return prefix_->path(); }
    static fs::path bin() { return prefix() / "bin"; }

  private:
    static inline TempDir* prefix_ = nullptr;
    static inline RunResult installed_;
};

TEST_F(InstalledTree, HoldsTheProgramsTheSkillTheDesktopEntryAndTheIconAndNothingElse) {
    const std::set<std::string> expected = {
        "bin/Ombrix",
        "bin/ombrix-mcp",
        "share/applications/Ombrix.desktop",
        "share/icons/hicolor/scalable/apps/ombrix.svg",
        "share/ombrix/skills/ombrix/SKILL.md",
    };
    // Whole sets are compared, so a file too many fails the test just as a missing one does.
    EXPECT_EQ(filesBelow(prefix()), expected);
    EXPECT_EQ(readFile(prefix() / "share/ombrix/skills/ombrix/SKILL.md"),
              readFile(kSource / "skills/ombrix/SKILL.md"));
    EXPECT_EQ(readFile(prefix() / "share/icons/hicolor/scalable/apps/ombrix.svg"),
              readFile(kSource / "dist/ombrix.svg"));
}

TEST_F(InstalledTree, BothProgramsStartFromThePrefix) {
    const RunResult server = run({(bin() / "ombrix-mcp").string(), "--version"});
    EXPECT_EQ(server.exitCode, 0) << server.output;
    // The captured output includes standard error, so a warning printed beside the version fails
    // this too. The version is a literal and has to change along with the program's.
    EXPECT_EQ(server.output, "1.0.5\n");

    // An unknown screenshot scene makes Ombrix end at once with status 3 once it is running.
    const TempDir home;
    // The offscreen platform lets Qt start without a display, and the home, configuration and
    // runtime folders all lead to a temporary one, apart from those of the user running the tests.
    const RunResult app = run({(bin() / "Ombrix").string(), "--capture", "no-such-scene"},
                              {{"QT_QPA_PLATFORM", "offscreen"},
                               {"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                               {"XDG_RUNTIME_DIR", home.path().string()}});
    EXPECT_EQ(app.exitCode, 3) << app.output;
    EXPECT_NE(app.output.find("capture: unknown scene 'no-such-scene'\n"), std::string::npos)
        << app.output;
}

TEST_F(InstalledTree, HelpWindowPathsExist) {
    const QString binDir = QString::fromStdString(bin().string());
    const fs::path server = HelpWindowController::mcpPath(binDir).toStdString();
    const fs::path skill = HelpWindowController::skillPath(binDir).toStdString();
    // The paths are worked out from the `bin` folder alone, so this holds for any prefix only
    // while the window's layout and the install rules agree.
    EXPECT_EQ(server, bin() / "ombrix-mcp");
    EXPECT_EQ(access(server.c_str(), X_OK), 0) << server;
    EXPECT_TRUE(fs::is_regular_file(skill / "SKILL.md")) << skill;
}

TEST_F(InstalledTree, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    const fs::path entry = prefix() / "share/applications/Ombrix.desktop";
    const RunResult validated = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.output;
    // The validator can print warnings and still exit with 0, so its silence is checked as well.
    EXPECT_EQ(validated.output, "");

    const std::string text = readFile(entry);
    // The entry names the program without a folder, which leaves finding it to the PATH; the next
    // check makes sure that a program of that name was installed.
    EXPECT_EQ(desktopValue(text, "Exec"), "Ombrix %F");
    EXPECT_EQ(access((bin() / "Ombrix").c_str(), X_OK), 0);
    const std::string icon = desktopValue(text, "Icon");
    // `Icon` holds a theme name without folder or extension: "ombrix" has to lead to `ombrix.svg`
    // in the theme's folder.
    EXPECT_TRUE(
        fs::is_regular_file(prefix() / "share/icons/hicolor/scalable/apps" / (icon + ".svg")))
        << icon;
    const std::string types = desktopValue(text, "MimeType");
    // Each type is sought with its closing semicolon, so a longer type that merely begins the same
    // does not count.
    for (const char* type : {"text/plain;", "text/x-log;"}) {
        EXPECT_NE(types.find(type), std::string::npos) << type;
    }
}

}  // namespace
}  // namespace ombrix::install::test
