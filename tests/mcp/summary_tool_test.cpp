// summarize_log: the overview's exact layout, the 200,000-line scan limit, and the shapes by
// which error lines are grouped.
#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "mcp/shape_counter.h"
#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

class SummarizeLog : public test::ToolTest {
  protected:
    std::string summarize(const std::string& name, const std::string& bytes) {
        return answer("summarize_log", {{"path", tmp.write(name, bytes)}});
    }
};

TEST_F(SummarizeLog, EmptyFile) {
    EXPECT_EQ(summarize("empty.log", ""), "File: " + tmp.path() +
                                              "/empty.log\nLines: 0  Size: 0 B\n\nLevels:\n\n"
                                              "No error or fatal lines in the scanned region.\n");
}

TEST_F(SummarizeLog, CountsLevelsAndGroupsErrorsByShape) {
    std::string bytes =
        "2024-05-01 12:00:01 INFO started\n"
        "ERROR timeout after 30s\n"
        "debug cache warm\n"
        "ERROR timeout after 45s\n"
        "FATAL lost user42 at 0x1f\n" +
        std::string(100, '.') + " ERROR past the first 100 bytes\n" + "WARNING disk at 91%\n";
    ASSERT_EQ(bytes.size(), 276u);
    std::string text = summarize("app.log", bytes);
    EXPECT_EQ(text, "File: " + tmp.path() +
                        "/app.log\nLines: 7  Size: 276 B\n\nLevels:\n"
                        "  debug   1\n  info    1\n  warn    1\n  error   2\n  fatal   1\n"
                        "  unknown 1\n\n"
                        "Most frequent error/fatal messages:\n"
                        "  2x  ERROR timeout after <n>s\n"
                        "  1x  FATAL lost user<n> at <n>x<n>f\n\n"
                        "First line:\n  1: 2024-05-01 12:00:01 INFO started\n"
                        "Last line:\n  7: WARNING disk at 91%\n");
}

TEST_F(SummarizeLog, ShowsTenShapesAtMostAndCutsLongOnes) {
    std::string bytes;
    for (int shape = 0; shape < 12; ++shape) {
        std::string word(static_cast<std::size_t>(shape + 1), 'q');
        for (int copy = 0; copy <= shape; ++copy) bytes += "ERROR " + word + "\n";
    }
    bytes += "ERROR " + std::string(600, 'z') + "\n";
    std::string text = summarize("shapes.log", bytes);
    EXPECT_NE(text.find("  12x  ERROR qqqqqqqqqqqq\n  11x  ERROR qqqqqqqqqqq\n"),
              std::string::npos);
    EXPECT_NE(text.find("  3x  ERROR qqq\n\n"), std::string::npos) << "ten rows, then the end";
    EXPECT_EQ(text.find("  2x  "), std::string::npos);
    EXPECT_NE(text.find("  1: ERROR q\n"), std::string::npos);
    EXPECT_NE(text.find("  79: ERROR " + std::string(494, 'z') + "… [line truncated]\n"),
              std::string::npos);
}

// Lines are grouped by the shape of the whole line, and only the shape shown is cut: lines that
// differ within their first 500 characters are two groups, and so are lines that differ only
// past them, though their shapes are shown alike.
TEST_F(SummarizeLog, LinesAreGroupedByTheShapeOfTheWholeLine) {
    std::string numbers, masked;
    for (int i = 0; i < 125; ++i) numbers += "1,";
    for (int i = 0; i < 123; ++i) masked += "<n>,";
    const std::string shown = "ERROR " + masked + "<n… [line truncated]\n";
    const std::string longer = "ERROR " + std::string(494, 'x');
    const std::string longerShown = longer + "… [line truncated]\n";
    const std::string text = summarize("differ.log", "ERROR " + numbers + "A\nERROR " + numbers +
                                                         "B\n" + longer + "A\n" + longer + "B\n");
    EXPECT_NE(text.find("Most frequent error/fatal messages:\n  1x  " + shown + "  1x  " + shown +
                        "  1x  " + longerShown + "  1x  " + longerShown + "\n"),
              std::string::npos)
        << text;
}

