/*
 * Recognises, extracts, re-indents and highlights JSON embedded in arbitrary text, working on byte
 * offsets without building a tree. parseValue picks a branch by the first byte, and parseObject
 * and parseArray call it again one level deeper; a result is the position just past what was
 * accepted, or -1, which is handed straight up. findJsonSpan tries this at the opening brackets in
 * turn, and containsJson and extractJson rest on its answer. prettyPrint and getHighlightSpans
 * never call parseValue: they scan forward once and give a result for malformed text too.
 */
#include "engine/format/json_formatter.h"

namespace ombrix {
namespace {

// Wider than JSON's own whitespace: the parser also steps over vertical tab and form feed, which
// prettyPrint copies.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isOpening(char c) {
    return c == '{' || c == '[';
}

// Signed, so that comparing it with a position of -1 does not turn that position into a huge
// unsigned number.
int64_t length(std::string_view text) {
    return static_cast<int64_t>(text.size());
}

// `pos` must lie within 0 to the length, since substr throws beyond the end.
bool startsWithAt(std::string_view text, int64_t pos, std::string_view word) {
    return text.substr(static_cast<size_t>(pos)).starts_with(word);
}

// The position just past the bracket that closes the container opening at `pos`, counting both
// bracket kinds and skipping strings; the length of the text when nothing closes it.
int64_t containerEnd(std::string_view text, int64_t pos) {
    int64_t depth = 0;
    for (int64_t i = pos; i < length(text); ++i) {
        const char c = text[i];
        if (c == '"') {
            const int64_t end = JsonFormatter::parseString(text, i);
            // An unclosed string swallows the rest of the text, so no bracket after it can close
            // the container.
            if (end < 0) break;
            i = end - 1;
        } else if (isOpening(c)) {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return length(text);
}

void newlineAndIndent(std::string& out, int depth, int indentWidth) {
    out += '\n';
    // prettyPrint's depth falls below zero on stray closing brackets; without this test the cast
    // would ask for an enormous run of spaces.
    if (depth > 0 && indentWidth > 0) out.append(static_cast<size_t>(depth) * indentWidth, ' ');
}

}  // namespace

int64_t JsonFormatter::skipWhitespace(std::string_view text, int64_t pos) {
    while (pos < length(text) && isSpace(text[pos])) ++pos;
    return pos;
}

int64_t JsonFormatter::parseString(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= length(text) || text[pos] != '"') return -1;
    // A backslash escapes exactly the next byte; escapes themselves are not checked.
    for (int64_t i = pos + 1; i < length(text); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped byte, so an escaped quote does not end the string. A
            // backslash as the last byte moves past the end, and the string counts as unclosed.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return -1;
}

// Takes the longest run that looks like a number and leaves what follows to the caller: "-1.5e+3,"
// from 0 gives 7. Leading zeros, "1." and "1e" are accepted as well.
int64_t JsonFormatter::parseNumber(std::string_view text, int64_t pos) {
    const int64_t n = length(text);
    if (pos < 0) return -1;
    if (pos < n && text[pos] == '-') ++pos;
    if (pos >= n || !isDigit(text[pos])) return -1;
    while (pos < n && isDigit(text[pos])) ++pos;
    if (pos < n && text[pos] == '.') {
        ++pos;
        while (pos < n && isDigit(text[pos])) ++pos;
    }
    if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
        while (pos < n && isDigit(text[pos])) ++pos;
    }
    return pos;
}

int64_t JsonFormatter::parseLiteral(std::string_view text, int64_t pos) {
    for (std::string_view word : {"true", "false", "null"}) {
        // Only the prefix is compared: "nullable" gives the position after "null", and an
        // enclosing container then fails on the "a".
        if (startsWithAt(text, pos, word)) return pos + length(word);
    }
    return -1;
}

int64_t JsonFormatter::parseValue(std::string_view text, int64_t pos, int depth) {
    bool tooDeep = false;
    return parseValue(text, pos, depth, tooDeep);
}

int64_t JsonFormatter::parseValue(std::string_view text, int64_t pos, int depth, bool& tooDeep) {
    if (pos < 0) return -1;
    // Bounds the recursion, and with it the stack a hostile nesting can use. The test comes before
    // the kind of value is known, so scalars count as a level: an empty array at depth 64 passes,
    // but a number inside it is at depth 65 and is refused.
    if (depth > kMaxDepth) {
        tooDeep = true;
        return -1;
    }
    pos = skipWhitespace(text, pos);
    if (pos >= length(text)) return -1;
    const char c = text[pos];
    if (c == '"') return parseString(text, pos);
    if (c == '-' || isDigit(c)) return parseNumber(text, pos);
    if (c == '{') return parseObject(text, pos, depth, tooDeep);
    if (c == '[') return parseArray(text, pos, depth, tooDeep);
    return parseLiteral(text, pos);
}

int64_t JsonFormatter::parseObject(std::string_view text, int64_t pos, int depth, bool& tooDeep) {
    const int64_t n = length(text);
    pos = skipWhitespace(text, pos + 1);
    if (pos < n && text[pos] == '}') return pos + 1;
    while (true) {
        // parseString checks the bounds itself, so text that ends here fails cleanly. After a
        // comma it insists on another key, which refuses {"a":1,}.
        pos = parseString(text, pos);
        if (pos < 0) return -1;
        pos = skipWhitespace(text, pos);
        if (pos >= n || text[pos] != ':') return -1;
        pos = parseValue(text, pos + 1, depth + 1, tooDeep);
        if (pos < 0) return -1;
        pos = skipWhitespace(text, pos);
        if (pos >= n) return -1;
        if (text[pos] == '}') return pos + 1;
        if (text[pos] != ',') return -1;
        pos = skipWhitespace(text, pos + 1);
    }
}

int64_t JsonFormatter::parseArray(std::string_view text, int64_t pos, int depth, bool& tooDeep) {
    const int64_t n = length(text);
    pos = skipWhitespace(text, pos + 1);
    if (pos < n && text[pos] == ']') return pos + 1;
    while (true) {
        // After a comma a value must follow: in [1,] the "]" reaches parseLiteral, which returns
        // -1.
        pos = parseValue(text, pos, depth + 1, tooDeep);
        if (pos < 0) return -1;
        pos = skipWhitespace(text, pos);
        if (pos >= n) return -1;
        if (text[pos] == ']') return pos + 1;
        if (text[pos] != ',') return -1;
        pos = skipWhitespace(text, pos + 1);
    }
}

std::pair<int64_t, int64_t> JsonFormatter::findJsonSpan(std::string_view text) {
    // Every bracket is a candidate, also inside an earlier failed one, so that a bracketed
    // prefix such as a level tag does not hide the record after it.
    for (int64_t i = 0; i < length(text); ++i) {
        if (!isOpening(text[i])) continue;
        bool tooDeep = false;
        // In `[INFO] {"a":1}` the bracket at 0 fails on "I" and the one at 7 gives {7, 14}. A tag
        // such as [12] parses as an array itself and is the span returned.
        const int64_t end = parseValue(text, i, 0, tooDeep);
        if (end >= 0) return {i, end};
        // A record nested too deep is refused whole: the containers inside it are parts of it,
        // not a record of their own.
        if (tooDeep) i = containerEnd(text, i) - 1;
    }
    return {-1, -1};
}

bool JsonFormatter::containsJson(std::string_view text) {
    return findJsonSpan(text).first >= 0;
}

std::string JsonFormatter::extractJson(std::string_view text) {
    const auto [start, end] = findJsonSpan(text);
    // Cast to size_t, a start of -1 would make substr throw.
    if (start < 0) return {};
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool JsonFormatter::isValidJson(std::string_view text) {
    const int64_t start = skipWhitespace(text, 0);
    // A bare scalar such as 42 is refused here, although parseValue accepts it.
    if (start >= length(text) || !isOpening(text[start])) return false;
    const int64_t end = parseValue(text, start, 0);
    // The sign must be tested first: skipWhitespace would index the text at -1.
    return end >= 0 && skipWhitespace(text, end) == length(text);
}

int64_t JsonFormatter::matchBalanced(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= length(text) || !isOpening(text[pos])) return -1;
    const char open = text[pos];
    const char close = open == '{' ? '}' : ']';
    int64_t depth = 0;
    for (int64_t i = pos; i < length(text); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = parseString(text, i);
            if (i < 0) return -1;
            // The loop's own increment then lands just past the closing quote.
            --i;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            // The other kind is ignored even when it is crossed: [{]} from 0 gives 3.
            return i + 1;
        }
    }
    return -1;
}

