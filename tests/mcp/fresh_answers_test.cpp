// A cached log answers for its file as the file is at the time of the call: appended lines are
// shown and searched, and a file truncated, rewritten or replaced is read afresh.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void append(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next tool call.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Truncates the file in place (same inode) and writes `bytes` into it, as copytruncate and a
// writer after it do.
void rewrite(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FreshAnswers : public test::ToolTest {
  protected:
    std::string tail(const std::string& path) { return answer("tail_log", {{"path", path}}); }
    // Builds the whole tail_log answer, so a comparison catches a wrong total as well as a stale
    // line.
    std::string lastLines(const std::string& path, int shown, int total,
                          const std::string& listing) {
        return "Last " + std::to_string(shown) + (shown == 1 ? " line of " : " lines of ") + path +
               " (" + std::to_string(total) + " total):\n\n" + listing;
    }
};

TEST_F(FreshAnswers, EveryCallSeesTheFileAsItIsNow) {
    // Some changes would get past a simpler check: `aaaaaaa` and the `aaa`, `bbb` that replace it
    // both take 8 bytes, so the size shows nothing, and `twx` first differs at the seventh byte of
    // a file that also grew, so taking growth for an append would keep the old `two`.
    struct Case {
        const char* name;
        std::string before;
        std::function<void(const std::string&)> change;
        int lines;
        std::string listing;  // of tail_log after the change
    } cases[] = {
        {"appended between two calls", "one\ntwo\n",
         [](const std::string& p) { append(p, "three\n"); }, 3, "  1: one\n  2: two\n  3: three\n"},
        {"truncated and written shorter", "one\ntwo\nthree\n",
         [](const std::string& p) { rewrite(p, "new\n"); }, 1, "  1: new\n"},
        {"rewritten to the same size with more lines", "aaaaaaa\n",
         [](const std::string& p) { rewrite(p, "aaa\nbbb\n"); }, 2, "  1: aaa\n  2: bbb\n"},
        {"rewritten larger", "one\ntwo\n",
         [](const std::string& p) { rewrite(p, "three\nfour\nfive\n"); }, 3,
         "  1: three\n  2: four\n  3: five\n"},
        {"rewritten larger with the same start", "one\ntwo\n",
         [](const std::string& p) { rewrite(p, "one\ntwx\nsix\n"); }, 3,
         "  1: one\n  2: twx\n  3: six\n"},
        {"replaced by another file", "old\n",
         [](const std::string& p) {
             // Renaming a finished file over the path puts another inode there without the name
             // ever being absent. A failed ASSERT leaves only this lambda, not the test.
             std::string next = p + ".next";
             rewrite(next, "new one\nnew two\n");
             ASSERT_EQ(std::rename(next.c_str(), p.c_str()), 0);
         },
         2, "  1: new one\n  2: new two\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file name of its own, so none meets a log cached by an earlier one.
        std::string path = tmp.write("case" + std::to_string(++n) + ".log", c.before);
        // Puts the log in the cache; without this call the change would come before the first
        // opening and prove nothing.
        tail(path);
        c.change(path);
        EXPECT_EQ(tail(path), lastLines(path, c.lines, c.lines, c.listing));
        EXPECT_NE(answer("summarize_log", {{"path", path}})
                      .find("Lines: " + std::to_string(c.lines) +
                            "  Size: " + std::to_string(fs::file_size(path)) + " B\n"),
                  std::string::npos);
    }
    std::string path = tmp.write("emptied.log", "one\n");
    tail(path);
    // An emptied file gets a sentence without a listing, so this case stands outside the table.
    fs::resize_file(path, 0);
    EXPECT_EQ(tail(path), path + " is empty.");
}

TEST_F(FreshAnswers, AGrowingLogIsIndexedToItsNewEndWithoutBeingOpenedAgain) {
    std::string path = tmp.write("live.log", "INFO start\nERROR first\n");
    // Holding the pointer keeps this log alive, so a reopened one could not reuse its address and
    // pass the comparison at the end.
    std::shared_ptr<OpenLog> log = cache.log(path);
    EXPECT_TRUE(answer("search_log", {{"path", path}, {"pattern", "error"}})
                    .starts_with("1 matching line for error"));
    append(path, "INFO more\nERROR second\n");
    EXPECT_EQ(answer("search_log", {{"path", path}, {"pattern", "error"}}),
              "2 matching lines for error in " + path + ":\n\n> 2: ERROR first\n  ---\n" +
                  "> 4: ERROR second\n");
    EXPECT_EQ(answer("filter_log", {{"path", path}, {"levels", {"error"}}}),
              "2 lines at error:\n\n  2: ERROR first\n  4: ERROR second\n");
    append(path, "INFO last\n");
    EXPECT_EQ(answer("tail_log", {{"path", path}, {"count", 2}}),
              lastLines(path, 2, 5, "  4: ERROR second\n  5: INFO last\n"));
    EXPECT_EQ(cache.log(path), log);
}

TEST_F(FreshAnswers, ATruncationTheEngineSawFirstStillOpensTheFileAfresh) {
    std::string path =
        tmp.write("cut.log", lines(4000, [](int i) { return "line " + std::to_string(i); }));
    std::shared_ptr<OpenLog> log = cache.log(path);
    rewrite(path, "five\n");
    // A call that was reading when the file was cut has made the engine read its new size.
    ox_search* search = ox_search_create();
    ox_search_run(search, log->source(), "line", 0, 0);
    ox_search_destroy(search);
    for (std::uint64_t line = 0; line < 4000; ++line) log->lineText(line);
    // Confirms the setup: the engine already reports 5 bytes, the size on disk, so comparing those
    // two sizes no longer reveals the cut.
    ASSERT_EQ(ox_file_size(log->source()), 5u);
    // Drops the test's own hold before the call, which must answer with one line and not from the
    // old index of 4,000.
    log.reset();
    EXPECT_EQ(tail(path), lastLines(path, 1, 1, "  1: five\n"));
}

}  // namespace
}  // namespace ombrix::mcp
