/*
 * Checks that the windows LineBlockReader hands out, put back together, give the lines of a simple
 * reference model. readWithBlocks drives the reader over a range of a file and turns each window
 * into ReadLine records; expectedLines makes the same records from the bytes in memory, and the
 * tests compare the two lists and whether the last line is open. A long line needs finishLine
 * before its end can be asked for. The last two tests stand apart: one reads a range longer than
 * its file, the other calls the functions that find line ends in a buffer.
 */
#include "engine/file/line_block_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/file/mmap_reader.h"
#include "engine/reference_lines.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::referenceLines;
using test::RefLine;

// Offsets count bytes from the start of the file, and the text leaves out the terminator. For a
// cut line textEnd - start exceeds text.size(), so comparing all three fields also checks where
// the uncut line ends.
struct ReadLine {
    uint64_t start;
    std::string text;  // cut to 1 MiB
    uint64_t textEnd;  // just past the whole text
    bool operator==(const ReadLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ReadLine& l) {
    return os << "{" << l.start << ", " << l.text.size() << " bytes, ends " << l.textEnd << "}";
}

// The lines the reader hands out, split out of its windows with the reference model.
std::vector<ReadLine> readWithBlocks(const std::string& path, TextEncoding encoding, uint64_t start,
                                     uint64_t end, bool endIsFileEnd, bool* endedOpen = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    LineBlockReader reader(fd, encoding, start, end, endIsFileEnd);
    std::vector<ReadLine> lines;
    LineBlockReader::Window w;
    // Set anew by each window, so after the loop it tells about the last one. It stays false when
    // no window comes, as endsOpen does for an empty model.
    bool open = false;
    while (reader.next(w)) {
        std::string bytes(w.bytes);
        switch (w.kind) {
            case LineBlockReader::Kind::WholeLines: {
                // A sentinel unit keeps the model from reading a final lone CR as unfinished.
                bytes += encoding == TextEncoding::UTF8 ? std::string("x") : std::string("xx");
                // Split from offset 0, so the starts count from the window's first byte. With the
                // sentinel, "a\r" becomes "a\rx": a terminated "a" and an open "x".
                auto split = referenceLines(bytes, encoding, 0);
                EXPECT_FALSE(split.back().terminated);
                // Drops the sentinel. If a window ended without a terminator, its last line would
                // be dropped too, and the comparison with the model would show it missing.
                split.pop_back();
                for (const RefLine& l : split) {
                    EXPECT_TRUE(l.terminated);
                    const uint64_t start = w.offset + l.start;
                    lines.push_back({start, l.text, start + l.text.size()});
                }
                open = false;
                break;
            }
            case LineBlockReader::Kind::OpenLine:
                lines.push_back({w.offset, bytes, w.offset + bytes.size()});
                open = true;
                break;
            case LineBlockReader::Kind::LongLine:
                EXPECT_EQ(bytes.size(), kMaxLineLength);
                // The window holds just the first kMaxLineLength bytes, so the rest must be passed
                // over before longLineEnd and endedInsideLine are asked. For 3 * max bytes from
                // offset 0 the text is max long and the end is 3 * max.
                reader.finishLine();
                lines.push_back({w.offset, bytes, reader.longLineEnd()});
                open = reader.endedInsideLine();
                break;
        }
        EXPECT_LE(reader.position(), end);
    }
    // The whole range must be used up, even when its last line is open or cut. A file shorter than
    // its range therefore cannot be tested through this helper.
    EXPECT_EQ(reader.position(), end);
    close(fd);
    if (endedOpen) *endedOpen = open;
    return lines;
}

std::vector<ReadLine> expectedLines(const std::string& bytes, TextEncoding encoding, uint64_t start,
                                    bool* endsOpen = nullptr) {
    std::vector<ReadLine> lines;
    const auto model = referenceLines(bytes, encoding, start);
    for (const RefLine& l : model) {
        // The text is cut but the end comes from the full length: a line of max + 1 bytes keeps
        // max and ends at l.start + max + 1.
        lines.push_back({l.start, l.text.substr(0, kMaxLineLength), l.start + l.text.size()});
    }
    if (endsOpen) *endsOpen = !model.empty() && !model.back().terminated;
    return lines;
}

// Random text over an alphabet rich in line ends, in every encoding, read from a line start in
// the middle as well as from the start; sizes cross several blocks.
TEST(LineBlockReader, HandsOutTheReferenceLines) {
    test::TempDir dir;
    std::mt19937 rng(11);
    // Five of the 13 characters are CR or LF, so empty lines, CR LF pairs and lone CRs all turn up
    // often.
    const std::string alphabet = "ab \r\n\n\r\nxyzzy";
    for (int round = 0; round < 8; ++round) {
        // The last two files, UTF-8, span several read blocks.
        const auto encoding = static_cast<TextEncoding>(round < 6 ? round % 3 : 0);
        std::string ascii(round < 6 ? rng() % (40 << 10) : (300 << 10) + rng() % (200 << 10), 'a');
        for (char& c : ascii) c = alphabet[rng() % alphabet.size()];
        // Over rounds 0 to 5 this alternation meets the cycle of three encodings in each
        // combination, so each encoding is read with and without the added CR.
        if (round % 2 == 1) ascii += '\r';  // a final CR ends no line yet
        const std::string bytes = test::encodeWithMark(ascii, encoding);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) +
                     " bytes");
        const std::string path = dir.write("f" + std::to_string(round), bytes);
        const uint64_t mark = encoding == TextEncoding::UTF8 ? 0 : 2;
        bool open = false;
        bool expectedOpen = false;
        EXPECT_EQ(readWithBlocks(path, encoding, mark, bytes.size(), true, &open),
                  expectedLines(bytes, encoding, mark, &expectedOpen));
        EXPECT_EQ(open, expectedOpen);

