// A file source shows the file at its path as it is now, whatever writers and tools did to it:
// rotated, replaced, emptied, written over, reached through symbolic links pointed elsewhere.
// Each case is followed three ways: watched, looked at with ox_source_poll after each step, and
// watched again after each step was made while watching was paused. After every step, once the
// file settles, the index and a filtered view equal the file at the path; while the path names
// no file, they keep the last file's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/file_index_check.h"
#include "engine/test_files.h"
#include "engine/view/log_view.h"

namespace ombrix::test {
namespace {

enum class Follow { Watched, Polled, Resumed };

struct Step {
    const char* what;
    // Gets the path opened.
    std::function<void(const std::string& path)> apply;
    // The step leaves no file at the path: the source keeps the lines it had.
    bool leavesNoFile = false;
    // Made once the resolver has nothing left to do: only the watch of the path tells of it.
    bool whenQuiet = false;
};

struct Case {
    const char* name;
    std::string initial;  // written to app.log
    std::vector<Step> steps;
    // The path opened, in the test's folder: app.log itself, or the first of a chain of symbolic
    // links that ends there, each pointing at the next by its absolute path.
    std::vector<std::string> links = {};
    // Else: makes the log with the initial text in the test's folder, and gives the path opened.
    std::string (*layout)(const std::string& folder, const std::string& initial) = nullptr;
};

// A file `name` beside the path opened, or in a folder beside it.
std::string beside(const std::string& path, const std::string& name) {
    return (std::filesystem::path(path).parent_path() / name).string();
}

// Points the link at `target`, as `ln -sfn` does: the link removed and made again.
void relink(const std::string& link, const std::string& target) {
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
}

// Points the link at `target` with a new link renamed over it, as service managers do.
void relinkByRename(const std::string& link, const std::string& target) {
    const std::string next = link + ".next";
    ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
    ASSERT_EQ(std::rename(next.c_str(), link.c_str()), 0);
}

// `count` lines of 99 characters, as many machine logs write them; `seed` decides which lines
// are errors, so two texts of the same count differ in their text but not in their line ends.
std::string fixedWidthLines(int count, int seed) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = std::to_string(i) +
                           ((i * 7 + seed * 13) % 11 == 0 ? " ERROR" : " INFO") + " writer " +
                           std::to_string(seed) + " event";
        line.resize(99, '.');
        text += line + '\n';
    }
    return text;
}

// The folder `levels` folders above the path.
std::string up(const std::string& path, int levels) {
    std::filesystem::path folder = path;
    while (levels-- > 0) folder = folder.parent_path();
    return folder.string();
}

void writeInFolders(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, bytes);
}

// A deploy's release link: current -> pods/uid1, the log at current/c/0.log.
std::string underAReleaseLink(const std::string& folder, const std::string& initial) {
    writeInFolders(folder + "/pods/uid1/c/0.log", initial);
    EXPECT_EQ(symlink("pods/uid1", (folder + "/current").c_str()), 0);
    return folder + "/current/c/0.log";
}

// The log three folders down: base/g/d/log.txt.
std::string threeFoldersDown(const std::string& folder, const std::string& initial) {
    writeInFolders(folder + "/base/g/d/log.txt", initial);
    return folder + "/base/g/d/log.txt";
}

// Another release under pods/uid2, and the release link pointed at it by `point`.
Step anotherRelease(const char* what,
                    void (*point)(const std::string& link, const std::string& target)) {
    return {what,
            [point](const std::string& p) {
                writeInFolders(up(p, 3) + "/pods/uid2/c/0.log", fixedWidthLines(2000, 2));
                point(up(p, 3) + "/current", "pods/uid2");
            },
            false, true};
}

Step emptied() {
    return {"emptied", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }};
}

Step appended(std::string bytes) {
    return {"appended to", [bytes](const std::string& p) { appendTo(p, bytes); }};
}

