// Line bytes to text, user-perceived characters, the 500-character cut and the answer cap.
#include "mcp/tool_text.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

namespace ombrix::mcp {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark of two bytes
const std::string kFaceEmoji = "\xF0\x9F\x98\x80";
// Man, woman and girl joined: one character of 18 bytes.
const std::string kFamilyEmoji =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ToolText, RepairUtf8ReplacesEachMaximalInvalidPart) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"valid stays", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a" + kFffd + "z"},
        {"bad lead byte", "\xFF", kFffd},
        {"overlong two bytes", "\xC0\xAF", kFffd + kFffd},
        {"truncated three bytes is one part", "\xE2\x82z", kFffd + "z"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + kFffd},
        {"surrogate encoded", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUtf8(c.in), c.out);
    }
}

TEST(ToolText, DecodeLineFollowsTheSourceEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        LineEncoding encoding;
        std::string text;
    } cases[] = {
        {"UTF-8 ends at a NUL", std::string("ab\0cd", 5), LineEncoding::utf8, "ab"},
        {"UTF-8 repaired", "a\xC3", LineEncoding::utf8, "a" + kFffd},
        {"UTF-16LE", std::string("h\0i\0\xE9\0", 6), LineEncoding::utf16le, "hi\xC3\xA9"},
        {"UTF-16BE", std::string("\0h\0i", 4), LineEncoding::utf16be, "hi"},
        {"UTF-16LE pair", std::string("\x3D\xD8\x00\xDE", 4), LineEncoding::utf16le,
         "\xF0\x9F\x98\x80"},
        {"UTF-16 unpaired surrogate", std::string("\x3D\xD8x\0", 4), LineEncoding::utf16le,
         kFffd + "x"},
        {"UTF-16 odd last byte", std::string("a\0b", 3), LineEncoding::utf16le, "a" + kFffd},
        {"UTF-16 ends at U+0000", std::string("a\0\0\0b\0", 6), LineEncoding::utf16le, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeLine(c.bytes, c.encoding), c.text);
    }
}

TEST(ToolText, CountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
    } cases[] = {
        {"ASCII", "hello", 5},
        {"two-byte letters", "\xC3\xA9\xC3\xA9", 2},
        {"e and a combining acute", "e\xCC\x81", 1},
        {"family emoji with joiners",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"CR LF is one", "a\r\nb", 3},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characterCount(c.text), c.characters);
    }
}

// The ends of the user-perceived characters of `utf8`, by ICU's break iterator alone.
std::vector<std::size_t> characterEndsByBreakRules(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    it->setText(text, status);
    std::vector<std::size_t> ends;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        ends.push_back(static_cast<std::size_t>(end));
    }
    utext_close(text);
    return ends;
}

// Text of code points that each stand alone is walked without the break rules; mixed with code
// points that join their neighbours it must still split where the rules do.
TEST(ToolText, CharactersSplitAsTheBreakRulesSayOnEveryKindOfText) {
    const std::vector<std::string> pieces = {
        "a",
        " ",
        "7",
        "\r",
        "\n",
        "\t",
        "\x7f",
        "\xC2\x85",
        "\xC3\xA9",
        kFffd,
        "\xE4\xB8\x80",  // a CJK ideograph
        kAcute,
        "\xE2\x80\x8D",  // a combining mark, a zero-width joiner
        "\xE1\x84\x80",
        "\xE1\x85\xA1",      // Hangul leading and vowel jamo
        "\xEA\xB0\x80",      // a Hangul syllable
        "\xF0\x9F\x87\xAB",  // a regional indicator
        "\xD8\x80",          // a prepended sign
        "\xE0\xA4\x83",      // a spacing mark
        kFaceEmoji,
        "\xEF\xB8\x8F",  // an emoji, a variation selector
    };
    std::mt19937 random(26);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> plain(0, 10);  // the pieces that stand alone
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const bool alone = round % 2 == 0;
        for (int i = 0; i < 12; ++i) text += pieces[alone ? plain(random) : piece(random)];
        std::vector<std::size_t> ends;
        std::size_t start = 0;
        for (std::string_view character : characters(text)) {
            EXPECT_EQ(character.data(), text.data() + start);
            start += character.size();
            ends.push_back(start);
        }
        EXPECT_EQ(ends, characterEndsByBreakRules(text)) << text;
        EXPECT_EQ(characterCount(text), ends.size()) << text;
    }
}

