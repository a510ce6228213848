/*
 * Checks that lines read through mapped windows or copied blocks match those that referenceLines
 * finds in the same bytes, and that a reader notices when its file grows, shrinks or is written
 * over. The line-splitting cases write bytes into a temporary directory, open them in a reader,
 * and compare what the scanner and the reader's own calls return with the reference. Cases about a
 * changing file depend on order: the reader first looks up some bytes so that windows or copies
 * exist, then the file is changed by its path, and then the same reader is asked again.
 */
#include "engine/file/mmap_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <random>

#include "engine/file/line_scanner.h"
#include "engine/file/line_terminators.h"
#include "engine/file/mapped_memory_guard.h"
#include "engine/reference_lines.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

using test::encodeWithMark;
using test::referenceLines;
using test::RefLine;
using test::TempDir;

// Used as the window size in many cases, so that a file of a few kilobytes already spans several
// windows and offsets such as kPage - 1 fall on a window's edge.
constexpr uint64_t kPage = 4096;

// Puts offset, text and terminator state into one string, so a single comparison covers all three
// and a failure shows the whole split. The text "a\nb" becomes "[0:a][2:b~]".
std::string render(const std::vector<RefLine>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += "[" + std::to_string(l.start) + ":" + l.text + (l.terminated ? "]" : "~]");
    }
    return out;
}

// The scan limit is the reader's size at the moment of the call. Each text is copied into a
// string, so the result does not depend on the scanner or on windows that may be dropped later.
std::vector<RefLine> scanAll(MMapReader& reader, uint64_t from) {
    std::vector<RefLine> lines;
    LineScanner scanner(&reader, from, reader.size());
    while (scanner.next()) {
        lines.push_back({scanner.lineStart(), std::string(scanner.line()), scanner.terminated()});
    }
    return lines;
}

// Lines as the reader's primitives see them: nextLineStart from line to line, getLine at each.
std::vector<RefLine> walkAll(MMapReader& reader, uint64_t from) {
    std::vector<RefLine> lines;
    for (uint64_t at = from; at < reader.size();) {
        bool terminated = false;
        const uint64_t next = reader.nextLineStart(at, &terminated);
        const LineSlice slice = reader.getLine(at);
        // A fatal ASSERT would not compile here, because it returns without a value and this
        // function returns a vector. A missing slice is therefore recorded and the walk goes on.
        EXPECT_TRUE(slice.exists()) << "at " << at;
        lines.push_back({at, std::string(slice.text), terminated});
        // A next start that does not move forward would loop forever. Stopping here leaves a short
        // list, which the caller's comparison reports.
        if (next <= at) break;
        at = next;
    }
    return lines;
}

TEST(MMapReader, DetectsEncodingFromByteOrderMark) {
    static const struct {
        const char* name;
        // A std::string with an explicit length is needed where the bytes hold NULs: the UTF-16
        // text is FF FE, then two units of two bytes, 6 in all. Its literal is split after FE
        // because the following 'a' is a hex digit and would be taken into the escape.
        std::string bytes;
        TextEncoding encoding;
        uint64_t bom;
    } cases[] = {
        {"empty", "", TextEncoding::UTF8, 0},
        {"one byte", "x", TextEncoding::UTF8, 0},
        {"utf8 mark only", "\xEF\xBB\xBF", TextEncoding::UTF8, 3},
        {"utf8 mark and text", "\xEF\xBB\xBFhi\n", TextEncoding::UTF8, 3},
        {"EF not followed by BB BF", "\xEF\xBB\x41", TextEncoding::UTF8, 0},
        {"utf16le mark only", "\xFF\xFE", TextEncoding::UTF16LE, 2},
        {"utf16be mark only", "\xFE\xFF", TextEncoding::UTF16BE, 2},
        {"utf16le text",
         std::string("\xFF\xFE"
                     "a\0\n\0",
                     6),
         TextEncoding::UTF16LE, 2},
        {"FF alone", "\xFF", TextEncoding::UTF8, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(dir.write("f", c.bytes)));
        EXPECT_EQ(reader.encoding(), c.encoding);
        EXPECT_EQ(reader.bomLength(), c.bom);
        EXPECT_EQ(reader.size(), c.bytes.size());
        // Nothing after the mark means no line there.
        if (c.bytes.size() == c.bom) {
            // With only a mark, or with no bytes at all, the offset after the mark is also the
            // file size. There is no line to return there, and nextLineStart stays where it is
            // instead of moving past the end.
            EXPECT_FALSE(reader.getLine(c.bom).exists());
            EXPECT_EQ(reader.nextLineStart(c.bom), c.bom);
        }
    }
}

