// list_logs: regular files newest first, the listing's exact layout, the name pattern, hidden
// entries and links, recursion, and its refusals.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr time_t kMarch1Noon = 1740830400;  // 2025-03-01T12:00:00Z

void setModified(const std::string& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ListLogs : public test::ToolTest {
  protected:
    std::string list(json arguments) { return answer("list_logs", arguments); }
    // Writes `name` below the folder and gives it the modification time `seconds`.
    std::string file(const std::string& name, const std::string& bytes, time_t seconds) {
        std::string path = tmp.write(name, bytes);
        setModified(path, seconds);
        return path;
    }
};

TEST_F(ListLogs, OneFileShowsTheExactLayout) {
    std::string path = file("d/empty.log", "", kMarch1Noon);
    std::string dir = tmp.path() + "/d";
    EXPECT_EQ(
        list({{"directory", dir}}),
        "1 file in " + dir + ", newest first:\n\n  2025-03-01T12:00:00Z  0 B       " + path + "\n");
}

TEST_F(ListLogs, NewestFirstAndCappedByMaxResults) {
    for (int i = 0; i < 150; ++i) {
        file("d/f" + std::to_string(i) + ".log", std::string(1536, 'x'), kMarch1Noon + i);
    }
    std::string dir = tmp.path() + "/d";
    std::string text = list({{"directory", dir}});
    EXPECT_TRUE(text.starts_with("150 files in " + dir + ", newest 100:\n\n  " +
                                 "2025-03-01T12:02:29Z  1.5 KB    " + dir + "/f149.log\n" +
                                 "  2025-03-01T12:02:28Z  1.5 KB    " + dir + "/f148.log\n"))
        << text;
    EXPECT_EQ(test::occurrences(text, ".log\n"), 100u);
    EXPECT_TRUE(text.ends_with(dir + "/f50.log\n\n[50 more not shown]\n")) << text;

    EXPECT_EQ(test::occurrences(list({{"directory", dir}, {"max_results", 0}}), ".log\n"), 1u);
    EXPECT_EQ(test::occurrences(list({{"directory", dir}, {"max_results", 5000}}), ".log\n"), 150u);
    EXPECT_EQ(test::occurrences(list({{"directory", dir}, {"max_results", "3"}}), ".log\n"), 100u);
}

// A listing that the size limit stops says in its header how many files it shows, whether or
// not max_results would have shown them all.
TEST_F(ListLogs, AListingStoppedByTheSizeLimitSaysHowManyItShows) {
    const std::string stem(200, 'n');
    for (int i = 0; i < 300; ++i) {
        file("d/" + stem + std::to_string(i) + ".log", "", kMarch1Noon + i);
    }
    const std::string dir = tmp.path() + "/d";
    for (int max : {1000, 200}) {
        SCOPED_TRACE(max);
        const std::string text = list({{"directory", dir}, {"max_results", max}});
        const std::size_t shown = test::occurrences(text, ".log\n");
        EXPECT_LT(shown, 200u);
        EXPECT_TRUE(
            text.starts_with("300 files in " + dir + ", newest " + std::to_string(shown) + ":\n\n"))
            << text.substr(0, 200);
        EXPECT_TRUE(text.ends_with("\n[response size limit reached]\n\n[" +
                                   std::to_string(300 - shown) + " more not shown]\n"))
            << text.substr(text.size() - 200);
    }
}

TEST_F(ListLogs, PatternMatchesNamesWithoutRegardToCase) {
    std::string dir = tmp.path() + "/d";
    std::string access = file("d/nginx-access.log", "a", kMarch1Noon + 2);
    std::string error = file("d/error.NGINX.log", "b", kMarch1Noon + 1);
    file("d/app.log", "c", kMarch1Noon + 3);
    file("d/nginx/inside.log", "d", kMarch1Noon);  // the folder's name does not count

    std::string text = list({{"directory", dir}, {"pattern", "NGINX"}, {"recursive", true}});
    EXPECT_TRUE(text.starts_with("2 files in " + dir + ", newest first:\n\n")) << text;
    EXPECT_LT(text.find(access), text.find(error));
    EXPECT_EQ(text.find("app.log"), std::string::npos);

    EXPECT_EQ(list({{"directory", dir}, {"pattern", "APACHE"}}),
              "No files in " + dir + " matching \"apache\".");
    EXPECT_EQ(list({{"directory", dir}, {"pattern", ""}}),
              "No files in " + dir + " matching \"\".");
}

TEST_F(ListLogs, HiddenEntriesLinksAndFoldersAreNotListed) {
    std::string dir = tmp.path() + "/d";
    std::string top = file("d/top.log", "x", kMarch1Noon + 2);
    std::string nested = file("d/sub/deeper/nested.log", "x", kMarch1Noon + 1);
    file("d/.hidden.log", "x", kMarch1Noon);
    file("d/.git/inside.log", "x", kMarch1Noon);
    file("d/sub/.also-hidden", "x", kMarch1Noon);
    fs::create_symlink(top, dir + "/link.log");
    fs::create_directory_symlink(dir + "/sub", dir + "/sublink");
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);

    EXPECT_EQ(
        list({{"directory", dir}}),
        "1 file in " + dir + ", newest first:\n\n  2025-03-01T12:00:02Z  1 B       " + top + "\n");
    EXPECT_EQ(list({{"directory", dir}, {"recursive", true}}),
              "2 files in " + dir + ", newest first:\n\n  2025-03-01T12:00:02Z  1 B       " + top +
                  "\n  2025-03-01T12:00:01Z  1 B       " + nested + "\n");
    EXPECT_EQ(list({{"directory", dir + "/sub"}}), "No files in " + dir + "/sub.");
}

