/*
 * Checks that UTF-16 line bytes come out as UTF-8 and that UTF-8 input is not copied. Each case
 * lists code units once; two helpers serialise them in either byte order, so both encodings must
 * yield the same UTF-8.
 */
#include "engine/file/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

// Low byte first: 0x20AC becomes AC 20, where the helper below gives 20 AC.
std::string le(std::initializer_list<uint16_t> units) {
    std::string out;
    for (uint16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string be(std::initializer_list<uint16_t> units) {
    std::string out;
    for (uint16_t u : units) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

// An unpaired surrogate turns into U+FFFD (EF BF BD) without swallowing the next unit, so D83D 'x'
// keeps its x.
TEST(TextConversion, Utf16BecomesUtf8) {
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> units;
        std::string utf8;
    } cases[] = {
        {"ASCII", {'e', 'r', 'r'}, "err"},
        {"two-byte form", {0xE9}, "\xC3\xA9"},
        {"three-byte form", {0x20AC}, "\xE2\x82\xAC"},
        {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0xD83D, 'x'}, "\xEF\xBF\xBDx"},
        {"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", {'a', 0xD83D}, "a\xEF\xBF\xBD"},
        {"NUL is text", {'a', 0, 'b'}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scratch;
        EXPECT_EQ(lineTextAsUtf8(le(c.units), TextEncoding::UTF16LE, scratch), c.utf8);
        EXPECT_EQ(lineTextAsUtf8(be(c.units), TextEncoding::UTF16BE, scratch), c.utf8);
    }
}

TEST(TextConversion, OddTrailingByteAndUtf8PassThrough) {
    std::string scratch;
    // Five bytes are two units and half of a third; the leftover byte yields one U+FFFD.
    EXPECT_EQ(lineTextAsUtf8(le({'o', 'k'}) + "x", TextEncoding::UTF16LE, scratch),
              "ok\xEF\xBF\xBD");
    const std::string raw = "caf\xC3\xA9 \xFF";  // UTF-8 text is handed back as it is
    const std::string_view view = lineTextAsUtf8(raw, TextEncoding::UTF8, scratch);
    // Equal addresses show the view points into raw, not scratch, so it is valid only while raw
    // lives.
    EXPECT_EQ(view.data(), raw.data());
}

}  // namespace
}  // namespace ombrix
