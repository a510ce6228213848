// read_lines and tail_log: the exact output, windows past the end, empty files, the cap, and
// lines as they are shown (cut, ended at a NUL byte, decoded from UTF-16).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/tool_test_support.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {
namespace {

using nlohmann::json;

class LineTools : public test::ToolTest {
  protected:
    void SetUp() override {
        path = tmp.write("99.log", lines(99, [](int i) { return "line " + std::to_string(i); }));
    }
    std::string read(json arguments) {
        arguments["path"] = path;
        return answer("read_lines", arguments);
    }
    std::string path;
};

TEST_F(LineTools, ReadLinesShowsAWindow) {
    EXPECT_EQ(read({{"start_line", 2}, {"count", 3}}),
              path + " lines 2–4 of 99:\n\n  2: line 2\n  3: line 3\n  4: line 4\n");
    EXPECT_EQ(read({{"start_line", 99}, {"count", 50}}),
              path + " lines 99–99 of 99:\n\n  99: line 99\n");
    EXPECT_EQ(test::occurrences(read({{"start_line", 1}}), ": line "), 50u);
    EXPECT_EQ(test::occurrences(read({{"start_line", 1.0}, {"count", 0}}), ": line "), 1u);
}

TEST_F(LineTools, ReadLinesRefusals) {
    std::string required = "`start_line` is required and is 1-based";
    struct Case {
        const char* name;
        json start;  // null: absent
        std::string message;
    } cases[] = {
        {"absent", nullptr, required},
        {"zero", 0, required},
        {"negative", -4, required},
        {"a string", "5", required},
        {"a fraction", 1.5, required},
        {"past the end", 100, "start_line 100 is past the end of the file (99 lines)"},
        {"far past the end", 9223372036854775807,
         "start_line 9223372036854775807 is past the end of the file (99 lines)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json arguments = {{"path", path}};
        if (!c.start.is_null()) arguments["start_line"] = c.start;
        EXPECT_EQ(failure("read_lines", arguments), c.message);
    }
}

TEST_F(LineTools, TailShowsTheLastLines) {
    EXPECT_EQ(answer("tail_log", {{"path", path}, {"count", 2}}),
              "Last 2 lines of " + path + " (99 total):\n\n  98: line 98\n  99: line 99\n");
    EXPECT_EQ(answer("tail_log", {{"path", path}, {"count", 1}}),
              "Last 1 line of " + path + " (99 total):\n\n  99: line 99\n");
    std::string all = answer("tail_log", {{"path", path}, {"count", 500}});
    EXPECT_TRUE(all.starts_with("Last 99 lines of " + path + " (99 total):\n\n  1: line 1\n"));
    EXPECT_TRUE(all.ends_with("  99: line 99\n"));
    EXPECT_TRUE(answer("tail_log", {{"path", path}}).starts_with("Last 50 lines of "));
}

TEST_F(LineTools, EmptyFilesAreOrdinaryAnswers) {
    path = tmp.write("empty.log", "");
    EXPECT_EQ(read({{"start_line", 1}}), path + " is empty.");
    EXPECT_EQ(answer("tail_log", {{"path", path}}), path + " is empty.");
    EXPECT_EQ(failure("read_lines", {{"path", path}}), "`start_line` is required and is 1-based");
}

TEST_F(LineTools, LinesAreCutEndedAtNulAndDecoded) {
    // 500 two-byte characters are 500 characters, not 1,000.
    std::string twoByte;
    for (int i = 0; i < 500; ++i) twoByte += "\xC3\xA9";
    path = tmp.write("odd.log", std::string(500, 'a') + "\n" + std::string(501, 'b') + "\n" +
                                    twoByte + "\n" + std::string("nul\0byte\n", 9));
    EXPECT_EQ(read({{"start_line", 1}}),
              path + " lines 1–4 of 4:\n\n  1: " + std::string(500, 'a') + "\n  2: " +
                  std::string(500, 'b') + "… [line truncated]\n  3: " + twoByte + "\n  4: nul\n");

    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("first\r\nsecond\n")) utf16 += std::string{c, '\0'};
    path = tmp.write("utf16.log", utf16);
    EXPECT_EQ(answer("tail_log", {{"path", path}}),
              "Last 2 lines of " + path + " (2 total):\n\n  1: first\n  2: second\n");
}

TEST_F(LineTools, AnswersStopPastTheCap) {
    path = tmp.write("wide.log",
                     lines(1000, [](int i) { return std::to_string(i) + std::string(95, '.'); }));
    std::string text = read({{"start_line", 1}, {"count", 1000}});
    std::size_t shown = test::occurrences(text, "....\n");
    EXPECT_GT(shown, 300u);
    EXPECT_LT(shown, 1000u);
    EXPECT_TRUE(
        text.ends_with("\n[response size limit reached at line " + std::to_string(shown) + "]\n"));
}

// The numbers of the lines a listing shows ("  N: " at the start of a line), in answer order.
std::vector<std::uint64_t> shownLineNumbers(const std::string& text) {
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("  ") && line.find(": ") != std::string::npos) {
            numbers.push_back(std::stoull(line.substr(2, line.find(": ") - 2)));
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return numbers;
}

// A tail too long for the answer shows its last lines, not its first: the lines that fit, in
// file order, without a gap, up to the file's last line, and a header that says how many of the
// lines asked for those are. Both caps count: characters, and bytes (a character with hundreds of
// combining marks is one character of over a thousand bytes).
TEST_F(LineTools, TailPastTheCapShowsTheLastLinesThatFit) {
    std::string accented = "a";
    for (int i = 0; i < 600; ++i) accented += "\xCC\x81";  // U+0301 COMBINING ACUTE ACCENT
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"characters", std::string(95, '.')},
        {"bytes", accented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        path = tmp.write(std::string(c.name) + ".log",
                         lines(1000, [&](int i) { return std::to_string(i) + c.line; }));
        const std::string text = answer("tail_log", {{"path", path}, {"count", 1000}});
        const std::vector<std::uint64_t> numbers = shownLineNumbers(text);
        ASSERT_GT(numbers.size(), 100u);
        EXPECT_LT(numbers.size(), 1000u);
        EXPECT_EQ(numbers.back(), 1000u);
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "at " << i;
        }
        EXPECT_TRUE(text.starts_with("Last " + std::to_string(numbers.size()) +
                                     " of the 1,000 lines asked of " + path +
                                     " (1,000 total):\n\n  " + std::to_string(numbers.front()) +
                                     ": " + std::to_string(numbers.front())))
            << text.substr(0, 200);
        EXPECT_TRUE(
            text.ends_with("  1000: 1000" + c.line + "\n\n[response size limit reached]\n"));
        EXPECT_LE(characterCount(text), kAnswerCapCharacters);
        EXPECT_LE(text.size(), kAnswerCapBytes);
    }
}

}  // namespace
}  // namespace ombrix::mcp
