/*
 * Opens files through the C bridge and checks what a source handle tells about them: lines,
 * counts, size, encoding, identity and indexing progress. The local Source struct owns the handle;
 * since indexing goes on in the background, tests wait for it to complete before they rely on line
 * counts. Expected values come from outside the bridge, from wc, stat and a reference line
 * splitter, or are written out by hand. Other tests cover null handles, paths that cannot be
 * opened and a file that shrinks while it is open.
 */
#include "engine/bridge/engine_bridge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <random>

#include "engine/reference_lines.h"
#include "engine/test_files.h"

extern "C" int ombrix_bridge_header_compiles_as_c(void);

namespace ombrix {
namespace {

using test::TempDir;

// Owns a source handle for the length of a test.
struct Source {
    // The handle is null when the file cannot be opened; the destructor passes it on as it is,
    // since ox_close takes null.
    explicit Source(const std::string& path) : handle(ox_open(path.c_str())) {}
    ~Source() { ox_close(handle); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool waitForIndex() const {
        return test::waitFor([&] { return ox_index_complete(handle) == 1; });
    }
    std::string line(uint64_t n) const {
        std::string buffer(kMaxLine, '\0');
        const int64_t length = ox_get_line(handle, n, buffer.data(), buffer.size());
        if (length < 0) return "(none)";
        // The call returns the line's full length even when it cut the copy, so the text kept is
        // at most the buffer less its NUL.
        buffer.resize(std::min<size_t>(length, buffer.size() - 1));
        return buffer;
    }
    static constexpr size_t kMaxLine = (1 << 20) + 1;
    ox_source* handle;
};

uint64_t wcLines(const std::string& path) {
    // Reading from standard input makes wc print the bare number without a file name, which fscanf
    // can take as it stands.
    const std::string command = "wc -l < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return UINT64_MAX;
    unsigned long long count = UINT64_MAX;
    if (fscanf(pipe, "%llu", &count) != 1) count = UINT64_MAX;
    pclose(pipe);
    return count;
}

TEST(SourceBridge, HeaderCompilesAsC) {
    EXPECT_EQ(ombrix_bridge_header_compiles_as_c(), 1);
}

TEST(SourceBridge, NullHandlesGiveNeutralResults) {
    char buffer[8] = "intact";
    EXPECT_EQ(ox_open(nullptr), nullptr);
    ox_close(nullptr);
    EXPECT_EQ(ox_source_is_k8s(nullptr), 0);
    EXPECT_EQ(ox_line_count(nullptr), 0u);
    EXPECT_EQ(ox_index_complete(nullptr), 0);
    EXPECT_EQ(ox_get_line(nullptr, 0, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "intact");
    EXPECT_EQ(ox_file_size(nullptr), 0u);
    EXPECT_EQ(ox_source_encoding(nullptr), 0);
    EXPECT_EQ(ox_source_generation(nullptr), 0u);
    // Set to 7 to show that the call writes 0 even without a source.
    uint64_t generation = 7;
    EXPECT_EQ(ox_source_lines_dropped(nullptr, &generation), 0u);
    EXPECT_EQ(generation, 0u);
    EXPECT_EQ(ox_source_file_id(nullptr), 0u);
    EXPECT_EQ(ox_source_index_progress(nullptr), 1.0f);
}

TEST(SourceBridge, RefusesWhatCannotBeOpened) {
    TempDir dir;
    // A plain open of a FIFO for reading blocks until a writer comes, so the refusal has to come
    // without such a wait.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable = dir.write("unreadable", "x\n");
    chmod(unreadable.c_str(), 0);
    std::vector<std::string> paths = {dir.file("missing"), dir.file(""), fifo, "/dev/null", ""};
    if (access(unreadable.c_str(), R_OK) != 0) paths.push_back(unreadable);  // root reads anyway
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ox_open(path.c_str()), nullptr);
    }
}

TEST(SourceBridge, IndexesAGeneratedLogInTheBackground) {
    // Mixed terminators, long and empty lines, no final terminator.
    std::mt19937 random(21);
    std::string text;
    while (text.size() < (12u << 20)) {
        const int kind = random() % 100;
        if (kind == 0) {
            text += std::string(200000 + random() % 100000, 'W');
        } else if (kind < 5) {
            // an empty line
        } else {
            text += "2024-05-01T10:00:00Z INFO request " + std::to_string(random()) + " done";
        }
        // Kinds 0, 9, 18 and so on up to 99 end in CRLF, 12 in 100: the long lines of kind 0 do,
        // the empty ones of kinds 1 to 4 do not.
        text += kind % 9 == 0 ? "\r\n" : "\n";
    }
    text += "last line without terminator";
    TempDir dir;
    const std::string path = dir.write("app.log", text);
    Source source(path);
    ASSERT_NE(source.handle, nullptr);
    EXPECT_EQ(ox_source_is_k8s(source.handle), 0);
    EXPECT_EQ(ox_source_generation(source.handle), 1u);
    EXPECT_EQ(ox_file_size(source.handle), text.size());

    float last = 0.0f;
    ASSERT_TRUE(test::waitFor([&] {
        const float progress = ox_source_index_progress(source.handle);
        EXPECT_GE(progress, last);
        EXPECT_LE(progress, 1.0f);
        last = progress;
        return ox_index_complete(source.handle) == 1;
    }));
    EXPECT_EQ(ox_source_index_progress(source.handle), 1.0f);
    // wc counts newlines, and the last line has none, hence the 1 added.
    EXPECT_EQ(ox_line_count(source.handle), wcLines(path) + 1);

    const auto lines = test::referenceLines(text, TextEncoding::UTF8, 0);
    ASSERT_EQ(ox_line_count(source.handle), lines.size());
    for (int i = 0; i < 300; ++i) {
        const size_t n = i < 3 ? lines.size() - 1 - i : random() % lines.size();
        ASSERT_EQ(source.line(n), lines[n].text) << "line " << n;
    }
    EXPECT_EQ(source.line(lines.size()), "(none)");
}

TEST(SourceBridge, CopiesLinesIntoTheCallersBuffer) {
    TempDir dir;
    Source source(dir.write("f", "\xEF\xBB\xBFhello\nworld\n"));
    ASSERT_TRUE(source.waitForIndex());
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // One byte of room takes just the NUL, and the result is still the full 5, counted after the
    // three bytes of the mark.
    EXPECT_EQ(ox_get_line(source.handle, 0, buffer, 1), 5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    buffer[0] = 'x';
    EXPECT_EQ(ox_get_line(source.handle, 0, buffer, 0), -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(ox_get_line(source.handle, 1, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "wor");
    EXPECT_EQ(ox_get_line(source.handle, 0, nullptr, 10), -1);
    EXPECT_EQ(source.line(0), "hello");  // after the byte-order mark
    EXPECT_EQ(source.line(2), "(none)");
    EXPECT_EQ(ox_source_encoding(source.handle), 0);
}

TEST(SourceBridge, ReportsEncodingAndFileIdentity) {
    TempDir dir;
    const std::string path = dir.write("f", test::encodeWithMark("ab\ncd", TextEncoding::UTF16BE));
    Source first(path);
    Source second(path);
    ASSERT_TRUE(first.waitForIndex());
    EXPECT_EQ(ox_source_encoding(first.handle), 2);
    EXPECT_EQ(ox_line_count(first.handle), 2u);
    // Lines come back as the file's own bytes, not converted: two per character, high byte first.
    // The length of 4 is given because the first NUL would otherwise end the string.
    EXPECT_EQ(first.line(1), std::string("\0c\0d", 4));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(ox_source_file_id(first.handle), st.st_ino);
    EXPECT_EQ(ox_source_file_id(second.handle), st.st_ino);
}

TEST(SourceBridge, EmptyFileIndexesToNoLines) {
    TempDir dir;
    Source source(dir.write("empty", ""));
    ASSERT_NE(source.handle, nullptr);
    ASSERT_TRUE(source.waitForIndex());
    // No text means no line at all, whereas a last line without a terminator counts as one.
    EXPECT_EQ(ox_line_count(source.handle), 0u);
    EXPECT_EQ(source.line(0), "(none)");
}

TEST(SourceBridge, SurvivesItsFileBeingTruncatedWhileMapped) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "message number " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    Source source(path);
    ASSERT_TRUE(source.waitForIndex());
    const uint64_t sample[] = {0, 1, 777, 25000, 49999};
    for (uint64_t n : sample) ASSERT_EQ(source.line(n), "message number " + std::to_string(n));

    // Touching a mapped page that now lies past the end of the file raises SIGBUS on POSIX
    // systems, so the reads below have to end as missing lines and not in a crash.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    for (uint64_t n : sample) EXPECT_EQ(source.line(n), "(none)") << n;
    EXPECT_EQ(ox_file_size(source.handle), 0u);
}

}  // namespace
}  // namespace ombrix
