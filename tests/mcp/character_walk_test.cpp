// The walk by user-perceived characters splits text exactly where ICU's character break iterator
// does, on text of every break class, and tells each character's first code point as ICU does.
#include "mcp/character_walk.h"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

namespace ombrix::mcp {
namespace {

std::string utf8Of(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

// The ends of the characters of `utf8` by ICU's break iterator.
std::vector<std::size_t> endsByBreakIterator(const std::string& utf8) {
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

std::vector<CharacterSpan> walked(const std::string& utf8) {
    std::vector<CharacterSpan> out;
    forEachCharacter(utf8, [&](const CharacterSpan& c) {
        out.push_back(c);
        return true;
    });
    return out;
}

// Code points of every kind the break rules tell apart: each Grapheme_Cluster_Break class, with
// and without Extended_Pictographic, the consonants and viramas of Indic scripts (those ICU joins
// into conjuncts and others), marks of a nonzero combining class; then letters, digits and numbers
// of several scripts, blanks, and the controls that end or join lines.
std::vector<UChar32> codePointsOfEveryKind() {
    std::map<int, std::vector<UChar32>> byKind;
    std::mt19937 random(3);
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const int syllabic = u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY);
        const int script = uscript_getScript(c, nullptr);
        const bool conjunctScript = script == USCRIPT_DEVANAGARI || script == USCRIPT_BENGALI ||
                                    script == USCRIPT_GUJARATI || script == USCRIPT_ORIYA ||
                                    script == USCRIPT_TELUGU || script == USCRIPT_MALAYALAM;
        const int kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) +
                         32 * u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) +
                         64 * (syllabic == U_INSC_CONSONANT) + 128 * (syllabic == U_INSC_VIRAMA) +
                         256 * (u_getCombiningClass(c) != 0) + 512 * conjunctScript;
        std::vector<UChar32>& some = byKind[kind];
        // A few of each kind, spread over its code points.
        if (some.size() < 6) {
            some.push_back(c);
        } else if (random() % 64 == 0) {
            some[random() % some.size()] = c;
        }
    }
    std::vector<UChar32> out;
    for (const auto& [kind, some] : byKind) out.insert(out.end(), some.begin(), some.end());
    for (UChar32 c : std::initializer_list<UChar32>{
             'a',    'Z',     '7',     ' ',     '\t',   '\r',    '\n',   0x3000,  0x00A0,
             0x0661, 0x2167,  0xFF11,  0xFF41,  0x4E00, 0x0915,  0x094D, 0x0937,  0x0E01,
             0x0E33, 0x1F1EB, 0x1F1F7, 0x1F468, 0x200D, 0x1F469, 0xFE0F, 0x1F3FB, 0x0600,
             0x1100, 0x1161,  0x11A8,  0xAC00,  0xAC01, 0xFFFD,  0x0301, 0x24C2}) {
        out.push_back(c);
    }
    return out;
}

TEST(CharacterWalk, SplitsAsTheBreakIteratorOnTextOfEveryKind) {
    const std::vector<UChar32> pool = codePointsOfEveryKind();
    ASSERT_GT(pool.size(), 100u);
    std::mt19937 random(45);
    for (int round = 0; round < 40000; ++round) {
        // Short texts try every pair; runs of one kind try what a rule remembers.
        std::string text;
        const int length = 1 + static_cast<int>(random() % 24);
        UChar32 c = pool[random() % pool.size()];
        for (int i = 0; i < length; ++i) {
            if (random() % 3 != 0) c = pool[random() % pool.size()];
            text += utf8Of(c);
        }
        const std::vector<std::size_t> expected = endsByBreakIterator(text);
        const std::vector<CharacterSpan> characters = walked(text);
        std::vector<std::size_t> ends;
        std::size_t begin = 0;
        for (const CharacterSpan& character : characters) {
            ASSERT_EQ(character.begin, begin) << text;
            begin = character.end;
            ends.push_back(character.end);
            UChar32 first = 0;
            int32_t at = static_cast<int32_t>(character.begin);
            U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), first);
            ASSERT_EQ(character.first, codePointInfo(static_cast<char32_t>(first))) << text;
            ASSERT_EQ(character.single, static_cast<std::size_t>(at) == character.end) << text;
        }
        ASSERT_EQ(ends, expected) << text;
    }
}

TEST(CharacterWalk, TellsLettersNumbersHexDigitsAndBlanks) {
    struct Case {
        UChar32 c;
        CodePointInfo flags;
    } cases[] = {
        {'a', kLetterFlag | kHexDigitFlag},
        {'g', kLetterFlag},
        {'7', kNumberFlag | kHexDigitFlag},
        {0xFF21, kLetterFlag | kHexDigitFlag},  // fullwidth A
        {0xFF19, kNumberFlag | kHexDigitFlag},  // fullwidth 9
        {0x0661, kNumberFlag},                  // an Arabic-Indic digit
        {0x2167, kLetterFlag | kNumberFlag},    // Roman numeral eight
        {0x00BD, kNumberFlag},                  // one half
        {0x65E5, kLetterFlag},                  // a CJK ideograph
        {0x0345, kLetterFlag},                  // a combining mark that is alphabetic
        {0x0301, 0},
        {' ', kBlankFlag},
        {'\t', kBlankFlag},
        {0x3000, kBlankFlag},
        {'\n', 0},
        {0xFFFD, 0},
    };
    constexpr CodePointInfo kFlags = kLetterFlag | kNumberFlag | kHexDigitFlag | kBlankFlag;
    for (const Case& c : cases) {
        EXPECT_EQ(codePointInfo(static_cast<char32_t>(c.c)) & kFlags, c.flags) << std::hex << c.c;
    }
}

// A walk whose caller walks another text while it is in the hands of the break iterator (after
// a flag) goes on where it was.
TEST(CharacterWalk, AWalkInsideAnotherKeepsItsPlace) {
    const std::string flag = "\U0001F1EB\U0001F1F7";
    const std::string text = flag + flag + "ab" + flag;
    std::vector<std::size_t> ends;
    forEachCharacter(text, [&](const CharacterSpan& c) {
        ends.push_back(c.end);
        EXPECT_EQ(walked(flag + flag).size(), 2u);
        return true;
    });
    EXPECT_EQ(ends, endsByBreakIterator(text));
}

}  // namespace
}  // namespace ombrix::mcp
