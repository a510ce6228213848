// A log cut short and written back as it was, as `cp -p` or `rsync -t --inplace` leave a file
// they copy over it: the same size, bytes and modification time. A line read while the file was
// short, past its end then, tells nothing of where the lines after it start once the bytes are
// back: every line reads as the file holds it, watched or polled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/engine/search_test_support.h"

namespace ombrix::test {
namespace {

constexpr int kLines = 3000;

std::string logLine(int n) {
    return "INFO  line " + std::to_string(n) + " of the test log with some more text";
}

std::string logText() {
    std::string text;
    for (int n = 0; n < kLines; ++n) text += logLine(n) + "\n";
    return text;
}

// What `what` number `n` read instead of its line: "" when it read the line itself.
std::string misread(const char* what, int n, int64_t length, const char* buffer) {
    if (length >= 0 && logLine(n) == buffer) return "";
    std::string said = what;
    said += ' ';
    said += std::to_string(n);
    said += length < 0 ? std::string(" reads -1") : std::string(" reads '") + buffer + "'";
    return said;
}

// "" when lines `first` to `last` read as the file holds them through the source and the rows of
// an unfiltered view; else the first that does not.
std::string linesDiffer(ox_source* src, ox_view* view, int first, int last) {
    char buffer[256];
    for (int n = first; n <= last; ++n) {
        const std::string wrong =
            misread("line", n, ox_get_line(src, n, buffer, sizeof buffer), buffer);
        if (!wrong.empty()) return wrong;
    }
    for (int n = first; n <= last; ++n) {
        const std::string wrong =
            misread("row", n, ox_view_get_line(view, n, buffer, sizeof buffer), buffer);
        if (!wrong.empty()) return wrong;
    }
    return "";
}

// Cuts the file 10 bytes into line 1,500, reads line 1,600 (past the end then), and writes the
// cut bytes back with the file's times as they were.
void cutReadAndRestore(const std::string& path, ox_source* src) {
    const std::string text = logText();
    size_t cut = 0;
    for (int n = 0; n < 1500; ++n) cut += logLine(n).size() + 1;
    cut += 10;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut)), 0);
    char buffer[256];
    (void)ox_get_line(src, 1600, buffer, sizeof buffer);
    const std::string rest = text.substr(cut);
    ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(cut)),
              static_cast<ssize_t>(rest.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    ::close(fd);
}

TEST(SourceRestored, ALineReadPastTheCutEndLeavesTheLinesAfterItReadable) {
    const std::string text = logText();
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "polled");
        // A watched file's cut may be looked at before its bytes are back, and then read afresh:
        // the rounds give the other order its chances.
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TempDir dir;
            const std::string path = dir.write("app.log", text);
            Source source(path);
            ox_view* view = ox_view_create(source.handle);
            if (watched) {
                ox_source_start_watching(source.handle);
                ASSERT_EQ(ox_source_is_watching(source.handle), 1);
            }
            cutReadAndRestore(path, source.handle);
            if (!watched) ox_source_poll(source.handle);
            // Settled: complete with every line, whether or not the cut was read afresh.
            ASSERT_TRUE(waitFor([&] {
                if (!watched) ox_source_poll(source.handle);
                return ox_index_complete(source.handle) == 1 &&
                       ox_line_count(source.handle) == static_cast<uint64_t>(kLines) &&
                       ox_file_size(source.handle) == text.size() &&
                       ox_view_line_count(view) == static_cast<uint64_t>(kLines);
            }));
            EXPECT_EQ(linesDiffer(source.handle, view, 1601, 1699), "");
            EXPECT_EQ(linesDiffer(source.handle, view, 0, kLines - 1), "");
            ox_view_destroy(view);
        }
    }
}

}  // namespace
}  // namespace ombrix::test