Step writtenOverByCp(std::string bytes) {
    return {"written over by cp", [bytes](const std::string& p) { replaceContents(p, bytes); }};
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Its encoding and mark were kept from the first look; the emptied file then read as
        // negative lengths.
        {"a log with a byte-order mark, emptied and written again",
         "\xEF\xBB\xBF"
         "first\nsecond ERROR\n",
         {emptied(), appended("xyz ERROR\nabc\n")}},
        {"a log emptied and written again with a byte-order mark",
         "plain ERROR\n",
         {emptied(), appended("\xEF\xBB\xBF"
                              "marked ERROR\nnext\n")}},
        // Text shorter than a mark turns out to have begun one: every line reads otherwise.
        {"a UTF-8 byte-order mark written in two pieces",
         "\xEF\xBB",
         {appended("\xBF"
                   "first ERROR\nsecond\n")}},
        {"a UTF-16 byte-order mark written in two pieces",
         "\xFF",
         {appended(encodeWithMark("first\nsecond ERROR\n", TextEncoding::UTF16LE).substr(1))}},
        {"a log replaced by cp with a UTF-16 one",
         "one ERROR\ntwo\n",
         {writtenOverByCp(encodeWithMark("first\nsecond ERROR\nthird\n", TextEncoding::UTF16LE))}},
        // Another file under the path: only its identity tells it apart.
        {"a log moved away and created again (logrotate)",
         fixedWidthLines(2000, 1),
         {{"rotated", [](const std::string& p) { moveAwayAndCreate(p, fixedWidthLines(2000, 2)); }},
          appended(fixedWidthLines(10, 3))}},
        {"a log replaced by a file renamed over it (sed -i, an editor's save)",
         fixedWidthLines(2000, 1),
         {{"replaced", [](const std::string& p) { replaceByRename(p, fixedWidthLines(2000, 2)); }},
          appended(fixedWidthLines(10, 3))}},
        // Lines end where they ended: only the bytes tell the texts apart.
        {"fixed-width lines written over by cp with others",
         fixedWidthLines(20000, 1),
         {writtenOverByCp(fixedWidthLines(20000, 2))}},
        {"fixed-width lines written over by cp with more of them",
         fixedWidthLines(20000, 1),
         {writtenOverByCp(fixedWidthLines(22000, 2))}},
        {"fixed-width lines emptied and grown back larger (copytruncate)",
         fixedWidthLines(20000, 1),
         {{"emptied and grown back",
           [](const std::string& p) {
               ASSERT_EQ(truncate(p.c_str(), 0), 0);
               appendTo(p, fixedWidthLines(22000, 2));
           }}}},
        // What changed lies after the last line end.
        {"emptied and written again at the same size, lines moved",
         "a\nbbb",
         {writtenOverByCp("b\na\nc")}},
        {"emptied and written again at the same size, lines ended",
         "bbaaa",
         {writtenOverByCp("a\r\nb\n")}},
        // Followed by its path: the file there now, whatever the file read first goes through.
        {"a log reached through a link pointed at another file (ln -sfn)",
         fixedWidthLines(2000, 1),
         {{"another file linked",
           [](const std::string& p) {
               writeFile(beside(p, "app-2.log"), fixedWidthLines(2000, 2));
               relink(p, beside(p, "app-2.log"));
           },
           false, true},
          {"the first file still written",
           [](const std::string& p) { appendTo(beside(p, "app.log"), fixedWidthLines(10, 3)); }},
          appended(fixedWidthLines(10, 4))},
         {"current"}},
        {"a log reached through a link replaced by a new link renamed over it",
         fixedWidthLines(2000, 1),
         {{"another file linked",
           [](const std::string& p) {
               writeFile(beside(p, "app-2.log"), fixedWidthLines(2000, 2));
               relinkByRename(p, beside(p, "app-2.log"));
           },
           false, true},
          appended(fixedWidthLines(10, 4))},
         {"current"}},
        {"a log reached through a link to a link whose middle is pointed elsewhere",
         fixedWidthLines(2000, 1),
         {{"the middle link pointed at another file",
           [](const std::string& p) {
               writeFile(beside(p, "app-2.log"), fixedWidthLines(2000, 2));
               relink(beside(p, "links/mid"), beside(p, "app-2.log"));
           },
           false, true},
          {"the first file still written",
           [](const std::string& p) { appendTo(beside(p, "app.log"), fixedWidthLines(10, 3)); }}},
         {"current", "links/mid"}},
        // A folder on the way changes, not a name in the log's own folder.
        {"a log under a release link pointed at another release (ln -sfn)",
         fixedWidthLines(2000, 1),
         {anotherRelease("the release link pointed at another folder", relink),
          {"the first file still written",
           [](const std::string& p) {
               appendTo(up(p, 3) + "/pods/uid1/c/0.log", fixedWidthLines(10, 3));
           }},
          appended(fixedWidthLines(10, 4))},
         {},
         underAReleaseLink},
        {"a log under a release link replaced by a new link renamed over it (mv -T)",
         fixedWidthLines(2000, 1),
         {anotherRelease("a new release link renamed over it", relinkByRename),
          appended(fixedWidthLines(10, 4))},
         {},
         underAReleaseLink},
        {"a log whose folder's parent is moved away and made again with a new log",
         fixedWidthLines(2000, 1),
         {{"the folder above moved away, made again",
           [](const std::string& p) {
               ASSERT_EQ(std::rename(up(p, 2).c_str(), (up(p, 2) + ".old").c_str()), 0);
               writeInFolders(p, fixedWidthLines(2000, 2));
           },
           false, true},
          {"the first file still written",
           [](const std::string& p) {
               appendTo(up(p, 2) + ".old/d/log.txt", fixedWidthLines(10, 3));
           }},
          appended(fixedWidthLines(10, 4))},
         {},
         threeFoldersDown},
        // A service stopped, its log removed, started again: the lines stay until the new log
        // comes, and the new log is followed.
        {"a log deleted, and created again",
         fixedWidthLines(2000, 1),
         {{"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, true},
          {"created again", [](const std::string& p) { writeFile(p, fixedWidthLines(50, 2)); }},
          appended(fixedWidthLines(10, 3))}},
        {"a log moved away and a folder put at its path, then a file again",
         fixedWidthLines(2000, 1),
         {{"a folder at the path",
           [](const std::string& p) {
               ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
               ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
           },
           true},
          {"a file again",
           [](const std::string& p) {
               ASSERT_EQ(rmdir(p.c_str()), 0);
               writeFile(p, fixedWidthLines(50, 2));
           }}}},
        // Two replacements in a row, the path empty in between.
        {"a file renamed over the log, renamed away, and another created",
         fixedWidthLines(2000, 1),
         {{"renamed over, renamed away, created",
           [](const std::string& p) {
               replaceByRename(p, fixedWidthLines(300, 2));
               ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
               writeFile(p, fixedWidthLines(40, 3));
           }}}},
        // Watching starts while the path names no file: the path is watched all the same.
        {"a log moved away while watching was paused, and created again later",
         fixedWidthLines(2000, 1),
         {{"moved away",
           [](const std::string& p) { ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0); },
           true},
          {"created again", [](const std::string& p) { writeFile(p, fixedWidthLines(40, 3)); }},
          appended(fixedWidthLines(10, 4))}},
    };
    return all;
}