// Each text is encoded three ways and split by the reference, the scanner and the reader's
// primitives. The bytes go back to the same path for each case, with a new reader, so no window
// carries over.
TEST(MMapReader, SplitsLinesAtEveryTerminatorInEveryEncoding) {
    static const struct {
        const char* name;
        std::string text;
        const char* lines;  // in UTF-8 offsets; "~" marks an unterminated line
    } cases[] = {
        {"CR LF", "a\r\nb", "[0:a][3:b~]"},
        {"lone CR", "a\rb", "[0:a][2:b~]"},
        {"CR at the end is not yet a terminator", "a\r", "[0:a~]"},
        {"LF at the end", "a\n", "[0:a]"},
        {"empty lines", "\n\n", "[0:][1:]"},
        {"mixed", "a\n\rb\r\n\r", "[0:a][2:][3:b][6:~]"},
        {"CR CR LF", "x\r\r\ny", "[0:x][2:][4:y~]"},
        {"no terminator", "abc", "[0:abc~]"},
    };
    TempDir dir;
    for (TextEncoding encoding :
         {TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " encoding " +
                         std::to_string(static_cast<int>(encoding)));
            const std::string bytes = encodeWithMark(c.text, encoding);
            MMapReader reader(kPage);
            ASSERT_TRUE(reader.open(dir.write("f", bytes)));
            const auto expected = referenceLines(bytes, encoding, reader.bomLength());
            if (encoding == TextEncoding::UTF8) {
                // Ties the reference to the hand-written column, since the later comparisons rely
                // on it. This is done for UTF-8 alone because the column's offsets count one byte
                // per character, which UTF-16 does not.
                EXPECT_EQ(render(expected), c.lines);
            }
            EXPECT_EQ(render(scanAll(reader, reader.bomLength())), render(expected));
            EXPECT_EQ(render(walkAll(reader, reader.bomLength())), render(expected));
            // Skipping k lines must land on the start of line k, and skipping as many as there are
            // must land on the file size. In "a\n\rb\r\n\r" the starts are 0, 2, 3 and 6, so k = 3
            // gives 6 and k = 4 gives 7.
            for (size_t k = 0; k <= expected.size(); ++k) {
                const uint64_t want = k < expected.size() ? expected[k].start : bytes.size();
                const uint64_t skipped = reader.skipLines(reader.bomLength(), k);
                // Past the last terminated line every walk ends at the file size.
                if (k == 0 || expected[k - 1].terminated) {
                    EXPECT_EQ(skipped, want) << "skip " << k;
                } else {
                    // Skipping a line that has no terminator cannot reach a next line, so the walk
                    // stops at the end of the file.
                    EXPECT_EQ(skipped, bytes.size()) << "skip " << k;
                }
            }
        }
    }
}

// A search for the byte 0A alone would split these texts too early. In both files the unit at
// offset 2 holds 0A and 00 in the order that means U+0A00, and the real LF is the unit at offset
// 4, so the first line has 2 bytes of text and the next starts at 6.
TEST(MMapReader, UnitsOfTheOtherByteOrderEndNoLine) {
    TempDir dir;
    MMapReader be(kPage);
    ASSERT_TRUE(be.open(dir.write("be", std::string("\xFE\xFF\x0A\x00\x00\x0A\x00x", 8))));
    EXPECT_EQ(be.getLine(2).text.size(), 2u);  // 0A 00 is U+0A00, not LF
    EXPECT_EQ(be.nextLineStart(2), 6u);
    MMapReader le(kPage);
    ASSERT_TRUE(le.open(dir.write("le", std::string("\xFF\xFE\x00\x0A\x0A\x00x\x00", 8))));
    EXPECT_EQ(le.getLine(2).text.size(), 2u);
    EXPECT_EQ(le.nextLineStart(2), 6u);
}

