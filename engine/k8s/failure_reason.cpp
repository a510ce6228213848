#include "engine/k8s/failure_reason.h"

#include <re2/re2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ombrix {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

// The 8-bit form of ESC [, as the byte itself or as the character U+009B.
constexpr UChar32 kControlSequenceIntroducer = 0x9b;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Where a control sequence whose introducer ends before `i` ends: parameters, intermediates and a
// final byte. A sequence cut short runs to the end of `line`.
size_t endOfControlSequence(std::string_view line, size_t i) {
    const auto inRange = [&](size_t at, char low, char high) {
        return at < line.size() && line[at] >= low && line[at] <= high;
    };
    while (inRange(i, 0x20, 0x3f)) ++i;
    return inRange(i, 0x40, 0x7e) ? i + 1 : i;
}

// Where the escape sequence that begins at `at` (an ESC) ends, as terminals read them: a control
// sequence (ESC [, parameters, intermediates, a final byte); a string (ESC ] an operating-system
// command such as a window title or a link, ESC P, X, ^ or _) up to BEL or the string terminator
// ESC \; else ESC, intermediates and a final byte. A sequence cut short runs to the end of `line`.
size_t endOfEscape(std::string_view line, size_t at) {
    const auto inRange = [&](size_t i, char low, char high) {
        return i < line.size() && line[i] >= low && line[i] <= high;
    };
    size_t i = at + 1;
    if (i == line.size()) return i;
    const char kind = line[i];
    if (kind == '[') return endOfControlSequence(line, i + 1);
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        for (++i; i < line.size(); ++i) {
            if (line[i] == kBell) return i + 1;
            if (line[i] == kEscape && i + 1 < line.size() && line[i + 1] == '\\') return i + 2;
        }
        return i;
    }
    while (inRange(i, 0x20, 0x2f)) ++i;
    return inRange(i, 0x30, 0x7e) ? i + 1 : i;
}

// `line` as valid UTF-8 text without the escape sequences that colour a terminal's text, move its
// cursor or set its title, in their 7-bit form (ESC) and in the 8-bit one of a control sequence
// (the byte 0x9B, or U+009B): they are no part of what the line says. Each byte that is not part
// of UTF-8 becomes U+FFFD, one for each maximal invalid sequence, and so does a NUL, which would
// end the text for whoever reads it as a C string. Other control characters stay.
std::string readableText(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    // Lines are cut well short of what an int32_t counts (FailureReasonReader::kMaxLineBytes).
    const auto length = static_cast<int32_t>(std::min<size_t>(line.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == kEscape) {
            i = static_cast<int32_t>(endOfEscape(line, start));
        } else if (c == kControlSequenceIntroducer ||
                   (c < 0 && i == start + 1 && bytes[start] == kControlSequenceIntroducer)) {
            i = static_cast<int32_t>(endOfControlSequence(line, i));
        } else if (c <= 0) {
            text += kReplacement;
        } else {
            text.append(line.substr(start, i - start));
        }
    }
    return text;
}

// A line without the header kubectl's logger (klog) puts before its messages,
// "E1217 08:39:37.831180    3492 memcache.go:265] ": severity and date, time, thread id, source
// file and line. Another line is returned as it is.
std::string_view withoutLoggerHeader(std::string_view line) {
    static const RE2 header(R"([IWEF]\d{4} \d{2}:\d{2}:\d{2}(?:\.\d+)? +\d+ [^ \]]+:\d+\] ?)");
    re2::StringPiece rest(line.data(), line.size());
    if (!RE2::Consume(&rest, header)) return line;
    return {rest.data(), rest.size()};
}

// What one line of standard error says: its text without escapes, surrounding blanks or its
// logger's header; empty for a line that says nothing.
std::string sayingOf(std::string_view line) {
    constexpr std::string_view kBlanks = " \t";
    const std::string text = readableText(line);
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    const std::string_view trimmed =
        std::string_view(text).substr(first, text.find_last_not_of(kBlanks) + 1 - first);
    return std::string(withoutLoggerHeader(trimmed));
}

// Go reports a crash with its cause first ("panic: ...", or "fatal error: ..." from its runtime)
// and the stacks of its goroutines after, so the last line is a stack frame.
bool startsGoCrash(std::string_view saying) {
    return saying.starts_with("panic: ") || saying.starts_with("fatal error: ");
}

// `text` cut to at most `limit` bytes, before a UTF-8 character it cannot hold whole.
std::string cutBeforeCharacter(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    const auto continues = [&](size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    size_t end = limit;
    // A character takes four bytes at most: a longer run of continuation bytes is no character.
    while (end > 0 && limit - end < 3 && continues(end)) --end;
    if (continues(end)) end = limit;
    text.resize(end);
    return text;
}

// What `line` says, as a reason gives it.
std::string cutSayingOf(std::string_view line) {
    return cutBeforeCharacter(sayingOf(line), kMaxFailureReasonBytes);
}

}  // namespace

std::string failureReason(std::string_view standardError) {
    FailureReasonReader reader;
    reader.read(standardError);
    return reader.reason();
}

void FailureReasonReader::read(std::string_view piece) {
    // Go's crash line is the reason, whatever follows it.
    while (!piece.empty() && crash_.empty()) {
        const size_t end = std::min(piece.find_first_of("\r\n"), piece.size());
        if (end > 0) {
            // Text after a carriage return writes over the line from its start. A terminal would
            // still show the old text past the new, but that is only what was being rewritten.
            if (returned_) line_.clear();
            returned_ = false;
            line_.append(piece.substr(0, std::min(end, kMaxLineBytes - line_.size())));
        }
        if (end == piece.size()) return;
        if (piece[end] == '\r') {
            returned_ = true;
        } else {
            take(line_);
            line_.clear();
            returned_ = false;
        }
        piece.remove_prefix(end + 1);
    }
}

std::string FailureReasonReader::reason() const {
    if (!crash_.empty()) return crash_;
    // The line still being read is the last one, crash or not.
    std::string lastLine = cutSayingOf(line_);
    return lastLine.empty() ? last_ : lastLine;
}

void FailureReasonReader::take(std::string_view line) {
    std::string saying = cutSayingOf(line);
    if (saying.empty()) return;
    if (startsGoCrash(saying)) {
        crash_ = std::move(saying);
    } else {
        last_ = std::move(saying);
    }
}

}  // namespace ombrix
