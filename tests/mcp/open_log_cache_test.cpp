// The cache of opened logs over real files: one entry per canonical path, eviction of the least
// recently used log, fresh opens of replaced or shrunk files, and line text.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mcp/log_source_cache.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Only MCPError becomes text; any other exception escapes and fails the test that called this.
std::string errorOf(LogSourceCache& cache, const std::string& path) {
    try {
        cache.log(path);
    } catch (const MCPError& error) {
        return error.what();
    }
    return "no error";
}

std::string utf16le(const std::u16string& text) {
    // The byte order mark comes first, then each unit with its low byte first, so U+00F6 is
    // written as F6 00.
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string utf16be(const std::u16string& text) {
    // The same layout with the high byte first: U+00F6 becomes 00 F6.
    std::string out = "\xFE\xFF";
    for (char16_t unit : text) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

TEST(OpenLogCache, OneEntryPerCanonicalPath) {
    TempDir tmp;
    std::string file = tmp.write("logs/app.log", "one\ntwo\n");
    fs::create_symlink(file, tmp.path() + "/link.log");
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", tmp.path().c_str(), 1);

    LogSourceCache cache(8, {});
    std::shared_ptr<OpenLog> first = cache.log(file);
    EXPECT_EQ(first->path(), file);
    for (std::string alias : {std::string("~/logs/app.log"), tmp.path() + "/link.log",
                              tmp.path() + "/logs/./../logs//app.log"}) {
        // Comparing shared pointers compares addresses, so each alias must yield the very same
        // OpenLog, not an equal one.
        EXPECT_EQ(cache.log(alias), first) << alias;
    }
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(ox_line_count(first->source()), 2u);
    // EXPECT failures do not leave the function, so HOME is restored for later tests even after a
    // mismatch.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(OpenLogCache, EvictsTheLogHandedOutLongestAgo) {
    TempDir tmp;
    LogSourceCache cache(8, {});
    std::vector<std::string> files;
    // Weak pointers do not keep a log open, so expired() shows that the cache has let go of it.
    std::vector<std::weak_ptr<OpenLog>> opened;
    for (int i = 0; i < 9; ++i) files.push_back(tmp.write("f" + std::to_string(i), "x\n"));
    for (int i = 0; i < 8; ++i) opened.push_back(cache.log(files[i]));
    // Asking for f0 again moves it behind f7. The order from oldest is then f1 to f7, f0, and
    // opening f8 pushes out f1.
    cache.log(files[0]);  // f1 is now the one handed out longest ago
    opened.push_back(cache.log(files[8]));

    EXPECT_EQ(cache.size(), 8u);
    EXPECT_TRUE(opened[1].expired()) << "the evicted log is closed";
    EXPECT_FALSE(opened[0].expired());
    EXPECT_FALSE(opened[8].expired());

    // Reopening f1 needs a place in its turn, and f2 is now the oldest.
    std::shared_ptr<OpenLog> again = cache.log(files[1]);
    EXPECT_TRUE(opened[2].expired());
    EXPECT_EQ(cache.size(), 8u);
}

TEST(OpenLogCache, RefusalsLeaveTheCacheAsItWas) {
    TempDir tmp;
    std::string inside = tmp.write("allowed/in.log", "x\n");
    tmp.write("other/out.log", "x\n");
    std::string allowed = tmp.path() + "/allowed";
    LogSourceCache cache(8, {allowed});
    std::shared_ptr<OpenLog> kept = cache.log(inside);
    // The allowed root passes the location check and is refused for being a directory, while
    // out.log exists and is refused for where it lies.
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing", allowed + "/none.log", "no such file: " + allowed + "/none.log"},
        {"a directory, the root itself", allowed, allowed + " is a directory, not a log file"},
        {"outside", tmp.path() + "/other/out.log",
         tmp.path() + "/other/out.log" +
             " is outside the directories this server is allowed to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(cache, c.path), c.message);
        // A refused path must neither take a place nor push out the log already held.
        EXPECT_EQ(cache.size(), 1u);
    }
    EXPECT_EQ(cache.log(inside), kept);
}

TEST(OpenLogCache, AReplacedOrShrunkFileIsOpenedAfresh) {
    TempDir tmp;
    std::string file = tmp.write("app.log", "old one\nold two\nold three\n");
    LogSourceCache cache(8, {});
    // This pointer is held to the end, so a new log cannot reuse its address and make the
    // comparison below misleading.
    std::shared_ptr<OpenLog> original = cache.log(file);
    EXPECT_EQ(cache.log(file), original);

    // Same path, another inode.
    std::string replacement = tmp.write("app.log.new", "new one\n");
    // rename puts a new inode under the old name, which the cache must notice though the path is
    // unchanged.
    ASSERT_EQ(std::rename(replacement.c_str(), file.c_str()), 0);
    std::shared_ptr<OpenLog> replaced = cache.log(file);
    EXPECT_NE(replaced, original);
    EXPECT_EQ(replaced->lineText(0), "new one");
    EXPECT_EQ(ox_line_count(replaced->source()), 1u);

    // Same inode, fewer bytes.
    fs::resize_file(file, 3);
    // The first 3 bytes of "new one\n" remain, so the only line is "new", without a line feed.
    std::shared_ptr<OpenLog> shrunk = cache.log(file);
    EXPECT_NE(shrunk, replaced);
    EXPECT_EQ(shrunk->lineText(0), "new");
    // A fresh open takes over the old entry instead of adding a second one for the same path.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(OpenLogCache, LineTextIsDecodedAndCut) {
    TempDir tmp;
    std::string longLine(70000, 'x');
    // The buffer keeps 65,535 bytes, which ends inside the two-byte é.
    std::string cutInside = std::string(65534, 'a') + "\xC3\xA9";
    // The length 9 is given because the literal holds a zero byte, at which a plain C string would
    // end.
    std::string file = tmp.write("mixed.log", "first\n" + longLine + "\n" + cutInside + "\n" +
                                                  std::string("nul\0byte\n", 9));
    LogSourceCache cache(8, {});
    std::shared_ptr<OpenLog> log = cache.log(file);
    EXPECT_EQ(log->lineText(0), "first");
    // 70,000 bytes are cut to the 65,535 that fit.
    EXPECT_EQ(log->lineText(1), std::string(65535, 'x'));
    // After 65,534 letters one byte of room is left. It takes the first half of é, which decodes
    // to the replacement character U+FFFD.
    EXPECT_EQ(log->lineText(2), std::string(65534, 'a') + "\xEF\xBF\xBD");
    // Text stops at the zero byte, so "byte" is not returned.
    EXPECT_EQ(log->lineText(3), "nul");
    // The file has four lines, 0 to 3. An index past the end gives empty text and no error, up to
    // the largest possible one.
    EXPECT_EQ(log->lineText(4), "");
    EXPECT_EQ(log->lineText(UINT64_MAX), "");
}

TEST(OpenLogCache, Utf16LogsReadAsText) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string bytes;
        LineEncoding encoding;
    } cases[] = {
        {"little endian", utf16le(u"hello\r\nw\u00f6rld\n"), LineEncoding::utf16le},
        {"big endian", utf16be(u"hello\r\nw\u00f6rld\n"), LineEncoding::utf16be},
    };
    LogSourceCache cache(8, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<OpenLog> log = cache.log(tmp.write(c.name, c.bytes));
        EXPECT_EQ(log->encoding(), c.encoding);
        EXPECT_EQ(ox_line_count(log->source()), 2u);
        EXPECT_EQ(log->lineText(0), "hello");
        // ö comes back as UTF-8, the bytes C3 B6, whichever byte order the file used.
        EXPECT_EQ(log->lineText(1), "w\xC3\xB6rld");
    }
}

}  // namespace
}  // namespace ombrix::mcp