TEST(MMapReader, CarriageReturnAtEndBecomesCrLfAfterAppend) {
    TempDir dir;
    const std::string path = dir.write("f", "a\r");
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    // Starts as the opposite of what is expected, so the check below also proves that the call
    // writes the flag.
    bool terminated = true;
    // A CR as the last byte may be the first half of a CR LF still being written. The walk moves
    // past it to the file size, 2, but reports the line as unterminated.
    EXPECT_EQ(reader.nextLineStart(0, &terminated), 2u);
    EXPECT_FALSE(terminated);
    EXPECT_EQ(render(scanAll(reader, 0)), "[0:a~]");

    test::appendTo(path, "\n");
    EXPECT_EQ(reader.refreshSize(), 3u);
    // Offset 1 is the CR. With the LF now at offset 2 the ending is two bytes long, so the next
    // line start moves from 2 to 3 and no empty line appears between them.
    EXPECT_EQ(reader.lineEndingSize(1), 2u);
    EXPECT_EQ(reader.nextLineStart(0, &terminated), 3u);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(render(scanAll(reader, 0)), "[0:a]");
}

// Text whose terminators fall on and around page-sized window edges.
std::string edgeText() {
    std::string text;
    // Pads up to an absolute size, not by a count, so the terminators below land on exact offsets.
    // The letter follows from the offset, which makes text taken from a wrong place visible in a
    // comparison.
    auto padTo = [&](size_t at) {
        while (text.size() < at) text += static_cast<char>('a' + text.size() % 26);
    };
    // The edges named here hold for one byte per character. In UTF-16 the character at p starts at
    // byte 2 + 2p, after the mark, so this CR at 4095 moves to byte 8192 and other characters meet
    // the edges.
    padTo(kPage - 1);
    text += "\r\n";  // CR as the last byte of window 0, LF as the first of window 1
    padTo(2 * kPage - 1);
    text += "\n";  // LF as the last byte of window 1
    padTo(3 * kPage - 1);
    text += "\r";            // lone CR at the edge, followed by text
    padTo(6 * kPage + 100);  // one line across three windows
    text += "\nend";
    return text;
}

TEST(MMapReader, ReadsLinesAcrossWindowEdges) {
    TempDir dir;
    for (TextEncoding encoding :
         {TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::string bytes = encodeWithMark(edgeText(), encoding);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(dir.write("f", bytes)));
        const auto expected = referenceLines(bytes, encoding, reader.bomLength());
        EXPECT_EQ(render(scanAll(reader, reader.bomLength())), render(expected));
        EXPECT_EQ(render(walkAll(reader, reader.bomLength())), render(expected));
    }
    // A line that crosses an edge is a private copy, not a view into a window.
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("g", edgeText())));
    // The lone CR is the last byte before this offset, so the line starts exactly on a window's
    // first byte. It runs to 6 * kPage + 100, which gives the length of 3 * kPage + 100 checked
    // below.
    const uint64_t crossing = 3 * kPage;
    const LineSlice slice = reader.getLine(crossing);
    ASSERT_TRUE(slice.exists());
    EXPECT_EQ(slice.text.size(), 3 * kPage + 100);
    // The owner is what keeps a slice's bytes alive. Comparing its address with that of the cached
    // window tells a view from a copy, which the text alone could not show.
    EXPECT_NE(slice.owner.get(), static_cast<const void*>(reader.getWindow(crossing).get()));
    // This line's text ends at the CR in the last byte of window 0. Its LF lies in window 1, but
    // the text itself crosses no edge, so it can be a view owned by window 0.
    const LineSlice inside = reader.getLine(0);
    EXPECT_EQ(inside.owner.get(), static_cast<const void*>(reader.getWindow(0).get()));
}

TEST(MMapReader, CutsLongLinesAtOneMebibyteAndKeepsLaterLines) {
    TempDir dir;
    const std::string text = std::string(3 << 20, 'x') + "\nnext\n";
    // With 64 KiB windows the long line crosses 48 of them; the default size is run as well, so
    // the cut is shown not to depend on how the file is windowed.
    for (uint64_t window : {uint64_t{64 << 10}, kDefaultWindowSize}) {
        SCOPED_TRACE(window);
        MMapReader reader(window);
        ASSERT_TRUE(reader.open(dir.write("f", text)));
        EXPECT_EQ(reader.getLine(0).text.size(), kMaxLineLength);
        // The cut limits the text that is returned, not the line itself. The next start is still
        // found behind the real LF at 3 MiB, so the rest of the long line is not presented as
        // further lines.
        EXPECT_EQ(reader.nextLineStart(0), (3u << 20) + 1);
        LineScanner scanner(&reader, 0, reader.size());
        ASSERT_TRUE(scanner.next());
        EXPECT_EQ(scanner.line().size(), kMaxLineLength);
        // Termination describes the line in the file, so it stays true although the returned text
        // stops long before the LF.
        EXPECT_TRUE(scanner.terminated());
        ASSERT_TRUE(scanner.next());
        EXPECT_EQ(scanner.line(), "next");
        EXPECT_EQ(scanner.lineStart(), (3u << 20) + 1);
        // The LF after "next" is the last byte of the file, and no empty line follows it.
        EXPECT_FALSE(scanner.next());
        EXPECT_EQ(reader.skipLines(0, 1), (3u << 20) + 1);
    }
}

