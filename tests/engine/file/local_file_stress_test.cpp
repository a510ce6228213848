// A watched and an unwatched file rewritten, truncated and grown again in quick succession, much
// of it while builds of their index run. In whatever order the source meets the changes, once the
// file settles its index holds exactly the file's lines.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/file/local_file_source.h"
#include "engine/file_index_check.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::numberedLines;

constexpr int kRounds = 40;
constexpr uint64_t kRoundBytes = 8 << 10;  // builds of several rounds, so changes land inside

// Logs of different writers: their lines differ from the first one on.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {
        numberedLines(1500, "alpha"), numberedLines(2500, "bravo two"), numberedLines(100, "c"),
        numberedLines(3000, "delta delta delta")};
    return all;
}

// One change of the kinds writers and tools make.
void changeFile(std::mt19937& random, const std::string& path) {
    const std::string& text = texts()[random() % texts().size()];
    const uint64_t size = std::filesystem::file_size(path);
    switch (random() % 5) {
        case 0:
            test::replaceContents(path, text);  // cp over it
            return;
        case 1: {
            // Written over without truncating, and grown: a writer that starts again at the
            // top of the same file.
            std::string longer = text;
            while (longer.size() <= size) longer += text;
            test::overwriteInPlace(path, longer);
            return;
        }
        case 2:
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            return;
        case 3:  // cut anywhere, mid-line too
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(random() % (size + 1))), 0);
            return;
        default:  // grown, maybe by half a line
            test::appendTo(path, text.substr(0, random() % text.size()));
            return;
    }
}

TEST(LocalFileStress, AnUnwatchedFileChangedWhileItIsIndexed) {
    std::mt19937 random(20240611);
    test::TempDir dir;
    const std::string path = dir.write("unwatched.log", texts()[0]);
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    source.setIndexingForTest(2, kRoundBytes);
    source.setRotationTimingForTest(std::chrono::milliseconds(5), 150);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Changes between the build's rounds; its catch-up looks at the file once it ends, and
        // what it found written over is read afresh.
        source.startIndexing(
            [&](float, uint64_t) {
                if (random() % 3 == 0) changeFile(random, path);
            },
            nullptr);
        source.waitForIndex();
        ASSERT_EQ(test::settledDifference(source, path), "");
    }
}

TEST(LocalFileStress, AWatchedFileChangedInQuickSuccession) {
    std::mt19937 random(7);
    test::TempDir dir;
    const std::string path = dir.write("watched.log", texts()[1]);
    LocalFileSource source;
    ASSERT_TRUE(source.open(path));
    source.setIndexingForTest(2, kRoundBytes);
    source.startIndexing(nullptr, nullptr);
    source.startWatching();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (int change = 0, changes = 1 + random() % 4; change < changes; ++change) {
            changeFile(random, path);
        }
        ASSERT_EQ(test::settledDifference(source, path), "");
    }
    source.quiesce();
}

}  // namespace
}  // namespace ombrix
