// Line bytes to text, user-perceived characters, the 500-character cut, echoed names and the
// answer cap.
#include "mcp/tool_text.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace ombrix::mcp {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark of two bytes
const std::string kFaceEmoji = "\xF0\x9F\x98\x80";
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators, one flag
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
        {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"truncated two bytes", "\xC3z", kFffd + "z"},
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

// The valid part of a text ends at its first invalid byte, wherever that lies among the stretches
// of ASCII the check reads several bytes at a time.
TEST(ToolText, ValidUtf8EndsAtTheFirstInvalidSequence) {
    for (std::size_t at = 0; at < 80; ++at) {
        const std::string ascii(at, 'a');
        EXPECT_EQ(validUtf8Prefix(ascii + "\xff" + std::string(40, 'b')), at);
        EXPECT_EQ(validUtf8Prefix(ascii + "\xc3\xa9" + std::string(40, 'b')), at + 42);
        EXPECT_EQ(validUtf8Prefix(ascii + "\xe6\x97" + std::string(40, 'b')), at) << "cut short";
        EXPECT_EQ(validUtf8Prefix(ascii + kFffd + "\xed\xa0\x80"), at + 3) << "a surrogate";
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

// Escapes that an echo uses for what would hide a name or break its line, each read back to the
// bytes it stands for: \\, \n, \r, \t, \0, \xHH for one byte, \uHHHH for one code point. An empty
// result when `echo` holds anything else after a backslash.
std::optional<std::string> readBack(const std::string& echo) {
    std::string out;
    for (std::size_t i = 0; i < echo.size(); ++i) {
        if (echo[i] != '\\') {
            out += echo[i];
            continue;
        }
        if (++i == echo.size()) return std::nullopt;
        const std::size_t digits = echo[i] == 'x' ? 2 : echo[i] == 'u' ? 4 : 0;
        if (digits == 0) {
            static const std::string kFrom = "\\nrt0", kTo = std::string("\\\n\r\t\0", 5);
            const std::size_t at = kFrom.find(echo[i]);
            if (at == std::string::npos) return std::nullopt;
            out += kTo[at];
            continue;
        }
        const std::string hex = echo.substr(i + 1, digits);
        if (hex.size() != digits || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            return std::nullopt;
        const auto value = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
        if (digits == 2) {
            out += static_cast<char>(value);
        } else {
            icu::UnicodeString(static_cast<UChar32>(value)).toUTF8String(out);
        }
        i += digits;
    }
    return out;
}

TEST(ToolText, EchoesShowWhatWouldHideOrBreakANameEscaped) {
    struct Case {
        const char* name;
        std::string in;
        std::string shown;
    } cases[] = {
        {"text stays", "app-\xC3\xA9t\xC3\xA9.log", "app-\xC3\xA9t\xC3\xA9.log"},
        {"a replacement character in the name stays", "a" + kFffd, "a" + kFffd},
        {"controls", std::string("a\nb\rc\td\0e\x1b\x7f", 11), "a\\nb\\rc\\td\\0e\\x1b\\x7f"},
        {"a backslash", "a\\n", "a\\\\n"},
        {"C1 controls", "\u0080\u0085\u009f", "\\u0080\\u0085\\u009f"},
        {"line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
        {"bidirectional embeddings and overrides", "bidi\u202egol.exe.log",
         "bidi\\u202egol.exe.log"},
        {"every bidirectional control",
         "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
         "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"neighbours of the escaped code points stay", "\u2027\u202f\u2065\u200d",
         "\u2027\u202f\u2065\u200d"},
        {"a byte that is not UTF-8", "inv\377a.log", "inv\\xffa.log"},
        {"another such byte", "inv\376a.log", "inv\\xfea.log"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"a truncated sequence, byte by byte", "\xE2\x82z", "\\xe2\\x82z"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab\\xf0\\x9f\\x98"},
        {"overlong", "\xC0\xAF", "\\xc0\\xaf"},
        {"a surrogate encoded", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(echoed(c.in), c.shown);
    }
}

// Names made of the pieces that escaping and repairing treat apart: each echo is valid UTF-8
// without a control, separator or bidirectional control, and reads back to its very bytes, so no
// two names echo alike.
TEST(ToolText, EveryEchoReadsBackToItsName) {
    std::vector<std::string> pieces = {"a", "x", "u", "0", "f", "\u00e9", kFffd, kFaceEmoji};
    for (const char* escaped : {"\\", "\\x", "\\u", "\n", "\x1b", "\x7f", "\u0085", "\u2028",
                                "\u202e", "\u2066", "\u061c"}) {
        pieces.emplace_back(escaped);
    }
    pieces.emplace_back(1, '\0');
    for (const char* invalid : {"\x80", "\xBF", "\xC0", "\xC2", "\xE2", "\xE2\x80", "\xED",
                                "\xF0\x9F", "\xF4", "\xF5", "\xFE", "\xFF"}) {
        pieces.emplace_back(invalid);
    }
    std::mt19937 random(33);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int round = 0; round < 5000; ++round) {
        std::string name;
        for (int i = 0; i < 8; ++i) name += pieces[piece(random)];
        const std::string shown = echoed(name);
        SCOPED_TRACE(shown);
        ASSERT_EQ(repairUtf8(shown), shown);
        for (const char* hidden : {"\u0085", "\u2028", "\u202e", "\u2066", "\u061c"})
            ASSERT_EQ(shown.find(hidden), std::string::npos);
        ASSERT_EQ(std::count_if(shown.begin(), shown.end(),
                                [](char c) { return c >= 0 && (c < 0x20 || c == 0x7f); }),
                  0);
        ASSERT_EQ(readBack(shown), name);
    }
}

// The cut is of the name, 500 characters, made before escaping: a name that short is echoed
// whole, so names of that length that differ only at their end never echo alike. A byte that is
// not UTF-8 is one character, as its escape shows it; past 2,000 bytes a name is cut as a line is.
TEST(ToolText, AnEchoIsCutOnTheNameBeforeItsEscapes) {
    const std::string marker = "… [line truncated]";
    const std::string rlo = "\\u202e", lro = "\\u202d";
    struct Case {
        const char* name;
        std::string in;
        std::string shown;
    } cases[] = {
        {"500 characters ending in a line feed", std::string(499, 'a') + "\n",
         std::string(499, 'a') + "\\n"},
        {"500 characters ending in a backslash", std::string(499, 'a') + "\\",
         std::string(499, 'a') + "\\\\"},
        {"84 overrides", repeat("\u202e", 84), repeat(rlo, 84)},
        {"83 overrides and another", repeat("\u202e", 83) + "\u202d", repeat(rlo, 83) + lro},
        {"126 escapes", std::string(126, '\x1b'), repeat("\\x1b", 126)},
        {"125 escapes and a file separator", std::string(125, '\x1b') + "\x1c",
         repeat("\\x1b", 125) + "\\x1c"},
        {"line separators", std::string(300, 'x') + repeat("\u2028", 150),
         std::string(300, 'x') + repeat("\\u2028", 150)},
        {"line separators and a paragraph separator",
         std::string(300, 'x') + repeat("\u2028", 149) + "\u2029",
         std::string(300, 'x') + repeat("\\u2028", 149) + "\\u2029"},
        {"500 bytes that are not UTF-8", std::string(500, '\xFF'), repeat("\\xff", 500)},
        {"CR LF is one character", repeat("\r\n", 500), repeat("\\r\\n", 500)},
        {"501 characters", std::string(500, 'a') + "\n", std::string(500, 'a') + marker},
        {"an escape past the cut", std::string(499, 'a') + "\x1b\x1b",
         std::string(499, 'a') + "\\x1b" + marker},
        {"a long text", std::string(100000, '\x1b'), repeat("\\x1b", 500) + marker},
        {"bytes that are not UTF-8 past the cut", std::string(600, '\xFE'),
         repeat("\\xfe", 500) + marker},
        {"four characters within the byte bound", "e" + repeat(kAcute, 998) + "\x01" + "bc",
         "e" + repeat(kAcute, 998) + "\\x01" + "bc"},
        // Past 2,000 bytes the cut falls between characters, at or before the bound: a
        // character that crosses it is left out whole.
        {"a letter whose marks cross the byte bound", "abce" + repeat(kAcute, 1500) + "\x01",
         "abc" + marker},
        {"flags ending at the byte bound", repeat(kFlag, 300), repeat(kFlag, 250) + marker},
        {"a flag across the byte bound", "x" + repeat(kFlag, 300),
         "x" + repeat(kFlag, 249) + marker},
        {"one character longer than the byte bound", "e" + repeat(kAcute, 1500), marker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutEcho(c.in), c.shown);
    }
}

// The README tells clients which names are echoed whole, by both bounds, and that longer names
// that differ only past the cut echo alike, also names of at most 500 characters.
TEST(ToolText, TheReadmeStatesTheBoundsOfAWholeEcho) {
    std::ifstream file(OMBRIX_README_FILE);
    std::ostringstream read;
    read << file.rdbuf();
    std::string readme = read.str();
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    static_assert(kLineCutCharacters == 500 && kLineCutBytes == 2000);
    EXPECT_NE(readme.find("repeated whole when it has at most 500 characters and at most 2,000 "
                          "bytes"),
              std::string::npos);
    EXPECT_NE(readme.find("a name of at most 500 characters is still cut when it is longer than "
                          "2,000 bytes"),
              std::string::npos);
    EXPECT_EQ(cutEcho(repeat(kFlag, 300)),
              cutEcho(repeat(kFlag, 250) + repeat("\U0001F1E9\U0001F1EA", 50)));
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
