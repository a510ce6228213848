#include "engine/watch/path_walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/test_files.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// A folder of the test's, reached by its real path, with what a case makes in it.
class Layout {
  public:
    Layout() : root_(fs::canonical(fs::path(dir_.file("x")).parent_path()).string()) {}
    std::string at(const std::string& relative) const { return root_ + "/" + relative; }
    void folder(const std::string& relative) const { fs::create_directories(at(relative)); }
    void file(const std::string& relative) const { test::writeFile(at(relative), "x\n"); }
    void link(const std::string& relative, const std::string& target) const {
        ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0);
    }
    // The walk of `relative`, each name as "[folder:name]" with the folder from the layout's
    // own on ("." for it); the names above the layout's folder, which every walk goes through,
    // left out.
    std::string walked(const std::string& relative, bool* whole = nullptr) const {
        std::string out;
        const bool all = walkPath(at(relative), [&](const PathEntry& entry) {
            const std::string named = (entry.folder == "/" ? "" : entry.folder) + "/" + entry.name;
            if (named == root_ || root_.rfind(named + "/", 0) == 0) return true;  // above it
            std::string folder =
                entry.folder == root_ ? "." : entry.folder.substr(root_.size() + 1);
            out += "[" + folder + ":" + entry.name + "]";
            return true;
        });
        if (whole) *whole = all;
        return out;
    }
    const std::string& root() const { return root_; }

  private:
    test::TempDir dir_;
    std::string root_;
};

// Every name that decides what a path names is walked, in the order the kernel meets it: a link's
// target's names where the link lies, from the link's folder or from the root.
TEST(WalkPath, GoesThroughEveryNameThatDecidesWhatThePathNames) {
    const struct {
        const char* name;
        void (*make)(const Layout&);
        const char* path;
        const char* walked;
    } cases[] = {
        {"a file in a folder",
         [](const Layout& l) {
             l.folder("a");
             l.file("a/log");
         },
         "a/log", "[.:a][a:log]"},
        {"a folder link with a relative target, at a middle name",
         [](const Layout& l) {
             l.folder("pods/uid1/c");
             l.file("pods/uid1/c/0.log");
             l.link("current", "pods/uid1");
         },
         "current/c/0.log", "[.:current][.:pods][pods:uid1][pods/uid1:c][pods/uid1/c:0.log]"},
        {"a link to a link, the first going up a folder",
         [](const Layout& l) {
             l.folder("a");
             l.folder("b");
             l.file("b/log");
             l.link("b/mid", "log");
             l.link("a/cur", "../b/mid");
         },
         "a/cur", "[.:a][a:cur][.:b][b:mid][b:log]"},
        {"a link with an absolute target walks from the root",
         [](const Layout& l) {
             l.folder("a");
             l.file("a/log");
             l.link("cur", l.at("a/log"));
         },
         "cur", "[.:cur][.:a][a:log]"},
        {"`.` and `..` as they come",
         [](const Layout& l) {
             l.folder("a");
             l.file("a/log");
         },
         "a/./../a/log", "[.:a][.:a][a:log]"},
        // Its making, there, changes what the path names.
        {"a missing folder ends the walk", [](const Layout&) {}, "g/d/log", "[.:g]"},
        {"a file where a folder is needed ends the walk", [](const Layout& l) { l.file("g"); },
         "g/d/log", "[.:g]"},
        {"a link to nothing ends the walk at its target",
         [](const Layout& l) { l.link("cur", "missing"); }, "cur/log", "[.:cur][.:missing]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        c.make(layout);
        bool whole = false;
        EXPECT_EQ(layout.walked(c.path, &whole), c.walked);
        EXPECT_TRUE(whole);
    }
}

TEST(WalkPath, BeginsAtTheRoot) {
    Layout layout;
    std::vector<std::string> named;
    EXPECT_TRUE(walkPath(layout.root(), [&](const PathEntry& entry) {
        named.push_back((entry.folder == "/" ? "" : entry.folder) + "/" + entry.name);
        return true;
    }));
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.back(), layout.root());
    for (size_t i = 1; i < named.size(); ++i) EXPECT_EQ(named[i].rfind(named[i - 1] + "/", 0), 0u);
}

// A loop ends where the kernel's own walk gives up: every link of it was walked, so a change that
// breaks the loop is seen. A path too deep, or a name that could not be watched, leaves the walk
// short of the whole.
TEST(WalkPath, EndsAtALoopAndTellsAWalkCutShort) {
    Layout layout;
    layout.link("l1", "l2");
    layout.link("l2", "l1");
    int links = 0;
    EXPECT_TRUE(walkPath(layout.at("l1/log"), [&](const PathEntry& entry) {
        if (entry.folder == layout.root()) ++links;
        return true;
    }));
    EXPECT_EQ(links, kMostPathLinks + 1);

    std::string deep;
    for (int i = 0; i < kMostPathEntries; ++i) deep += "d/";
    layout.folder(deep);
    layout.file(deep + "log");
    bool whole = true;
    layout.walked(deep + "log", &whole);
    EXPECT_FALSE(whole);

    layout.folder("a");
    layout.file("a/log");
    EXPECT_FALSE(
        walkPath(layout.at("a/log"), [](const PathEntry& entry) { return entry.name != "a"; }));
}

}  // namespace
}  // namespace ombrix
