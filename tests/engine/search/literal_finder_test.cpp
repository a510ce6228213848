/*
 * Checks the positions LiteralFinder returns against known answers and against a model. The model
 * folds both strings with foldAscii when asked and then relies on the standard library's find. A
 * table covers the letter rules and edge cases, random texts hold the default finder and its SSE2
 * variant to the model, and a long buffer exercises repeated searching.
 */
#include "engine/search/literal_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/search/ascii_fold.h"

namespace ombrix {
namespace {

// The search begins at from, but the result counts from the start of text, so a caller goes on
// after a hit with at + 1.
size_t find(const LiteralFinder& f, std::string_view text, size_t from = 0) {
    return f.find(reinterpret_cast<const uint8_t*>(text.data()), text.size(), from);
}

// The first position >= from where needle occurs in text, comparing with kLower when folding.
size_t modelFind(std::string_view text, std::string_view needle, bool fold, size_t from) {
    if (!fold) {
        const size_t at = text.find(needle, from);
        return at == std::string_view::npos ? LiteralFinder::npos : at;
    }
    // Folding both sides leaves an exact search. The offset found in the folded copy is used for
    // text itself, so foldAscii has to keep the length.
    const std::string t = foldAscii(text);
    const size_t at = t.find(foldAscii(needle), from);
    return at == std::string::npos ? LiteralFinder::npos : at;
}

TEST(LiteralFinder, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* name;
        std::string text;
        std::string needle;
        bool fold;
        size_t expected;
    } cases[] = {
        {"exact", "an Error here", "Error", false, 3},
        {"exact refuses other case", "an ERROR here", "Error", false, LiteralFinder::npos},
        {"folded", "an ERROR here", "error", true, 3},
        {"folded needle in capitals", "an error here", "ERROR", true, 3},
        {"@ and backquote differ by 0x20 but are no letters", "a`b", "a@b", true,
         LiteralFinder::npos},
        {"[ and { differ by 0x20 but are no letters", "x{y", "x[y", true, LiteralFinder::npos},
        {"accented letters are not folded", "caf\xC3\x89", "caf\xC3\xA9", true,
         LiteralFinder::npos},
        {"accented letters match themselves", "CAF\xC3\xA9!", "caf\xC3\xA9", true, 0},
        {"single byte", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxQ", "q", true, 40},
        {"needle longer than text", "abc", "abcd", false, LiteralFinder::npos},
        {"empty needle", "abc", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(LiteralFinder(c.needle, c.fold), c.text), c.expected);
    }
}

// Random texts over a small alphabet, so that probe bytes agree often and whole-needle checks
// fail often, with needles at every position, including the last bytes of the buffer where the
// vector loops hand over to the scalar tail.
TEST(LiteralFinder, AgreesWithPlainSearchOnRandomText) {
    std::mt19937 rng(7);
    const std::string alphabet = "aAbB \n-xX";
    for (int round = 0; round < 3000; ++round) {
        const bool fold = round % 2 == 1;
        std::string text(rng() % 200, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        std::string needle(1 + rng() % 6, ' ');
        for (char& c : needle) c = alphabet[rng() % alphabet.size()];
        // About half the rounds plant the needle. With 10 bytes of text and a needle of 3 it
        // starts at 7 minus 0 to 7, so anywhere from 0 to the last place it fits. The size test
        // keeps the unsigned subtraction from wrapping.
        if (rng() % 2 && text.size() >= needle.size()) {
            text.replace(text.size() - needle.size() - rng() % (text.size() - needle.size() + 1),
                         needle.size(), needle);
        }
        const LiteralFinder finder(needle, fold);
        LiteralFinder narrow(needle, fold);
        narrow.useSse2ForTest();
        // from may equal the text's size, so searching from the very end is tried too, as is an
        // empty text.
        for (size_t from = 0; from <= text.size(); from += 1 + rng() % 40) {
            const size_t expected = modelFind(text, needle, fold, from);
            ASSERT_EQ(find(finder, text, from), expected)
                << "text '" << text << "' needle '" << needle << "' from " << from;
            ASSERT_EQ(find(narrow, text, from), expected)
                << "text '" << text << "' needle '" << needle << "' from " << from;
        }
    }
}

TEST(LiteralFinder, FindsEveryOccurrenceInALongBuffer) {
    std::string text(1 << 16, 'e');
    std::vector<size_t> planted;
    // 997 is odd, so the 66 planted offsets run through every remainder modulo 32 and hits fall at
    // every alignment within a vector.
    for (size_t at = 5; at + 9 < text.size(); at += 997) {
        text.replace(at, 9, "NeedLe-42");
        planted.push_back(at);
    }
    const LiteralFinder finder("needle-42", true);
    std::vector<size_t> found;
    for (size_t at = find(finder, text); at != LiteralFinder::npos;
         at = find(finder, text, at + 1)) {
        found.push_back(at);
    }
    EXPECT_EQ(found, planted);
}

}  // namespace
}  // namespace ombrix