TEST(MMapReader, EvictsLeastRecentlyUsedWindowWhileSlicesStayReadable) {
    TempDir dir;
    std::string text;
    // Each line fills exactly one page, 4095 letters and an LF, so page n holds line n and a
    // single letter tells which page a text came from.
    for (int page = 0; page < 12; ++page) text += std::string(kPage - 1, 'a' + page) + "\n";
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    const LineSlice first = reader.getLine(0);
    // Holding this handle matters for the comparison below: while the old window is alive, a newly
    // mapped one cannot be given the same address and be mistaken for it.
    const auto firstWindow = reader.getWindow(0);
    for (int page = 1; page < 12; ++page) {
        ASSERT_TRUE(reader.getWindow(page * kPage));
        EXPECT_LE(reader.cachedWindows(), kMaxCachedWindows);
    }
    EXPECT_EQ(reader.cachedWindows(), kMaxCachedWindows);
    // Window 0 was least recently used: asking again maps it afresh.
    EXPECT_NE(reader.getWindow(0).get(), firstWindow.get());
    // The slice was taken before window 0 was evicted. Its owner keeps the bytes mapped, so
    // dropping a window from the cache does not invalidate text handed out earlier.
    EXPECT_EQ(first.text, std::string(kPage - 1, 'a'));
    // Touching a window makes it the most recently used one, so it survives the next eviction.
    reader.getWindow(5 * kPage);
    const auto kept = reader.getWindow(5 * kPage);
    // Windows 6 to 11 and then window 1 are seven others used after window 5. Under
    // least-recently-used order window 5 therefore stays as long as the cache holds at least
    // eight.
    for (int page = 6; page < 12; ++page) reader.getWindow(page * kPage);
    reader.getWindow(1 * kPage);
    EXPECT_EQ(reader.getWindow(5 * kPage).get(), kept.get());
}

// Callers read a window from the offset they asked for on: one that ends before it would have
// them read past its mapping. A window mapped while the file was shorter is mapped again.
TEST(MMapReader, AWindowHandedOutHoldsTheOffsetAskedFor) {
    TempDir dir;
    const std::string path = dir.write("f", std::string(kPage, 'x'));
    MMapReader reader;
    ASSERT_TRUE(reader.open(path));
    const auto whole = reader.getWindow(0);
    ASSERT_TRUE(whole);
    // These are the last byte of the file, the offset just past it, and one far beyond. Returning
    // no window is allowed; a returned one must end after the offset.
    for (const uint64_t offset : {kPage - 1, kPage, 3 * kPage}) {
        const auto window = reader.getWindow(offset);
        EXPECT_TRUE(!window || offset < window->offset + window->length) << offset;
    }
    // The requests at and past the end must not have replaced a window that still covers the whole
    // file.
    EXPECT_EQ(reader.getWindow(0).get(), whole.get());  // still the one for what the file holds

    test::appendTo(path, std::string(kPage, 'y'));
    ASSERT_EQ(reader.refreshSize(), 2 * kPage);
    const auto longer = reader.getWindow(kPage);
    ASSERT_TRUE(longer);
    // The window mapped before the append ended at kPage, exactly where this request starts, so it
    // could not serve it. The new one covers both pages.
    EXPECT_EQ(longer->length, 2 * kPage);
    EXPECT_EQ(reader.getSlice(kPage, 3).text, "yyy");
}

