// The Debian package made from this build: its control fields, its dependencies on the runtime
// libraries the programs link, and the installed tree it carries under /usr.
#include "install/install_test_support.h"

#include <gtest/gtest.h>

#include <iostream>

namespace ombrix::install::test {
namespace {

namespace fs = std::filesystem;

// Builds the package into a temporary folder, then asks `dpkg-deb` for its fields and its file
// list. Each step needs the one before, so their failures end the test, while single missing
// entries are all reported.
TEST(DebianPackage, CarriesTheInstalledTreeAndDependsOnTheLinkedLibraries) {
    const TempDir out;
    const RunResult packed =
        run({OMBRIX_CPACK_COMMAND, "--config", std::string(OMBRIX_BUILD_DIR) + "/CPackConfig.cmake",
             "-B", out.path().string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    fs::path deb;
    for (const fs::directory_entry& entry : fs::directory_iterator(out.path())) {
        // The package is found by its extension, so the test does not depend on how its file is
        // named.
        if (entry.path().extension() == ".deb") deb = entry.path();
    }
    ASSERT_FALSE(deb.empty()) << packed.output;

    const RunResult fields = run({"dpkg-deb", "--field", deb.string()});
    ASSERT_EQ(fields.exitCode, 0) << fields.output;
    std::cout << fields.output;
    // The first two end in a newline and so fix the whole value; for the others it is enough that
    // the field is there.
    for (const char* field : {"Package: ombrix\n", "Version: " OMBRIX_PROJECT_VERSION "\n",
                              "Maintainer: ", "Description: "}) {
        EXPECT_NE(fields.output.find(field), std::string::npos) << field;
    }
    const std::size_t depends = fields.output.find("\nDepends: ");
    ASSERT_NE(depends, std::string::npos) << fields.output;
    // `depends` is the newline before the field, so the search for the line's end starts one
    // further on. With newlines at 40 and 90, the 50 characters from 40 are taken.
    const std::string dependencies =
        fields.output.substr(depends, fields.output.find('\n', depends + 1) - depends);
    // The libraries the programs link, found by the package's own dependency scan.
    for (const char* library : {"libc6", "libstdc++6", "libre2-", "libicu", "libqt6core6",
                                "libqt6widgets6", "libqt6svg6", "libqt6dbus6"}) {
        EXPECT_NE(dependencies.find(library), std::string::npos) << library << dependencies;
    }

    const RunResult contents = run({"dpkg-deb", "--contents", deb.string()});
    ASSERT_EQ(contents.exitCode, 0) << contents.output;
    std::cout << contents.output;
    // The space before and the newline after pin the whole path, which ends its line in the
    // listing.
    for (const char* file : {" ./usr/bin/Ombrix\n", " ./usr/bin/ombrix-mcp\n",
                             " ./usr/share/ombrix/skills/ombrix/SKILL.md\n",
                             " ./usr/share/applications/Ombrix.desktop\n",
                             " ./usr/share/icons/hicolor/scalable/apps/ombrix.svg\n"}) {
        EXPECT_NE(contents.output.find(file), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace ombrix::install::test