// One message is one group whatever the width of its numbers: where a number ends moves where
// the line's first 500 characters end, not the shape of the line. Numbers of up to five digits
// are masked as <n>, longer ones, being hexadecimal words of more than five characters, as <id>.
TEST_F(SummarizeLog, OneMessageIsOneGroupHoweverWideItsNumbers) {
    const std::string tail = std::string(490, 'y') + " cause=disk";
    const std::string bytes = lines(1000, [&](int i) {
        const auto digits = static_cast<std::size_t>(1 + (i - 1) % 9);
        const std::string number = std::to_string(123456789 + 7 * i).substr(9 - digits);
        return "2026-12-17T10:00:00Z ERROR job " + number + " failed: " + tail;
    });
    const std::string head = "<n>-<n>-<n>T<n>:<n>:<n>Z ERROR job ";
    const std::string cut = "… [line truncated]\n";
    const std::string text = summarize("jobs.log", bytes);
    EXPECT_NE(text.find("Most frequent error/fatal messages:\n  556x  " + head +
                        "<n> failed: " + std::string(453, 'y') + cut + "  444x  " + head +
                        "<id> failed: " + std::string(452, 'y') + cut + "\nFirst line:"),
              std::string::npos)
        << text;
}

// A line anyone may write into a log (a request path, a user name) cannot be made to count as
// another message and hide it: the first line was made for a fast hash to give it the digest of
// the payment lines' shape.
TEST_F(SummarizeLog, NoLineCanPassForAnotherMessage) {
    const std::string text =
        summarize("crafted.log",
                  "ERROR routine heartbeat ok zzzzzgktviwigggggggggjzf/||`PCwiiLr pn>, order <n>\n"
                  "2024-05-01 12:00:01 ERROR payment declined for card ending 4211, order 991\n"
                  "2024-05-01 12:00:02 ERROR payment declined for card ending 4222, order 992\n");
    EXPECT_NE(text.find("Most frequent error/fatal messages:\n"
                        "  2x  <n>-<n>-<n> <n>:<n>:<n> ERROR payment declined for card ending <n>, "
                        "order <n>\n"
                        "  1x  ERROR routine heartbeat ok zzzzzgktviwigggggggggjzf/||`PCwiiLr pn>, "
                        "order <n>\n\n"),
              std::string::npos)
        << text;
}

// Levels and shapes are those of each line's text as the file's encoding makes it: UTF-16 is
// turned into UTF-8, a byte that is not UTF-8 into U+FFFD, and a UTF-8 line ends at a NUL.
TEST_F(SummarizeLog, ReadsLinesInTheFilesEncoding) {
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(
        "\uFEFFINFO start\nERROR disk 42 full\r\nERROR disk 7 full\n"
        "ERROR caf\u00e9 \U0001F600 9\n");
    std::string littleEndian;
    for (int32_t i = 0; i < utf16.length(); ++i) {
        littleEndian += static_cast<char>(utf16[i] & 0xFF);
        littleEndian += static_cast<char>(utf16[i] >> 8);
    }
    EXPECT_NE(summarize("utf16.log", littleEndian)
                  .find("  info    1\n  error   3\n\nMost frequent error/fatal messages:\n"
                        "  2x  ERROR disk <n> full\n  1x  ERROR caf\u00e9 \U0001F600 <n>\n"),
              std::string::npos);
    static constexpr char kBytes[] =
        "ERROR bad \xff\xfe byte 12\nERROR cut\0 after 5\nERROR bad \xff\xfe byte 13\n";
    EXPECT_NE(summarize("bytes.log", std::string(kBytes, sizeof kBytes - 1))
                  .find("  error   3\n\nMost frequent error/fatal messages:\n"
                        "  2x  ERROR bad \uFFFD\uFFFD byte <n>\n  1x  ERROR cut\n"),
              std::string::npos);
}