        // From a line in the middle, up to a line start: the range ends after a terminator.
        const auto all = expectedLines(bytes, encoding, mark);
        if (all.size() > 4) {
            const uint64_t from = all[all.size() / 4].start;
            const uint64_t to = all[all.size() / 2].start;
            std::vector<ReadLine> want(all.begin() + all.size() / 4, all.begin() + all.size() / 2);
            EXPECT_EQ(readWithBlocks(path, encoding, from, to, false), want);
        }
    }
}

TEST(LineBlockReader, CutsLongLinesAtOneMebibyte) {
    test::TempDir dir;
    const size_t max = kMaxLineLength;
    // Lengths count bytes, not characters: max letters in UTF-16 take 2 * max bytes, so that line
    // is cut after max / 2 of them.
    struct Case {
        const char* name;
        std::string bytes;
        TextEncoding encoding = TextEncoding::UTF8;
    } cases[] = {
        {"just below the limit", "a\n" + std::string(max - 1, 'b') + "\nc\n"},
        {"exactly the limit", std::string(max, 'b') + "\nc"},
        {"one over, CR LF", "a\r\n" + std::string(max + 1, 'b') + "\r\nc\r\n"},
        {"three mebibytes", std::string(3 * max, 'b') + "\rc\n"},
        {"long open last line", "a\n" + std::string(2 * max, 'b')},
        {"long last line with a final CR", "a\n" + std::string(max + 7, 'b') + "\r"},
        {"CR LF split around the cut", std::string(max - 1, 'b') + "\r\nc"},
        {"UTF-16, CR LF", test::utf16("a\n" + std::string(max, 'b') + "\r\nc", false),
         TextEncoding::UTF16LE},
        {"UTF-16, open", test::utf16("a\n" + std::string(max + 3, 'b') + "\r", true),
         TextEncoding::UTF16BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("long", c.bytes);
        bool open = false;
        bool expectedOpen = false;
        EXPECT_EQ(readWithBlocks(path, c.encoding, 0, c.bytes.size(), true, &open),
                  expectedLines(c.bytes, c.encoding, 0, &expectedOpen));
        EXPECT_EQ(open, expectedOpen);
    }
}

TEST(LineBlockReader, EndsEarlyWhenTheFileIsShorter) {
    test::TempDir dir;
    const std::string path = dir.write("short", "one\ntwo\n");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The range claims 100 bytes of an 8-byte file. Both lines still come out; then next returns
    // false, and failed() tells this from a normal end.
    LineBlockReader reader(fd, TextEncoding::UTF8, 0, 100, true);
    LineBlockReader::Window w;
    ASSERT_TRUE(reader.next(w));
    EXPECT_EQ(w.bytes, "one\ntwo\n");
    EXPECT_FALSE(reader.next(w));
    EXPECT_TRUE(reader.failed());
    close(fd);
}

TEST(LineBlockReader, FindsLineEnds) {
    // CR LF stands at 2 and 3, a lone CR at 6 and the last LF at 9. A view of 7 bytes ends with
    // that lone CR.
    const std::string text = "ab\r\ncd\ref\n";
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(lineEndOffset(p, text.size(), TextEncoding::UTF8), 2u);
    EXPECT_EQ(findLastLineEnd(p, text.size(), TextEncoding::UTF8), 9u);
    EXPECT_EQ(findLastLineEnd(p, 7, TextEncoding::UTF8), 6u);
    EXPECT_EQ(terminatorLength(p, text.size(), 2, TextEncoding::UTF8), 2u);
    EXPECT_EQ(terminatorLength(p, text.size(), 6, TextEncoding::UTF8), 1u);
    EXPECT_EQ(terminatorLength(p, 3, 2, TextEncoding::UTF8), 1u);  // the LF is out of view
    // The bytes are 00 61 00 0A 00 62, so the line feed's unit starts at 2. Read as little-endian,
    // the same pair is 0A00, which ends no line.
    const std::string be = test::utf16("a\nb", true);
    const auto* q = reinterpret_cast<const uint8_t*>(be.data());
    EXPECT_EQ(lineEndOffset(q, be.size(), TextEncoding::UTF16BE), 2u);
    EXPECT_EQ(lineEndOffset(q, be.size(), TextEncoding::UTF16LE), std::string::npos);  // 0A 00
    EXPECT_EQ(lineEndOffset(q, 3, TextEncoding::UTF16BE), std::string::npos);  // half a unit
}

}  // namespace
}  // namespace ombrix