TEST_F(ListLogs, ControlCharactersInNamesAreShownEscaped) {
    std::string dir = tmp.path() + "/d";
    file("d/a\n  2025-03-01T12:00:00Z  1 B       forged.log", "x", kMarch1Noon);
    file("d/bell\x07\tand\r\x1b[31mred\xc2\x85.log", "x", kMarch1Noon + 1);
    EXPECT_EQ(list({{"directory", dir}}),
              "2 files in " + dir + ", newest first:\n\n  2025-03-01T12:00:01Z  1 B       " + dir +
                  "/bell\\x07\\tand\\r\\x1b[31mred\\u0085.log\n  2025-03-01T12:00:00Z  1 B       " +
                  dir + "/a\\n  2025-03-01T12:00:00Z  1 B       forged.log\n");
}

// Names that differ only in bytes that are not UTF-8, or that would break a line or turn the
// text around, are listed each as its own line.
TEST_F(ListLogs, NamesThatAreNotUtf8OrTurnTextAroundAreShownEscaped) {
    std::string dir = tmp.path() + "/d";
    file("d/inv\377a.log", "x", kMarch1Noon + 4);
    file("d/inv\376a.log", "x", kMarch1Noon + 3);
    file("d/bidi\u202egol.exe.log", "x", kMarch1Noon + 2);
    file("d/line\u2028para\u2029.log", "x", kMarch1Noon + 1);
    const std::string row = "  2025-03-01T12:00:0";
    const std::string size = "Z  1 B       " + dir;
    EXPECT_EQ(list({{"directory", dir}}),
              "4 files in " + dir + ", newest first:\n\n" + row + "4" + size + "/inv\\xffa.log\n" +
                  row + "3" + size + "/inv\\xfea.log\n" + row + "2" + size +
                  "/bidi\\u202egol.exe.log\n" + row + "1" + size + "/line\\u2028para\\u2029.log\n");
}