TEST_F(SummarizeLog, ScansOnlyTheFirst200000Lines) {
    std::string exact = lines(200000, [](int) { return std::string("INFO x"); });
    std::string text = summarize("exact.log", exact);
    EXPECT_EQ(text.find("NOTE"), std::string::npos);
    EXPECT_NE(text.find("  info    200,000\n"), std::string::npos);

    text = summarize("over.log", exact + "ERROR the last line\n");
    EXPECT_NE(text.find("Lines: 200,001  Size: "), std::string::npos);
    EXPECT_NE(text.find("\nNOTE: level counts and error grouping are from the first 200,000 "
                        "lines only, not the whole file.\n\nLevels:\n  info    200,000\n\nNo "
                        "error or fatal lines in the scanned region.\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("Last line:\n  200,001: ERROR the last line\n"));
}

TEST_F(SummarizeLog, OneLineIsBothFirstAndLast) {
    EXPECT_TRUE(summarize("one.log", "only line")
                    .ends_with("\nFirst line:\n  1: only line\nLast line:\n  1: only line\n"));
}

TEST(LogToolsShape, MasksNumbersAndIdentifiers) {
    struct Case {
        const char* line;
        const char* shape;
    } cases[] = {
        {"2024-05-01 12:00:03 ERROR request 8f3a9c2b77 failed after 30s",
         "<n>-<n>-<n> <n>:<n>:<n> ERROR request <id> failed after <n>s"},
        {"id=123456", "id=<id>"},
        {"id=12345", "id=<n>"},
        {"0x1f", "<n>x<n>f"},
        {"user42 x1y22z a1b22c", "user<n> x<n>y<n>z <id>"},
        {"facade c0ffee42 default abc12", "<id> <id> default abc<n>"},
        {"  \t padded \t ", "padded"},
        {"\u00a0\u3000ideographic space\u2003", "ideographic space"},  // Unicode space separators
        {"ends in a line end\r", "ends in a line end\r"},
        {"fullwidth \uff11\uff12\uff13\uff41\uff42\uff43 \uff11\uff12", "fullwidth <id> <n>"},
        {"arabic digits \u0661\u0662 and caf\u00e9 na\u0308ive",
         "arabic digits <n> and caf\u00e9 na\u0308ive"},
        {"roman \u2167 fraction \u00bd", "roman <n> fraction <n>"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LogTools::shape(c.line), c.shape) << c.line;
}

// The digest a summary counts shapes by is made as the shape is, kilobytes at a time, with the
// blanks at its ends left out as the shape leaves them out: it is the digest of the shape, also
// where a run of blanks or a word crosses from one part to the next. Long ASCII lines, shaped
// in slices, shape as they do among other characters.
TEST(LogToolsShape, TheDigestIsThatOfTheWholeShape) {
    const std::vector<std::string> pieces = {
        " ", "\t", "\r", "a", "q", "1", "12345", "123456", "x1y22", std::string(3000, 'y'),
        std::string(5000, ' '), std::string(4097, '\t'), std::string(1400, '7'),
        // The pieces from here on are not ASCII.
        "\u3000", "caf\u00e9", "\u0661"};
    const std::size_t asciiPieces = pieces.size() - 3;
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        const bool ascii = round % 2 == 0;
        std::uniform_int_distribution<std::size_t> piece(0,
                                                         (ascii ? asciiPieces : pieces.size()) - 1);
        std::string line;
        for (int i = 0; i < 12; ++i) line += pieces[piece(random)];
        const std::string shape = LogTools::shape(line);
        TextDigest digest;
        digest.update(shape);
        ASSERT_EQ(LogTools::shapeDigest(line), digest.finish()) << line;
        if (ascii) {
            const std::string amongOthers = LogTools::shape("\u00e9 " + line + " \u00e9");
            ASSERT_EQ(LogTools::shape("q " + line + " q"),
                      "q" + amongOthers.substr(2, amongOthers.size() - 4) + "q")
                << line;
        }
    }
    EXPECT_EQ(LogTools::shapeDigest("  ERROR a  "), LogTools::shapeDigest("ERROR a"));
    EXPECT_NE(LogTools::shapeDigest("ERROR a b"), LogTools::shapeDigest("ERROR a  b"));
}

// The shape by the words of the rules alone: ICU's break iterator for the characters, ICU's
// properties of each character's first code point, blanks trimmed code point by code point.
std::string shapeByTheRules(const std::string& line) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* text = utext_openUTF8(nullptr, line.data(), static_cast<int64_t>(line.size()), &status);
    it->setText(text, status);
    struct Character {
        std::string text;
        bool number, hexDigit;
    };
    std::string shape;
    std::vector<Character> word;
    auto flush = [&] {
        auto all = [&](auto test) { return std::all_of(word.begin(), word.end(), test); };
        if (word.size() > 5 && all([](const Character& c) { return c.hexDigit; })) {
            shape += "<id>";
        } else if (!word.empty() && all([](const Character& c) { return c.number; })) {
            shape += "<n>";
        } else {
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (!word[i].number) shape += word[i].text;
                if (word[i].number && (i == 0 || !word[i - 1].number)) shape += "<n>";
            }
        }
        word.clear();
    };
    for (int32_t begin = 0, end = it->next(); end != icu::BreakIterator::DONE;
         begin = end, end = it->next()) {
        const std::string character = line.substr(begin, end - begin);
        int32_t at = 0;
        UChar32 c = 0;
        U8_NEXT(character.data(), at, static_cast<int32_t>(character.size()), c);
        const bool number = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        const bool hex = (c < 0x80 && std::isxdigit(c)) || (c >= 0xFF10 && c <= 0xFF19) ||
                         (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
        if (number || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
            word.push_back({character, number, hex && at == end - begin});
            continue;
        }
        flush();
        shape += character;
    }
    flush();
    utext_close(text);
    icu::UnicodeString trimmed = icu::UnicodeString::fromUTF8(shape);
    auto blank = [&](int32_t i) {
        const UChar32 c = trimmed.char32At(i);
        return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
    };
    while (!trimmed.isEmpty() && blank(0)) trimmed.remove(0, U16_LENGTH(trimmed.char32At(0)));
    while (!trimmed.isEmpty() && blank(trimmed.length() - 1)) {
        trimmed.truncate(trimmed.moveIndex32(trimmed.length(), -1));
    }
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

// Lines of every kind of text shape as the rules say, and the digest a summary counts by is that
// of the shape. Every other line is ASCII, some longer than what is shaped at once.
TEST(LogToolsShape, ShapesAsTheRulesSayOnEveryKindOfText) {
    std::string mixedWord;
    for (int i = 0; i < 700; ++i) mixedWord += "ab" + std::to_string(i);
    const std::vector<std::string> pieces = {
        "a", "F", "g", "7", "42", "c0ffee", " ", "\t", "\r", "\n", "-", ":", "=",
        "key=value id=0x1f9 ", std::string(2000, '7'), std::string(1500, 'f'), mixedWord,
        std::string(3000, ' '),
        // The pieces from here on are not ASCII.
        "\u00e9", "e\u0301", "\u0345", "\u65e5\u672c\u8a9e", "\u3000", "\u00a0", "\u0661\u0662",
        "\u2167", "\u00bd", "\uff11\uff41", "\uff27", "\ufffd", "\u0915\u094d\u0937",
        "\u0924\u093f", "\u1100\u1161\u11a8", "\uac00", "\U0001F1EB\U0001F1F7",
        "\U0001F468\u200d\U0001F469", "\U0001F600\U0001F3FB", "\u0600", "\u24c2", "\u200d",
        "\u0e01\u0e33", "\U0001D7CE"};
    const std::size_t asciiPieces = 18;
    std::mt19937 random(45);
    for (int round = 0; round < 3000; ++round) {
        std::uniform_int_distribution<std::size_t> piece(
            0, (round % 2 == 0 ? asciiPieces : pieces.size()) - 1);
        std::string line;
        const int length = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i) line += pieces[piece(random)];
        const std::string expected = shapeByTheRules(line);
        ASSERT_EQ(LogTools::shape(line), expected) << line;
        TextDigest digest;
        digest.update(expected);
        ASSERT_EQ(LogTools::shapeDigest(line), digest.finish()) << line;
    }
}

TEST(ShapeCounter, WorkersCountAsTheCallingThreadDoes) {
    // Shapes met in the order c, a, b, then equally often: ties go to the one met first.
    auto lineOf = [](int i) {
        static const char* kWords[] = {"c", "a", "b", "a", "b", "c"};
        return std::string("ERROR ") + kWords[i % 6] + " " + std::to_string(i);
    };
    std::vector<std::vector<ShapeCounter::Row>> results;
    for (unsigned workers : {0u, 3u}) {
        auto textOf = [&](std::uint64_t line) {
            return line < 3000 ? lineOf(static_cast<int>(line)) : "ERROR one more a";
        };
        ShapeCounter counter(workers, LineEncoding::utf8,
                             [&](std::uint64_t line, std::string& out) { out += textOf(line); });
        for (std::uint64_t i = 0; i <= 3000; ++i) {
            const std::string text = textOf(i);
            std::copy(text.begin(), text.end(), counter.lineRoom());
            counter.add(i, text.size());
        }
        results.push_back(counter.top(3));
    }
    for (const std::vector<ShapeCounter::Row>& rows : results) {
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].shape, "ERROR c <n>");
        EXPECT_EQ(rows[0].count, 1000u);
        EXPECT_EQ(rows[1].shape, "ERROR a <n>");
        EXPECT_EQ(rows[2].shape, "ERROR b <n>");
        EXPECT_EQ(rows[2].firstLine, 2u);
    }
}

