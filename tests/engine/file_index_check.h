// Helpers of the engine tests that compare a file source's index with its file, and change a
// file the ways writers and tools do.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "engine/file/local_file_source.h"
#include "engine/reference_lines.h"
#include "engine/test_files.h"

namespace ombrix::test {

// "" when the source's complete index holds exactly the lines of `bytes` (UTF-8 without mark),
// else the first difference.
inline std::string indexDifference(LocalFileSource& source, const std::string& bytes) {
    if (!source.isIndexComplete()) return "index incomplete";
    const auto lines = referenceLines(bytes, TextEncoding::UTF8, 0);
    const uint64_t count = source.estimatedLineCount();
    if (count != lines.size()) {
        return "lines " + std::to_string(count) + ", file " + std::to_string(lines.size());
    }
    std::string text;
    for (uint64_t i = 0; i < count; ++i) {
        source.readLine(i, text);
        if (text != lines[i].text) {
            return "line " + std::to_string(i) + " \"" + text.substr(0, 40) + "\", file \"" +
                   lines[i].text.substr(0, 40) + "\"";
        }
    }
    return "";
}

// Waits until the index equals the file; the last difference when it never did. Every line is
// compared only once the line count is right.
inline std::string settledDifference(
    LocalFileSource& source, const std::string& path,
    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::string difference;
    waitFor(
        [&] {
            const std::string bytes = readAll(path);
            const uint64_t lines = referenceLines(bytes, TextEncoding::UTF8, 0).size();
            if (!source.isIndexComplete() || source.estimatedLineCount() != lines) {
                difference = "lines " + std::to_string(source.estimatedLineCount()) + ", file " +
                             std::to_string(lines);
                return false;
            }
            difference = indexDifference(source, bytes);
            return difference.empty();
        },
        deadline);
    return difference;
}

// Writes `bytes` over the start of the file without truncating it: the same file, never smaller.
inline void overwriteInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Empties the file and writes `bytes` into it, as `cp` does to an existing file.
inline void replaceContents(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// `count` numbered lines whose lengths vary with `word`.
inline std::string numberedLines(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

}  // namespace ombrix::test