// A chain of `levels` folders named d below the folder `top`, with an empty file in the folder at
// each depth that `files` names (top/d is at depth 1), modified at the time given with it. Made
// and removed level by level through descriptors, as its paths grow longer than the system
// accepts as one path.
class FolderChain {
  public:
    FolderChain(std::string top, int levels, std::map<int, std::pair<std::string, time_t>> files)
        : top_(std::move(top)), levels_(levels), files_(std::move(files)) {
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 1; depth <= levels_ && fd >= 0; ++depth) {
            mkdirat(fd, "d", 0700);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            if (auto file = files_.find(depth); file != files_.end()) {
                const int made =
                    ::openat(fd, file->second.first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const timespec times[2] = {{file->second.second, 0}, {file->second.second, 0}};
                futimens(made, times);
                ::close(made);
            }
        }
        if (fd >= 0) ::close(fd);
    }

    ~FolderChain() {
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        for (int next; fd >= 0 && (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0;
             ++depth) {
            ::close(fd);
            fd = next;
        }
        for (; fd >= 0 && depth > 0; --depth) {
            if (auto file = files_.find(depth); file != files_.end()) {
                unlinkat(fd, file->second.first.c_str(), 0);
            }
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            unlinkat(fd, "d", AT_REMOVEDIR);
        }
        if (fd >= 0) ::close(fd);
    }

    // The path of the folder at `depth`.
    std::string folder(int depth) const {
        std::string path = top_;
        for (int i = 0; i < depth; ++i) path += "/d";
        return path;
    }

  private:
    std::string top_;
    int levels_;
    std::map<int, std::pair<std::string, time_t>> files_;
};

// Anyone who may make folders below an allowed root can make a chain deeper than any stack that
// recursing once per level needs. The server walks it on a small stack, to a bounded depth, and
// says where it stopped.
TEST_F(ListLogs, ADeepChainOfFoldersIsWalkedToABoundedDepthOnASmallStack) {
    const test::TempDir memory(test::manyEntriesFolder());
    const std::string top = memory.path();
    // A server needs less than 100 KiB of stack to answer; recursing once per level took about
    // 400 bytes a level, so on 192 KiB it fell over near 400 levels.
    FolderChain chain(top, 1000,
                      {{1, {"top.log", kMarch1Noon + 2}},
                       {64, {"edge.log", kMarch1Noon + 1}},
                       {65, {"past.log", kMarch1Noon + 3}},
                       {1000, {"bottom.log", kMarch1Noon + 4}}});
    const std::string request =
        json{{"jsonrpc", "2.0"},
             {"id", 1},
             {"method", "tools/call"},
             {"params",
              {{"name", "list_logs"}, {"arguments", {{"directory", top}, {"recursive", true}}}}}}
            .dump() +
        "\n";
    test::ProcessResult result = test::runServerAfter(
        [] {
            const rlimit stack{192 << 10, 192 << 10};
            return setrlimit(RLIMIT_STACK, &stack) == 0 ? 0 : 125;
        },
        {}, request);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json response = json::parse(result.out);
    EXPECT_EQ(response["result"]["content"][0]["text"],
              "2 files in " + top +
                  " (only what the walk saw: folders more than 64 levels deep were not looked "
                  "into), newest first:\n\n  2025-03-01T12:00:02Z  0 B       " +
                  chain.folder(1) + "/top.log\n  2025-03-01T12:00:01Z  0 B       " +
                  chain.folder(64) + "/edge.log\n");
}

// The number of files makeShuffledFiles() makes, and the step by which it spreads their times:
// it shares no factor with their number, and the newest files then lie alternately in the first
// and the second half of the files made (multiplied by about half their number, 166,667 gives -1).
constexpr int kShuffledFiles = 200000;
constexpr std::int64_t kShuffleStep = 166667;

// The rank of file i among the shuffled files by time, 0 the oldest.
int shuffledRank(int i) {
    return static_cast<int>((i * kShuffleStep) % kShuffledFiles);
}

// Makes kShuffledFiles empty files f0.log, f1.log, ... in `folder`, file i modified at `first` +
// shuffledRank(i) seconds, so that the newest do not lie at the start or the end of any order the
// folder is read in.
void makeShuffledFiles(const std::string& folder, time_t first) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kShuffledFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".log";
        ASSERT_EQ(mknodat(fd, name.c_str(), S_IFREG | 0600, 0), 0);
        const time_t at = first + shuffledRank(i);
        const timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(utimensat(fd, name.c_str(), times, 0), 0);
    }
    ::close(fd);
}

