/*
 * Checks how a log line's raw bytes become UTF-16 text, for UTF-8 and both UTF-16 byte orders.
 * Table rows go through expectCases, which builds the buffer the engine would leave behind and
 * passes it to LineDecoding::string with the getter's return value. The rows cover missing lines,
 * lines cut by the buffer and ill-formed bytes. A last test maps the engine's encoding numbers to
 * SourceEncoding.
 */
#include "app/logview/line_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct Case {
    const char* name;
    std::string lineBytes;  // the whole line as it is in the file
    std::size_t bufferSize;
    // The full line length, not the number of bytes copied, so it can exceed bufferSize - 1; -1
    // means there is no such line.
    std::int64_t returned;  // what the engine's getter returned
    SourceEncoding encoding;
    std::u16string expected;
};

// Fills a buffer as the engine does: at most bufferSize - 1 bytes of the line, a NUL, and
// leftovers of an earlier, longer line behind it that must never show.
std::vector<char> engineBuffer(const std::string& line, std::size_t bufferSize) {
    std::vector<char> buffer(bufferSize, 'X');
    // Without this return, bufferSize - 1 would wrap around to the largest size_t and the NUL
    // would be written outside the empty buffer.
    if (bufferSize == 0) return buffer;
    // For "hello world" (11 bytes) and a buffer of 6 this gives 5, so the NUL lands at index 5,
    // the last one.
    const std::size_t copied = std::min(line.size(), bufferSize - 1);
    std::copy_n(line.begin(), copied, buffer.begin());
    buffer[copied] = '\0';
    return buffer;
}

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> buffer = engineBuffer(c.lineBytes, c.bufferSize);
        EXPECT_EQ(LineDecoding::string(buffer, c.returned, c.encoding).toStdU16String(),
                  c.expected);
    }
}

constexpr auto utf8 = SourceEncoding::utf8;
constexpr auto le = SourceEncoding::utf16LE;
constexpr auto be = SourceEncoding::utf16BE;

}  // namespace

TEST(LineDecoding, GivesEmptyTextWhenThereIsNothingToDecode) {
    expectCases({
        {"no such line", "", 64, -1, utf8, u""},
        {"no such line, stale bytes in the buffer", "stale", 64, -1, le, u""},
        {"empty line", "", 64, 0, utf8, u""},
        {"empty buffer", "abc", 0, 3, utf8, u""},
        {"one-byte buffer holds only the NUL", "abc", 1, 3, utf8, u""},
        {"one UTF-16 byte is dropped as odd", "A", 64, 1, le, u""},
    });
}

TEST(LineDecoding, DecodesOnlyTheBytesTheEngineCopied) {
    // The s suffix keeps the bytes after an embedded NUL, where a plain literal would end at it.
    expectCases({
        {"whole line", "hello", 64, 5, utf8, u"hello"},
        {"line longer than the buffer", "hello world", 6, 11, utf8, u"hello"},
        {"NUL inside the line is text", "a\0b"s, 64, 3, utf8, u"a\0b"s},
        {"multi-byte text", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", 64, 11, utf8, u"grüß 😀"},
    });
}

TEST(LineDecoding, RepairsIllFormedUtf8OneReplacementPerMaximalSubpart) {
    // With a buffer of 5, the five bytes of "ab\xE2\x82\xAC" lose their last one, and the cut
    // sequence gives a single U+FFFD. An encoded surrogate gives three, one for each byte.
    expectCases({
        {"bad continuation", "\xC3\x28", 64, 2, utf8, u"\uFFFD("},
        {"sequence cut by the buffer end", "ab\xE2\x82\xAC", 5, 5, utf8, u"ab\uFFFD"},
        {"four-byte sequence cut by the buffer end", "a\xF0\x9F\x98\x80", 5, 5, utf8, u"a\uFFFD"},
        {"truncated sequence before ASCII",
         "\xE1\x80"
         "A",
         64, 3, utf8, u"\uFFFDA"},
        {"encoded surrogate", "\xED\xA0\x80", 64, 3, utf8, u"\uFFFD\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", 64, 2, utf8, u"\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 64, 4, utf8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray bytes between text", "x\xFFy\x80z", 64, 5, utf8, u"x\uFFFDy\uFFFDz"},
    });
}

TEST(LineDecoding, DecodesUtf16InTheDocumentsByteOrder) {
    // The returned length tells a broken line from a cut one. Both lone-high-surrogate rows decode
    // the same four bytes: returned as 4 the line is whole and falls back to UTF-8, returned as 6
    // from a buffer of 5 it was cut and stays UTF-16.
    expectCases({
        {"little-endian", "H\0i\0"s, 64, 4, le, u"Hi"},
        {"big-endian", "\0H\0i"s, 64, 4, be, u"Hi"},
        {"seven bytes give three units", "A\0B\0C\0D"s, 64, 7, le, u"ABC"},
        {"odd buffer end drops the half unit", "A\0B\0C\0"s, 4, 6, le, u"A"},
        {"surrogate pair", "\x3D\xD8\x00\xDE"s, 64, 4, le, u"😀"},
        {"U+FEFF inside a line is text, not a byte-order mark",
         "\xFF\xFE"
         "A\0"s,
         64, 4, le, u"\uFEFFA"},
        // Reading the bytes as UTF-8 shows something for a file whose mark lied.
        {"lone low surrogate falls back to UTF-8", "A\0\x00\xDC"s, 64, 4, le, u"A\0\0\uFFFD"s},
        {"lone high surrogate ending a whole line falls back to UTF-8", "A\0\x3D\xD8"s, 64, 4, le,
         u"A\0=\uFFFD"s},
        // Not a fault of the line but of the copy: repaired like a cut UTF-8 sequence.
        {"pair cut by the buffer end", "A\0\x3D\xD8\x00\xDE"s, 5, 6, le, u"A\uFFFD"},
    });
}

TEST(LineDecoding, MapsEngineEncodingNumbers) {
    const struct {
        int engine;
        // Numbers outside 0 to 2 fall back to UTF-8.
        SourceEncoding expected;
    } cases[] = {{0, utf8}, {1, le}, {2, be}, {3, utf8}, {-1, utf8}};
    for (const auto& c : cases) {
        EXPECT_EQ(sourceEncodingFromEngine(c.engine), c.expected) << c.engine;
    }
}
