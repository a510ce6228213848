// Helpers of the engine tests that compare a file source's index with its file, and change a
// file the ways writers and tools do.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/local_file_source.h"
#include "engine/reference_lines.h"
#include "engine/test_files.h"
#include "engine/view/log_view.h"

namespace ombrix::test {

// The encoding a file's first bytes name, and where its text starts after the byte-order mark.
struct FileText {
    TextEncoding encoding = TextEncoding::UTF8;
    uint64_t start = 0;
};

inline FileText textOf(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return {TextEncoding::UTF8, 3};
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return {TextEncoding::UTF16LE, 2};
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return {TextEncoding::UTF16BE, 2};
    return {};
}

// The lines of a file's bytes, read in the encoding its mark names.
inline std::vector<RefLine> linesOfFile(const std::string& bytes) {
    const FileText text = textOf(bytes);
    return referenceLines(bytes, text.encoding, text.start);
}

// A line's ASCII letters, for finding an ASCII word in it: a UTF-16 unit past ASCII stands as
// one byte that is no letter, never as its low byte (U+BF45 is not "E").
inline std::string asciiOf(std::string_view line, TextEncoding encoding) {
    if (encoding == TextEncoding::UTF8) return std::string(line);
    std::string ascii;
    for (size_t at = 0; at + 1 < line.size(); at += 2) {
        const uint16_t unit = codeUnitAt(reinterpret_cast<const uint8_t*>(&line[at]), encoding);
        ascii += unit < 0x80 ? static_cast<char>(unit) : '\x80';
    }
    return ascii;
}

// A line as the engine hands it out: its first 1 MiB.
inline std::string shownText(const std::string& line) {
    return line.substr(0, kMaxLineLength);
}

// Where two texts part: from a little before their first different byte, with their lengths.
inline std::string textDifference(const std::string& shown, const std::string& file) {
    size_t at = 0;
    while (at < shown.size() && at < file.size() && shown[at] == file[at]) ++at;
    const size_t from = at - std::min<size_t>(at, 10);
    return "\"" + shown.substr(from, 40) + "\" (" + std::to_string(shown.size()) +
           " bytes), file \"" + file.substr(from, 40) + "\" (" + std::to_string(file.size()) +
           " bytes) from byte " + std::to_string(from);
}

// "" when the source's complete index holds exactly the lines of `bytes`, read in the encoding
// the file's mark names, else the first difference.
inline std::string indexDifference(LocalFileSource& source, const std::string& bytes) {
    if (!source.isIndexComplete()) {
        return std::string("index incomplete (") + (source.isIndexing() ? "building" : "no build") +
               ", generation " + std::to_string(source.generationId()) + ")";
    }
    const TextEncoding encoding = textOf(bytes).encoding;
    if (source.encoding() != encoding) {
        return "encoding " + std::to_string(static_cast<int>(source.encoding())) + ", file " +
               std::to_string(static_cast<int>(encoding));
    }
    const auto lines = linesOfFile(bytes);
    const uint64_t count = source.estimatedLineCount();
    if (count != lines.size()) {
        return "lines " + std::to_string(count) + ", file " + std::to_string(lines.size());
    }
    std::string text;
    for (uint64_t i = 0; i < count; ++i) {
        source.readLine(i, text);
        if (text != shownText(lines[i].text)) {
            return "line " + std::to_string(i) + " " +
                   textDifference(text, shownText(lines[i].text));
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
            const uint64_t lines = linesOfFile(bytes).size();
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

// "" when a view filtered to the lines holding `word` (ASCII) shows exactly the lines of `bytes`
// that hold it, else the first difference. Waits for nothing: the caller waits for the pass.
inline std::string viewDifference(LogView& view, const std::string& bytes,
                                  const std::string& word) {
    if (view.isFiltering()) return "filtering";
    const TextEncoding encoding = textOf(bytes).encoding;
    std::vector<uint64_t> expected;
    const auto lines = linesOfFile(bytes);
    for (uint64_t i = 0; i < lines.size(); ++i) {
        if (asciiOf(lines[i].text, encoding).find(word) != std::string::npos) expected.push_back(i);
    }
    const uint64_t rows = view.viewLineCount();
    if (rows != expected.size()) {
        return "rows " + std::to_string(rows) + ", file " + std::to_string(expected.size()) +
               " (view generation " + std::to_string(view.generationId()) + ", source " +
               std::to_string(view.source()->generationId()) + ")";
    }
    std::string text;
    for (uint64_t row = 0; row < rows; ++row) {
        const uint64_t line = view.mapViewToSource(row);
        view.readViewLine(row, text);
        if (line != expected[row] || text != shownText(lines[expected[row]].text)) {
            return "row " + std::to_string(row) + " line " + std::to_string(line) + ", file line " +
                   std::to_string(expected[row]) + " " +
                   textDifference(text, shownText(lines[expected[row]].text));
        }
    }
    return "";
}

// Waits until both the index and the view equal the file; the last difference when they never
// did.
inline std::string settledDifference(
    LocalFileSource& source, LogView& view, const std::string& path, const std::string& word,
    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::string difference;
    waitFor(
        [&] {
            const std::string bytes = readAll(path);
            difference = indexDifference(source, bytes);
            if (difference.empty()) difference = viewDifference(view, bytes, word);
            return difference.empty();
        },
        deadline);
    return difference;
}

// Writes `bytes` over the file from `offset` on without truncating it: the same file, never
// smaller.
inline void overwriteInPlace(const std::string& path, const std::string& bytes,
                             uint64_t offset = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Empties the file and writes `bytes` into it, as `cp` does to an existing file.
inline void replaceContents(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Writes `bytes` to a new file beside `path` and renames it over `path`, as `sed -i` and an
// editor's save do: another file under the same name.
inline void replaceByRename(const std::string& path, const std::string& bytes) {
    const std::string next = path + ".new";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
}

// Moves the file to `path`.1 and creates a new one under `path`, as logrotate does by default.
inline void moveAwayAndCreate(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `count` numbered lines whose lengths vary with `word`.
inline std::string numberedLines(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

}  // namespace ombrix::test
