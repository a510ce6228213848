// Compressed files through the flat calls the application and the server share: recognised by
// their first bytes alone, never read when they are no regular file, and the command that unpacks
// one, which a shell reads back as that very file's name.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include "engine/bridge/engine_bridge.h"
#include "tests/engine/test_files.h"

namespace ombrix {
namespace {

// A text getter's whole text; "(none)" for -1. A first call with a one-byte buffer learns the
// length.
template <typename Get>
std::string whole(Get get) {
    // The buffer has room for the NUL alone, so a getter can only pass by writing an empty cut
    // text and still returning the length of the whole text.
    char probe[1];
    const int64_t length = get(probe, sizeof probe);
    if (length < 0) return "(none)";
    EXPECT_EQ(probe[0], '\0') << "a cut text still ends in a NUL";
    // One byte more than the length, for the NUL the getter writes. The second call must report
    // the same length as the first, and the resize below then drops the NUL.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    EXPECT_EQ(get(buffer.data(), buffer.size()), length);
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::string formatName(int format) {
    // An unknown format number comes back as "(none)", so a failed expectation shows it as text.
    return whole(
        [&](char* buf, size_t length) { return ox_compressed_format_name(format, buf, length); });
}

std::string unpackCommand(int format, const std::string& fileName) {
    return whole([&](char* buf, size_t length) {
        return ox_unpack_command(format, fileName.c_str(), buf, length);
    });
}

std::string shellCommand(const std::string& program, const std::string& fileName) {
    return whole([&](char* buf, size_t length) {
        return ox_shell_command(program.c_str(), fileName.c_str(), buf, length);
    });
}

// "format: command" for the file at `path`, or "none".
std::string describe(const std::string& path) {
    // 0 stands for every file that is not recognised, so no name or command is asked for.
    const int format = ox_compressed_format(path.c_str());
    if (format == 0) return "none";
    // The command gets the bare name, without its directory: "/tmp/d/two.gz" gives "two.gz". A
    // path without a slash stays whole, because npos + 1 wraps to 0.
    return formatName(format) + ": " + unpackCommand(format, path.substr(path.rfind('/') + 1));
}

// What bash prints for `command`.
std::string bashOutput(const std::string& command) {
    // popen hands its string to sh, which must pass the command on to bash unchanged. Inside
    // single quotes only a single quote needs care: it closes the quotes, adds an escaped quote
    // and opens them again, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // bash is named outright because the commands may hold $'...' quoting, which a plain sh need
    // not understand.
    FILE* pipe = ::popen(("bash -c " + quoted).c_str(), "r");
    if (pipe == nullptr) return "(no bash)";
    std::string out;
    std::array<char, 256> chunk{};
    for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        // Appended by count, so line feeds and bytes that are not UTF-8 arrive unchanged, and
        // nothing is trimmed from the end.
        out.append(chunk.data(), got);
    }
    ::pclose(pipe);
    return out;
}

TEST(CompressedFiles, RecognisedByTheirFirstBytesOnly) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* fileName;
        // Content holding a NUL is built with an explicit length, since a plain literal would end
        // at its first NUL. The UTF-16 literal is split in two because the "a" would otherwise be
        // read as a further digit of the hex escape before it.
        std::string content;
        // unzip reads brackets and stars in an archive's name as a pattern, so such names are
        // expected to go to Python's zipfile module, whose last argument is the directory to
        // unpack into.
        const char* expected;
    } cases[] = {
        {"gzip", "app.log.gz", std::string("\x1F\x8B\x08\x00\x00\x00\x00", 7),
         R"(gzip: gunzip -k "app.log.gz")"},
        {"gzip of exactly 2 bytes", "two.gz", "\x1F\x8B", R"(gzip: gunzip -k "two.gz")"},
        {"gzip named .txt", "notes.txt", "\x1F\x8B\x08", R"(gzip: gunzip -k "notes.txt")"},
        {"zstd", "app.log.zst", "\x28\xB5\x2F\xFD\x24", R"(zstd: zstd -d "app.log.zst")"},
        {"xz", "app.log.xz", std::string("\xFD\x37\x7A\x58\x5A\x00\x00", 7),
         R"(xz: unxz -k "app.log.xz")"},
        {"bzip2 of 3 bytes", "b.bz2", "\x42\x5A\x68", R"(bzip2: bunzip2 -k "b.bz2")"},
        {"zip", "logs.zip", std::string("\x50\x4B\x03\x04\x14\x00", 6), R"(zip: unzip "logs.zip")"},
        {"zip named with brackets", "logs[1].zip", "\x50\x4B\x03\x04",
         R"(zip: python3 -m zipfile -e "logs[1].zip" .)"},
        {"zip named with a star and a dash", "-*.zip", "\x50\x4B\x03\x04",
         R"(zip: python3 -m zipfile -e "./-*.zip" .)"},
        {"text", "app.log", "2024-01-01 INFO started\n", "none"},
        {"text named .gz", "plain.gz", "just text\n", "none"},
        {"empty", "empty.log", "", "none"},
        {"one byte of a gzip header", "one.gz", "\x1F", "none"},
        {"xz cut to 5 bytes", "short.xz", "\xFD\x37\x7A\x58\x5A", "none"},
        {"empty zip archive", "empty.zip", std::string("\x50\x4B\x05\x06\x00\x00", 6), "none"},
        {"UTF-16 log", "utf16.log",
         std::string("\xFF\xFE"
                     "a\0",
                     4),
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(dir.write(c.fileName, c.content)), c.expected);
    }
}