class SourceFollow : public testing::TestWithParam<Follow> {
  protected:
    // Opens the case's file with a view filtered to ERROR lines, waits for both, and follows the
    // file the parameter's way.
    void open(const Case& c) {
        // Each case in a folder of its own.
        const std::string folder = dir.file(std::to_string(++cases_));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        if (c.layout) {
            path = c.layout(folder, c.initial);
        } else {
            path = folder + "/app.log";
            writeFile(path, c.initial);
        }
        for (size_t i = c.links.size(); i-- > 0;) {
            const std::string link = folder + "/" + c.links[i];
            std::filesystem::create_directories(std::filesystem::path(link).parent_path());
            ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
            path = link;
        }
        source = ox_open(path.c_str());
        ASSERT_NE(source, nullptr);
        view = ox_view_create(source);
        ox_view_set_filters(view, 0x7f, "ERROR");
        if (GetParam() != Follow::Polled) ox_source_start_watching(source);
        ASSERT_EQ(settled(), "");
    }
    void apply(const Step& step) {
        if (step.whenQuiet) {
            ASSERT_TRUE(waitFor([&] { return source->file->resolverQuietForTest(); }));
        }
        if (GetParam() == Follow::Resumed) ox_source_stop_watching(source);
        step.apply(path);
        if (GetParam() == Follow::Resumed) ox_source_start_watching(source);
        // One look is all a polled source gets: what it starts then must bring it in line.
        if (GetParam() == Follow::Polled) ox_source_poll(source);
    }
    std::string settled() {
        return settledDifference(*source->file, *view->view, path, "ERROR",
                                 std::chrono::seconds(10));
    }
    // "" when the index and the view still hold `bytes`, the last file's.
    std::string kept(const std::string& bytes) {
        std::string difference = indexDifference(*source->file, bytes);
        if (difference.empty()) difference = viewDifference(*view->view, bytes, "ERROR");
        return difference;
    }
    void close() {
        ox_source_quiesce(source);
        ox_view_destroy(view);
        ox_close(source);
    }

    TempDir dir;
    int cases_ = 0;
    std::string path;
    ox_source* source = nullptr;
    ox_view* view = nullptr;
};

TEST_P(SourceFollow, ShowsTheFileAsItIsNow) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        open(c);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            const std::string before =
                std::filesystem::is_regular_file(path) ? readAll(path) : std::string();
            ASSERT_NO_FATAL_FAILURE(apply(step));
            EXPECT_EQ(step.leavesNoFile ? kept(before) : settled(), "");
        }
        // A different file, or text that is not the text indexed, is a new generation.
        EXPECT_GT(ox_source_generation(source), 1u);
        struct stat named {};
        ASSERT_EQ(stat(path.c_str(), &named), 0);
        EXPECT_EQ(ox_source_file_id(source), static_cast<uint64_t>(named.st_ino));
        // Watching asked for stays in place, whatever the path went through.
        if (GetParam() != Follow::Polled) {
            EXPECT_EQ(ox_source_is_watching(source), 1);
        }
        close();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SourceFollow,
                         testing::Values(Follow::Watched, Follow::Polled, Follow::Resumed),
                         [](const testing::TestParamInfo<Follow>& info) {
                             switch (info.param) {
                                 case Follow::Watched:
                                     return std::string("Watched");
                                 case Follow::Polled:
                                     return std::string("Polled");
                                 case Follow::Resumed:
                                     return std::string("Resumed");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace ombrix::test