TEST(MMapReader, RefreshSizeDropsWindowsThatNoLongerFit) {
    TempDir dir;
    const std::string path = dir.write("f", std::string(3 * kPage, 'x'));
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    for (int page = 0; page < 3; ++page) reader.getWindow(page * kPage);
    ASSERT_EQ(reader.cachedWindows(), 3u);

    // The file now ends at 6144. Window 0 covers 0 to 4096 and still fits, while windows 1 and 2
    // reach to 8192 and 12288 and would expose pages that have no file behind them.
    ASSERT_EQ(truncate(path.c_str(), kPage + kPage / 2), 0);
    EXPECT_EQ(reader.refreshSize(), kPage + kPage / 2);
    EXPECT_EQ(reader.cachedWindows(), 1u);  // only window 0 still ends inside the file
    // The tail window is mapped only as far as the file goes, 2048 bytes from offset 4096.
    EXPECT_EQ(reader.getWindow(kPage)->length, kPage / 2);
    EXPECT_EQ(reader.cachedWindows(), 2u);

    test::appendTo(path, std::string(2 * kPage, 'y'));
    EXPECT_EQ(reader.refreshSize(), 3 * kPage + kPage / 2);
    // The tail window would still be valid memory, but it ends at 6144 while the file now
    // continues. Keeping it would hide the appended bytes from lookups in that page.
    EXPECT_EQ(reader.cachedWindows(), 1u);  // the short tail window must be remapped longer
    EXPECT_EQ(reader.getWindow(kPage)->length, kPage);
    EXPECT_EQ(reader.getSlice(kPage + kPage / 2, 3).text, "yyy");
}

TEST(MMapReader, SlicesAndReadsAreClippedToTheFile) {
    TempDir dir;
    // The digits start at 4094, two bytes before the edge, and the file ends at 4104. The slice
    // from 4092 thus takes two letters, then two digits on either side of the edge.
    const std::string text = std::string(kPage - 2, 'a') + "0123456789";
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(dir.write("f", text)));
    EXPECT_EQ(reader.getSlice(kPage - 4, 6).text, "aa0123");  // across the edge, copied
    EXPECT_EQ(reader.getSlice(text.size() - 3, 100).text, "789");
    // An offset equal to the file size holds no byte, so the slice does not exist, which differs
    // from an existing slice with empty text.
    EXPECT_FALSE(reader.getSlice(text.size(), 1).exists());
    char buffer[16] = {};
    // The buffer has room for 16 bytes but only 10 remain, so the returned count and not the
    // buffer size tells how much was filled.
    EXPECT_EQ(reader.read(kPage - 2, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.size(), 0u);
    // After close the size is 0, so calls with offsets that were valid before find nothing instead
    // of touching old windows.
    EXPECT_EQ(reader.read(0, buffer, 4), 0u);
    EXPECT_FALSE(reader.getLine(0).exists());
}

TEST(MMapReader, SkipLinesMatchesStepByStepWalk) {
    // Random text rich in terminators of every kind, over many small windows.
    std::mt19937 random(7);
    const char alphabet[] = "abc\r\n\n\r";
    std::string text;
    // The modulus 7 covers the characters of the array and leaves out its closing NUL. Four of the
    // seven are terminators, so empty lines and CR LF pairs are frequent.
    for (int i = 0; i < 40000; ++i) text += alphabet[random() % 7];
    TempDir dir;
    for (TextEncoding encoding : {TextEncoding::UTF8, TextEncoding::UTF16LE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::string bytes = encodeWithMark(text, encoding);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(dir.write("f", bytes)));
        const auto lines = referenceLines(bytes, encoding, reader.bomLength());
        for (int trial = 0; trial < 300; ++trial) {
            const size_t from = random() % lines.size();
            const uint64_t count = random() % 3000;
            uint64_t walked = lines[from].start;
            // The count can exceed the lines that are left. The walk then stops at the file size,
            // and skipLines must return that same offset.
            for (uint64_t i = 0; i < count && walked < bytes.size(); ++i) {
                walked = reader.nextLineStart(walked);
            }
            ASSERT_EQ(reader.skipLines(lines[from].start, count), walked)
                << "from line " << from << " count " << count;
        }
        const uint64_t counted = terminators::count(
            reinterpret_cast<const uint8_t*>(bytes.data()) + reader.bomLength(),
            bytes.size() - reader.bomLength(), encoding, terminators::Follow::LineFeedOrEnd);
        // A last line without a terminator is in the list of lines but adds nothing to the count:
        // "a\nb" has two lines and one terminator.
        EXPECT_EQ(counted, lines.size() - (lines.back().terminated ? 0 : 1));
    }
}