TEST(CompressedFiles, WhatIsNoRegularFileIsNeverRead) {
    test::TempDir dir;
    EXPECT_EQ(ox_compressed_format(dir.file("missing.gz").c_str()), 0);
    // An empty name gives the path of the temporary directory itself.
    EXPECT_EQ(ox_compressed_format(dir.file("").c_str()), 0);
    // Opening a FIFO for reading would wait for a writer; it must not.
    const std::string fifo = dir.file("pipe.gz");
    // An assertion that stops the test, because without the FIFO the next check would pass merely
    // for a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ox_compressed_format(fifo.c_str()), 0);
    EXPECT_EQ(ox_compressed_format("/dev/zero"), 0);
    EXPECT_EQ(ox_compressed_format(nullptr), 0);
}

TEST(CompressedFiles, NeutralResultsForWhatIsNotThere) {
    // The calls below that take this buffer share it, so the one comparison after them shows that
    // no refused call wrote to it.
    char buffer[16] = "untouched";
    EXPECT_EQ(ox_compressed_format_name(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_compressed_format_name(6, buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_unpack_command(-1, "a.gz", buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_unpack_command(1, nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(ox_unpack_command(1, "a.gz", nullptr, 4), -1);
    EXPECT_EQ(ox_shell_command(nullptr, "a", buffer, sizeof buffer), -1);
    // A size of 0 leaves no room even for the NUL, so it is refused, while a size of 1 gives a cut
    // text.
    EXPECT_EQ(ox_shell_command("cd", "a", buffer, 0), -1);
    EXPECT_STREQ(buffer, "untouched");
    const char* names[] = {"gzip", "zstd", "xz", "bzip2", "zip"};
    // Pins the format numbers to their names: they run from 1 to 5 without a gap, so 0 and 6 above
    // are the nearest numbers outside the range.
    for (int format = 1; format <= 5; ++format) EXPECT_EQ(formatName(format), names[format - 1]);
}

TEST(CompressedFiles, TheQuotedNameCannotChangeWhatTheCommandDoes) {
    struct Case {
        const char* name;
        std::string fileName;
        // Three forms of quoting are expected. Double quotes are the usual one, also around a
        // single quote. A dollar, backquote or backslash would keep its meaning there, so such
        // names take single quotes, with each inner single quote written as '\''. Control
        // characters, invalid UTF-8 and the direction override take $'...', where those bytes
        // appear as escapes such as \n or \xff.
        const char* command;
    } cases[] = {
        {"spaces", "my app.log.gz", R"(gunzip -k "my app.log.gz")"},
        {"a single quote", "it's.gz", R"(gunzip -k "it's.gz")"},
        {"a dollar", "$(rm -rf x).gz", R"(gunzip -k '$(rm -rf x).gz')"},
        {"a backquote", "`id`.gz", R"(gunzip -k '`id`.gz')"},
        {"a backslash", R"(a\b.gz)", R"(gunzip -k 'a\b.gz')"},
        {"both quotes and a dollar", R"('"$HOME.gz)", R"(gunzip -k ''\''"$HOME.gz')"},
        {"a leading dash", "-rf.gz", R"(gunzip -k "./-rf.gz")"},
        {"a line feed", "two\nlines.gz", R"(gunzip -k $'two\nlines.gz')"},
        {"an escape", "esc\x1b[31m.gz", R"(gunzip -k $'esc\x1b[31m.gz')"},
        {"a byte that is not UTF-8", "bad\xff.gz", R"(gunzip -k $'bad\xff.gz')"},
        {"an overlong form", "o\xc0\xaf.gz", R"(gunzip -k $'o\xc0\xaf.gz')"},
        {"a C1 control", "nel\xc2\x85.gz", R"(gunzip -k $'nel\xc2\x85.gz')"},
        {"a right-to-left override", "x\xe2\x80\xaezg.log", R"(gunzip -k $'x\xe2\x80\xaezg.log')"},
        {"quotes and a backslash beside a line feed", "it's\\\n.gz",
         R"(gunzip -k $'it\'s\\\n.gz')"},
        {"letters beyond ASCII", "\xc3\xa9t\xc3\xa9\xf0\x9f\x98\x80.gz",
         "gunzip -k \"\xc3\xa9t\xc3\xa9\xf0\x9f\x98\x80.gz\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format is given as a number and no file is opened, so the names need not exist on
        // disk.
        EXPECT_EQ(unpackCommand(1, c.fileName), c.command);
        // bash itself is the judge: the quoted name, printed, comes back as its very bytes.
        const std::string named = c.fileName.starts_with('-') ? "./" + c.fileName : c.fileName;
        // printf %s adds no line feed, so the output can be compared with the name byte for byte.
        EXPECT_EQ(bashOutput(shellCommand("printf %s", c.fileName)), named);
    }
}

}  // namespace
}  // namespace ombrix