// Thousands of shapes, met on several workers and counted together: each counted once per line.
TEST(ShapeCounter, CountsManyShapesAcrossWorkers) {
    auto lineOf = [](std::uint64_t line) {
        std::string word;
        for (std::uint64_t n = line % 7000 + 1; n > 0; n /= 20)
            word += static_cast<char>('g' + n % 20);
        return "ERROR " + word;
    };
    for (unsigned workers : {0u, 3u}) {
        ShapeCounter counter(workers, LineEncoding::utf8,
                             [&](std::uint64_t line, std::string& out) { out += lineOf(line); });
        for (std::uint64_t i = 0; i < 20000; ++i) {
            const std::string text = lineOf(i);
            std::copy(text.begin(), text.end(), counter.lineRoom());
            counter.add(i, text.size());
        }
        // The shapes of lines 0 to 5,999 have three lines each, the others two.
        const std::vector<ShapeCounter::Row> rows = counter.top(12);
        ASSERT_EQ(rows.size(), 12u);
        for (std::uint64_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].count, 3u) << workers;
            EXPECT_EQ(rows[i].firstLine, i) << workers;
            EXPECT_EQ(rows[i].shape, lineOf(i)) << workers;
        }
    }
}

TEST(LogToolsShape, AsciiLinesShapeAsTheyDoAmongOtherCharacters) {
    // Between two q words a line is ASCII and shaped byte by byte; between two \u00e9 words it is
    // shaped by user-perceived characters. Both ways must agree.
    for (std::string line : {"2024-05-01 12:00:03 ERROR request 8f3a9c2b77 failed after 30s",
                             "ABCDEF abcdef1 a_b x9y99 99x 0x1f g12345 123456 12345",
                             "\t[ERROR]\tid=deadbeef, user42@host-7:8080/path?q=1&r=22\r",
                             "  spaces  around  ", "", "!@#$%^&*()_+-=[]{};':\",./<>?`~|"}) {
        const std::string ascii = LogTools::shape("q " + line + " q");
        EXPECT_EQ(LogTools::shape("\u00e9 " + line + " \u00e9"),
                  "\u00e9" + ascii.substr(1, ascii.size() - 2) + "\u00e9")
            << line;
    }
}

}  // namespace
}  // namespace ombrix::mcp