// Lookups far from the previous one copy with pread instead of mapping: every line, walk and
// walk back must come out as through the windows, whatever the pread blocks cut (a CR LF pair, a
// long line, a UTF-16 unit).
TEST(MMapReader, LookupsFarFromTheLastOneReadTheSameLinesWithoutMapping) {
    std::mt19937 random(11);
    const char alphabet[] = "abc\r\n\n\r";
    std::string text;
    while (text.size() < (1600u << 10)) {
        // About one step in 4000 adds a run of up to 20 KiB of 'x' instead of one character. This
        // mixes very short lines with some that span several windows.
        text += random() % 4000 ? std::string(1, alphabet[random() % 7])
                                : std::string(random() % (20u << 10), 'x');
    }
    TempDir dir;
    using Access = MMapReader::Access;
    for (TextEncoding encoding :
         {TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::string bytes = encodeWithMark(text, encoding);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(dir.write("f", bytes)));
        const auto lines = referenceLines(bytes, encoding, reader.bomLength());
        // The first line that starts beyond 1 MiB, so that the first lookup is far from the start
        // of the file.
        const auto far = std::find_if(lines.begin(), lines.end(),
                                      [](const RefLine& l) { return l.start > (1u << 20); });
        ASSERT_NE(far, lines.end());

        // A far lookup maps nothing; one close to it reads on through its window.
        const size_t cached = reader.cachedWindows();
        const LineSlice copied = reader.getLine(far->start, kMaxLineLength, Access::Lookup);
        EXPECT_EQ(copied.text, far->text);
        EXPECT_EQ(reader.cachedWindows(), cached);
        // The line right after the previous lookup counts as near, so this call goes through a
        // window and the cache grows.
        EXPECT_EQ(reader.getLine((far + 1)->start, kMaxLineLength, Access::Lookup).text,
                  (far + 1)->text);
        EXPECT_GT(reader.cachedWindows(), cached);

        for (int trial = 0; trial < 400; ++trial) {
            const size_t at = random() % lines.size();
            const size_t from = random() % lines.size();
            const uint64_t count = random() % 3000;
            // Zero in about a third of the trials and otherwise an arbitrary number with no
            // relation to the walk's real length. The result must be the same whatever is passed.
            const uint64_t expected = random() % 3 ? random() % 40000 : 0;
            SCOPED_TRACE("at " + std::to_string(at) + " from " + std::to_string(from) + " count " +
                         std::to_string(count) + " expected " + std::to_string(expected));
            ASSERT_EQ(reader.getLine(lines[at].start, kMaxLineLength, Access::Lookup).text,
                      std::string_view(lines[at].text).substr(0, kMaxLineLength));
            // Each walk is followed by a lookup of the line it reached, as the index does.
            const size_t ahead = from + count;
            ASSERT_EQ(reader.skipLines(lines[from].start, count, Access::Lookup, expected),
                      ahead < lines.size() ? lines[ahead].start : bytes.size());
            if (ahead < lines.size()) {
                ASSERT_EQ(reader.getLine(lines[ahead].start, kMaxLineLength, Access::Lookup).text,
                          lines[ahead].text);
            }
            const RefLine& back = lines[from >= count ? from - count : 0];
            ASSERT_EQ(reader.skipLinesBack(lines[from].start, count, Access::Lookup, expected),
                      back.start);
            ASSERT_EQ(reader.getLine(back.start, kMaxLineLength, Access::Lookup).text, back.text);
            // The same walk without the lookup arguments must agree, which compares the two ways
            // of reading with each other as well as with the reference.
            ASSERT_EQ(reader.skipLinesBack(lines[from].start, count), back.start);
        }
    }
}