std::string JsonFormatter::prettyPrint(std::string_view text, int indentWidth) {
    std::string out;
    out.reserve(text.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // Tested before the quote, so that an escaped quote is copied without ending the string.
        if (escaped) {
            out += c;
            escaped = false;
        } else if (inString) {
            out += c;
            if (c == '\\') escaped = true;
            if (c == '"') inString = false;
        } else if (c == '"') {
            out += c;
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Layout whitespace is replaced by ours; vertical tab and form feed are kept.
        } else if (c == ',') {
            out += c;
            newlineAndIndent(out, depth, indentWidth);
        } else if (c == ':') {
            out += ": ";
        } else if (isOpening(c)) {
            out += c;
            // The depth rises before the line break here and falls before it at a closing bracket,
            // which therefore lines up with the line that opened it. Empty containers are not
            // special: [] at width 2 becomes "[", a line of two spaces, and "]".
            newlineAndIndent(out, ++depth, indentWidth);
        } else if (c == '}' || c == ']') {
            newlineAndIndent(out, --depth, indentWidth);
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<JsonFormatter::TextSpan> JsonFormatter::getHighlightSpans(std::string_view text) {
    std::vector<TextSpan> spans;
    auto add = [&spans](int64_t start, int64_t len, int kind) {
        spans.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(len), kind});
    };
    const int64_t n = length(text);
    bool keyPosition = true;  // at the start, after "{" and after ","
    int64_t i = 0;
    while (i < n) {
        const char c = text[i];
        int64_t next = i + 1;
        if (c == '"') {
            const int64_t end = parseString(text, i);
            // An unclosed string is highlighted to the end of the text.
            next = end < 0 ? n : end;
            add(i, next - i, keyPosition ? 1 : 2);
            keyPosition = false;
        } else if (c == '-' || isDigit(c)) {
            // Looser than parseNumber: signs, dots and exponents may come in any order, so
            // 2024-01-02 is one span of 10 bytes.
            while (next < n && (isDigit(text[next]) || text[next] == '+' || text[next] == '-' ||
                                text[next] == '.' || text[next] == 'e' || text[next] == 'E')) {
                ++next;
            }
            add(i, next - i, 3);
            keyPosition = false;
        } else if (startsWithAt(text, i, "true") || startsWithAt(text, i, "false")) {
            next = i + (c == 't' ? 4 : 5);
            add(i, next - i, 4);
            keyPosition = false;
        } else if (startsWithAt(text, i, "null")) {
            next = i + 4;
            add(i, 4, 5);
            keyPosition = false;
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            add(i, 1, 6);
            keyPosition = c == '{';
        } else if (c == ':') {
            add(i, 1, 7);
            keyPosition = false;
        } else if (c == ',') {
            add(i, 1, 8);
            keyPosition = true;
        }
        // `next` is past `i` in every branch, so the scan ends. Bytes that match no branch get no
        // span and leave keyPosition as it was.
        i = next;
    }
    return spans;
}

}  // namespace ombrix