// The names of the files in `folder` that a listing shows, in its order.
std::vector<std::string> listedNames(const std::string& text, const std::string& folder) {
    std::vector<std::string> names;
    const std::string in = folder + "/";
    for (std::size_t at = text.find(in); at != std::string::npos; at = text.find(in, at)) {
        at += in.size();
        const std::size_t end = text.find('\n', at);
        names.push_back(text.substr(at, end - at));
    }
    return names;
}

// However wide a tree, a walk looks at a bounded number of entries, and says so when it stops:
// in the header, since its count and its newest then cover only what it saw.
TEST_F(ListLogs, AWalkStopsAfterAHundredThousandEntriesAndSaysSo) {
    const test::TempDir memory(test::manyEntriesFolder());
    const std::string& dir = memory.path();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i <= 100000; ++i) {
        ASSERT_EQ(mknodat(fd, ("f" + std::to_string(i) + ".log").c_str(), S_IFREG | 0600, 0), 0);
    }
    ::close(fd);
    const std::string text = list({{"directory", dir}, {"recursive", true}, {"max_results", 2}});
    EXPECT_TRUE(text.starts_with("100000 files in " + dir +
                                 " (only what the walk saw: it stopped after 100,000 entries), "
                                 "newest 2:\n\n"))
        << text;
    EXPECT_TRUE(text.ends_with(".log\n\n[99998 more not shown]\n")) << text;
    EXPECT_EQ(list({{"directory", dir}, {"recursive", true}, {"pattern", "none"}}),
              "No files in " + dir +
                  " matching \"none\" (only what the walk saw: it stopped after 100,000 entries).");
}

// A folder listed without recursion is read whole, however many entries it holds: the files
// shown are the newest of all, and the count is of all.
TEST_F(ListLogs, AFolderListedWithoutRecursionIsReadWhole) {
    const test::TempDir memory(test::manyEntriesFolder());
    const std::string& dir = memory.path();
    makeShuffledFiles(dir, kMarch1Noon);
    std::vector<std::string> newest(5);
    for (int i = 0; i < kShuffledFiles; ++i) {
        const int fromNewest = kShuffledFiles - 1 - shuffledRank(i);
        if (fromNewest < 5) newest[fromNewest] = "f" + std::to_string(i) + ".log";
    }
    const std::string text = list({{"directory", dir}, {"max_results", 5}});
    EXPECT_TRUE(text.starts_with("200000 files in " + dir + ", newest 5:\n\n"))
        << text.substr(0, 200);
    EXPECT_EQ(listedNames(text, dir), newest);
    EXPECT_TRUE(text.ends_with("\n\n[199995 more not shown]\n")) << text;
}

TEST_F(ListLogs, Refusals) {
    std::string file = tmp.write("inside/app.log", "x");
    tmp.write("outside/other.log", "x");
    LogSourceCache restricted(8, {tmp.path() + "/inside"});
    LogTools limited(restricted);
    auto failureOf = [&](const json& arguments) {
        try {
            limited.call("list_logs", arguments);
        } catch (const MCPError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    } cases[] = {
        {"no directory", json::object(), "`directory` is required"},
        {"empty directory", {{"directory", ""}}, "`directory` is required"},
        {"directory of the wrong type", {{"directory", 7}}, "`directory` is required"},
        {"missing",
         {{"directory", tmp.path() + "/inside/none"}},
         "no such directory: " + tmp.path() + "/inside/none"},
        {"a file",
         {{"directory", file}},
         file + " is a file, not a directory — use summarize_log on it"},
        {"outside",
         {{"directory", tmp.path() + "/inside/../outside"}},
         tmp.path() + "/outside is outside the directories this server is allowed to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.arguments), c.message);
    }
}

}  // namespace
}  // namespace ombrix::mcp