TEST(ToolText, CutsLinesLongerThan500Characters) {
    const std::string marker = "… [line truncated]";
    struct Case {
        const char* name;
        std::string line;
        std::string shown;
    } cases[] = {
        {"500 ASCII shown whole", std::string(500, 'a'), std::string(500, 'a')},
        {"501 ASCII cut", std::string(501, 'a'), std::string(500, 'a') + marker},
        {"500 two-byte characters shown whole", repeat("\xC3\xA9", 500), repeat("\xC3\xA9", 500)},
        {"501 two-byte characters cut between characters", repeat("\xC3\xA9", 501),
         repeat("\xC3\xA9", 500) + marker},
        {"500 accented clusters shown whole", repeat("e\xCC\x81", 500), repeat("e\xCC\x81", 500)},
        {"a cluster is never split", std::string(499, 'a') + repeat("e\xCC\x81", 2),
         std::string(499, 'a') + "e\xCC\x81" + marker},
        {"a mark just past the 500th character stays with it",
         repeat("\xC3\xA9", 500) + kAcute + "x", repeat("\xC3\xA9", 500) + kAcute + marker},
        {"500 four-byte characters are 2,000 bytes, shown whole", repeat(kFaceEmoji, 500),
         repeat(kFaceEmoji, 500)},
        {"2,000 bytes in 400 characters shown whole", repeat("e" + kAcute + kAcute, 400),
         repeat("e" + kAcute + kAcute, 400)},
        {"2,001 bytes cut, the crossing character keeping the marks that fit",
         "x" + repeat("e" + kAcute + kAcute, 400),
         "x" + repeat("e" + kAcute + kAcute, 399) + "e" + kAcute + marker},
        {"a letter with 30,000 marks keeps its first 2,000 bytes",
         "ERROR E" + repeat(kAcute, 30000), "ERROR E" + repeat(kAcute, 996) + marker},
        {"characters of several code points end where the next would pass 2,000 bytes",
         repeat(kFamilyEmoji, 200), repeat(kFamilyEmoji, 111) + marker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutLine(c.line), c.shown);
    }
}

TEST(ToolText, CappedTextCountsCharactersAcrossPieces) {
    CappedText text;
    std::string line = repeat("\xC3\xA9", 99) + "\n";  // 100 characters, 199 bytes
    for (int i = 0; i < 400; ++i) text.append(line);
    EXPECT_EQ(text.characters(), 40000u);
    EXPECT_FALSE(text.overCap());
    text.append("x\n");
    EXPECT_TRUE(text.overCap());
    EXPECT_EQ(text.text().size(), 400u * 199 + 2);
}

TEST(ToolText, CappedTextIsBoundedInBytesAsWellAsCharacters) {
    CappedText text;
    const std::string line = "e" + repeat(kAcute, 999) + "\n";  // 2 characters, 2,000 bytes
    std::size_t appended = 0;
    while (appended < 1000 && text.appendIfFits(line)) ++appended;
    // What fits below 160,000 bytes, less the room kept for the closing notes.
    EXPECT_EQ(appended, (kAnswerCapBytes - kClosingNotesBytes) / line.size());
    EXPECT_EQ(text.characters(), 2 * appended);
    EXPECT_FALSE(text.overCap());
    while (text.text().size() <= kAnswerCapBytes) text.append(line);
    EXPECT_TRUE(text.overCap());
}

}  // namespace
}  // namespace ombrix::mcp