// Numbered lines filling 2 MiB: a lookup in the second MiB lies far from one at the start.
std::string twoMebibytesOfLines() {
    std::string text;
    // Whole lines are appended until the size is reached, so the text ends with an LF and can be a
    // few bytes over 2 MiB.
    for (int i = 0; text.size() < (2u << 20); ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// A copied lookup past the new end of a shrunk file finds no line, and one across it is cut.
TEST(MMapReader, CopiedLookupsNeverPresentBytesPastTheEndOfAShrunkFile) {
    TempDir dir;
    const std::string text = twoMebibytesOfLines();
    const std::string path = dir.write("f", text);
    MMapReader reader(kPage);
    ASSERT_TRUE(reader.open(path));
    const auto lines = referenceLines(text, TextEncoding::UTF8, 0);
    auto lineAfter = [&](uint64_t offset) {
        // The result is dereferenced without a check, so the offset must have a line starting
        // after it. It returns a copy of that line.
        return *std::find_if(lines.begin(), lines.end(),
                             [&](const RefLine& l) { return l.start > offset; });
    };
    const uint64_t cut = (1u << 20) + 3;
    const RefLine crossing = *std::find_if(lines.begin(), lines.end(), [&](const RefLine& l) {
        return l.start < cut && l.start + l.text.size() > cut;
    });
    const RefLine middle = lineAfter(cut + (256u << 10));
    const RefLine late = lineAfter(cut + (768u << 10));
    using Access = MMapReader::Access;
    auto lookUp = [&](uint64_t offset) {
        return reader.getLine(offset, kMaxLineLength, Access::Lookup);
    };
    ASSERT_EQ(lookUp(0).text, "line 0");  // later lookups are far from it: copied

    // Each shrink is first met by a copied read, with the reader's size still the old one.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(middle.start + 2)), 0);
    // The walk starts at an offset that no longer exists. It answers with the new end of the file,
    // two bytes into the middle line, rather than with the start of a line that is gone.
    EXPECT_EQ(reader.skipLinesBack(late.start, 5, Access::Lookup), middle.start + 2);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    // Moves the last lookup back to the start of the file, so the next one is far away again and
    // is copied rather than read through a window.
    ASSERT_EQ(lookUp(0).text, "line 0");
    EXPECT_FALSE(lookUp(middle.start).exists());
    // The lookup that found nothing also made the reader take over the new size, without a call to
    // refreshSize.
    EXPECT_EQ(reader.size(), cut);
    ASSERT_EQ(lookUp(0).text, "line 0");
    // The line starts four bytes before the cut, so only "line" is left of it.
    EXPECT_EQ(lookUp(crossing.start).text, crossing.text.substr(0, cut - crossing.start));
    // The count is that of the old file, far more than remain, so the walk ends at the new size.
    EXPECT_EQ(reader.skipLines(0, lines.size(), Access::Lookup), cut);
}

// A file written over in place keeps its size; once its size was read again, or the reader was
// told to drop what it keeps of the file, a lookup shows the new bytes, not those a lookup copied
// before.
TEST(MMapReader, LookupsAfterTheSizeWasReadAgainShowBytesWrittenOverInPlace) {
    using Access = MMapReader::Access;
    const struct {
        const char* name;
        std::function<void(MMapReader&)> forget;
    } ways[] = {
        {"size read again", [](MMapReader& reader) { (void)reader.refreshSize(); }},
        {"cached bytes dropped",
         [](MMapReader& reader) {
             reader.dropCachedBytes();
             EXPECT_EQ(reader.cachedWindows(), 0u);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        const std::string text = twoMebibytesOfLines();
        const std::string path = dir.write("f", text);
        MMapReader reader(kPage);
        ASSERT_TRUE(reader.open(path));
        // The start of the first full line after 1 MiB: the LF found from there on, plus one.
        const uint64_t far = text.find('\n', 1u << 20) + 1;
        ASSERT_EQ(reader.getLine(0, kMaxLineLength, Access::Lookup).text, "line 0");
        const uint64_t at = reader.skipLines(far, 3, Access::Lookup);  // copies the block it walks
        // Copied into a string so that the old text can be compared after the file and the
        // reader's cached bytes have changed.
        const std::string before(reader.getLine(at, kMaxLineLength, Access::Lookup).text);
        std::string other = text;
        // Each line has a single 'l', its first letter, so the replacement changes one byte per
        // line and leaves size and line starts as they were. The size cannot give the change away.
        std::replace(other.begin(), other.end(), 'l', 'L');
        dir.write("f", other);
        way.forget(reader);
        EXPECT_EQ(reader.size(), text.size());
        // Besides checking the first line, this moves the last lookup away, so the one at the
        // later offset is far again and would meet the block copied earlier if it were still kept.
        ASSERT_EQ(reader.getLine(0, kMaxLineLength, Access::Lookup).text, "Line 0");
        const LineSlice after = reader.getLine(at, kMaxLineLength, Access::Lookup);
        EXPECT_EQ(after.text, "L" + before.substr(1));
    }
}

TEST(MMapReader, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits until a writer opens it, and none does here. The
    // time limit below shows that open returns promptly.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {dir.file(""), fifo, std::string("/dev/null"), dir.file("missing")}) {
        SCOPED_TRACE(path);
        MMapReader reader;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(reader.open(path));
        EXPECT_FALSE(reader.isOpen());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(MMapReader, OpensItsDescriptorCloseOnExec) {
    TempDir dir;
    MMapReader reader;
    ASSERT_TRUE(reader.open(dir.write("f", "x\n")));
    const int flags = fcntl(reader.descriptor(), F_GETFD);
    // On failure fcntl returns -1, which has all bits set, and the flag check below would then
    // pass by mistake.
    ASSERT_GE(flags, 0);
    // Without this flag, a program started through exec would inherit the open file.
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(MMapReader, NeverPresentsBytesPastTheEndOfAShrunkFile) {
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 6 * kPage; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    MMapReader reader(kDefaultWindowSize);
    ASSERT_TRUE(reader.open(path));
    const auto lines = referenceLines(text, TextEncoding::UTF8, 0);
    const RefLine crossing = *std::find_if(lines.begin(), lines.end(), [](const RefLine& l) {
        return l.start < kPage && l.start + l.text.size() > kPage;
    });
    const RefLine late = lines[lines.size() - 3];
    // Reads near the end before the shrink, so that a window over the pages about to vanish is
    // already mapped.
    ASSERT_EQ(reader.getLine(late.start).text, late.text);
    LineSlice held = reader.getLine(crossing.start);  // keeps the old mapping alive
    ASSERT_EQ(held.text, crossing.text);

    // Shrink to a page boundary behind the reader's back: the pages after it are gone.
    ASSERT_EQ(truncate(path.c_str(), kPage), 0);
    EXPECT_FALSE(reader.getLine(late.start).exists());
    // Three bytes of the line lie before the new end, so "lin" is returned.
    EXPECT_EQ(reader.getLine(crossing.start).text, crossing.text.substr(0, kPage - crossing.start));
    EXPECT_EQ(reader.size(), kPage);

    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_FALSE(reader.getLine(0).exists());
    EXPECT_EQ(reader.size(), 0u);
}

// Walks over windows mapped before the file shrank stop at its new end: the first page found
// missing makes the reader look at the file's size again, so no later walk faults on it.
TEST(MMapReader, WalksStopAtTheNewEndOfAFileShrunkWhileMapped) {
    constexpr uint64_t kWindowPages = 16;
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 64 * kPage; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    MMapReader reader(kWindowPages * kPage);
    ASSERT_TRUE(reader.open(path));
    // Maps the windows before the shrink, so the walks below meet mappings made for the longer
    // file.
    for (uint64_t at = 0; at < text.size(); at += kWindowPages * kPage) {
        ASSERT_TRUE(reader.getWindow(at));
    }
    const uint64_t live = 2 * kPage;
    ASSERT_EQ(truncate(path.c_str(), live), 0);
    // A baseline, because faults counted before this point must not enter the difference checked
    // at the end.
    const uint64_t faults = MappedMemoryGuard::faultCountForTest();
    // These pages lie in three different windows, 16 to 31, 32 to 47 and 48 to 63, well past the
    // two pages that remain.
    for (uint64_t page : {20, 36, 52}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(reader.nextLineStart(page * kPage), live);
        EXPECT_EQ(reader.skipLines(page * kPage, 100), live);
        char bytes[8];
        EXPECT_EQ(reader.read(page * kPage, bytes, sizeof bytes), 0u);
    }
    EXPECT_EQ(reader.size(), live);
    // Faulting page by page to the end of each window would cost 12 faults from page 20 to 31 and
    // as many from 36 and from 52, 36 in all. Staying within 16 shows that later walks rely on the
    // size learned from an early fault.
    EXPECT_LE(MappedMemoryGuard::faultCountForTest() - faults, kWindowPages);
}

TEST(LineScanner, EndsAtTheNewEndOfAFileTruncatedWhileMapped) {
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 8 * kPage; ++i) text += "entry " + std::to_string(i) + "\n";
    const std::string path = dir.write("f", text);
    MMapReader reader;
    ASSERT_TRUE(reader.open(path));
    // The limit passed here is the size before the shrink and lies far past the new end, so the
    // scanner cannot rely on it to stop.
    LineScanner scanner(&reader, 0, reader.size());
    ASSERT_TRUE(scanner.next());
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    while (scanner.next()) {
        ADD_FAILURE() << "line after truncation: " << scanner.line().substr(0, 20);
        // One unexpected line is enough to fail; leaving the loop avoids a message for each
        // further line.
        break;
    }
}

TEST(LineScanner, WithoutReaderScansNothing) {
    // The range 0 to 100 is not empty, so the missing reader is what makes next return false.
    LineScanner scanner(nullptr, 0, 100);
    EXPECT_FALSE(scanner.next());
}

}  // namespace
}  // namespace ombrix
