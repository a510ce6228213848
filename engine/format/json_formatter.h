// JsonFormatter: finds the first JSON object or array embedded in a log line and re-indents it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

// A tolerant recogniser for the JSON record of a log line, not a validator: it accepts what such
// a record looks like and re-indents it byte by byte without decoding strings or numbers, so the
// output shows exactly the line's bytes. Positions are byte offsets into the text; failures are
// -1. Stateless static functions; any thread.
class JsonFormatter {
  public:
    // Containers may nest this deep below the outermost one (depth 0): 65 levels in all.
    static constexpr int kMaxDepth = 64;

    struct TextSpan {
        uint64_t start = 0;
        uint64_t length = 0;
        // 1 key string, 2 other string, 3 number, 4 true/false, 5 null, 6 bracket, 7 colon,
        // 8 comma.
        int kind = 0;
        bool operator==(const TextSpan&) const = default;
    };

    // Some "{" or "[" in the text begins a value that parseValue accepts.
    static bool containsJson(std::string_view text);
    // The bytes of the first such value, brackets included; empty when there is none.
    static std::string extractJson(std::string_view text);
    // {start, end} of the first such value, or {-1, -1}. A value nested too deep is refused with
    // everything inside it.
    static std::pair<int64_t, int64_t> findJsonSpan(std::string_view text);
    // The text starts (after whitespace) with an object or array that parses, followed only by
    // whitespace.
    static bool isValidJson(std::string_view text);
    // The text re-indented by indentWidth spaces per level, without a trailing newline.
    static std::string prettyPrint(std::string_view text, int indentWidth);

    // The position just past the value at pos, or -1.
    static int64_t parseValue(std::string_view text, int64_t pos, int depth);
    // pos must hold a double quote; the position just past the closing quote, or -1.
    static int64_t parseString(std::string_view text, int64_t pos);
    static int64_t parseNumber(std::string_view text, int64_t pos);
    // The first non-whitespace position at or after pos (or the length).
    static int64_t skipWhitespace(std::string_view text, int64_t pos);
    // For a "{" or "[" at pos, the position just past the bracket of the same kind that balances
    // it (only that kind counted, strings skipped), else -1.
    static int64_t matchBalanced(std::string_view text, int64_t pos);
    // Syntax-highlighting spans over the text, in text order.
    static std::vector<TextSpan> getHighlightSpans(std::string_view text);

  private:
    // parseValue that also says whether it failed on nesting deeper than kMaxDepth.
    static int64_t parseValue(std::string_view text, int64_t pos, int depth, bool& tooDeep);
    static int64_t parseObject(std::string_view text, int64_t pos, int depth, bool& tooDeep);
    static int64_t parseArray(std::string_view text, int64_t pos, int depth, bool& tooDeep);
    static int64_t parseLiteral(std::string_view text, int64_t pos);
};

}  // namespace ombrix
