// The shape by which summarize_log groups error lines: the line with its numbers and long
// hexadecimal words masked and blanks trimmed at both ends. Made as a text for the few shapes a
// summary shows, and otherwise only hashed as it is made, a few kilobytes at a time, so that
// neither a summary's table nor the making of a shape holds a copy of it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "mcp/log_tools.h"
#include "mcp/text_digest.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

bool isHexDigit(UChar32 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
           (c >= 0xFF41 && c <= 0xFF46);
}

bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Bytes of the tabs and space separators that valid UTF-8 text starts with.
std::size_t leadingBlanks(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (!isBlank(c)) break;
        start = next;
    }
    return static_cast<std::size_t>(start);
}

// Bytes of the tabs and space separators that valid UTF-8 text ends with.
std::size_t trailingBlanks(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t end = length;
    while (end > 0) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), 0, previous, c);
        if (!isBlank(c)) break;
        end = previous;
    }
    return static_cast<std::size_t>(length - end);
}

// Drops tabs and space separators from both ends; line ends stay.
std::string_view trimBlanks(std::string_view text) {
    text.remove_prefix(leadingBlanks(text));
    text.remove_suffix(trailingBlanks(text));
    return text;
}

// A shape as text, with the blanks at its ends.
class TextSink {
  public:
    void take(std::string_view chunk) { text_.append(chunk); }
    std::string shape() const { return std::string(trimBlanks(text_)); }

  private:
    std::string text_;
};

// The digest of a shape without the blanks at its ends, made chunk by chunk: blanks before the
// first other character are skipped, and blanks are held back until something other than a
// blank follows them. They are at most the blanks of one line.
class DigestSink {
  public:
    explicit DigestSink(TextDigest& digest) : digest_(digest) {}

    void take(std::string_view chunk) {
        if (!started_) {
            chunk.remove_prefix(leadingBlanks(chunk));
            if (chunk.empty()) return;
            started_ = true;
        }
        const std::size_t kept = chunk.size() - trailingBlanks(chunk);
        if (kept > 0) {
            digest_.update(blanks_);
            blanks_.clear();
            digest_.update(chunk.substr(0, kept));
        }
        blanks_.append(chunk.substr(kept));
    }
    Digest256 value() { return digest_.finish(); }

  private:
    TextDigest& digest_;
    std::string blanks_;  // after the last character that is not a blank
    bool started_ = false;
};

// Gathers the pieces of a shape into chunks of a few kilobytes for `Sink`, which then takes
// a chunk at a time, not a piece. Pieces are whole code points, and so are chunks.
template <typename Sink>
class ShapeWriter {
  public:
    static constexpr std::size_t kChunk = 16 << 10;

    explicit ShapeWriter(Sink& sink) : sink_(sink) {}

    void put(std::string_view piece) {
        if (piece.size() > kChunk - used_) {
            flush();
            if (piece.size() > kChunk) {
                sink_.take(piece);
                return;
            }
        }
        std::memcpy(chunk_ + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void put(const unsigned char* begin, const unsigned char* end) {
        put(std::string_view(reinterpret_cast<const char*>(begin),
                             static_cast<std::size_t>(end - begin)));
    }

    // Where up to `bytes` (at most kChunk) may be written next, to be followed by advance() to
    // the end of what was written.
    char* reserve(std::size_t bytes) {
        if (bytes > kChunk - used_) flush();
        return chunk_ + used_;
    }
    void advance(const char* end) { used_ = static_cast<std::size_t>(end - chunk_); }

    void flush() {
        if (used_ > 0) sink_.take(std::string_view(chunk_, used_));
        used_ = 0;
    }

  private:
    Sink& sink_;
    char chunk_[kChunk];
    std::size_t used_ = 0;
};

constexpr std::string_view kNumber = "<n>";
constexpr std::string_view kIdentifier = "<id>";

constexpr unsigned kWord = 1, kDigit = 2, kHex = 4;

// What each byte is to a shape: part of a word (letter or digit), a digit, a hexadecimal digit.
constexpr std::array<unsigned char, 256> asciiClasses() {
    std::array<unsigned char, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = kWord | kDigit | kHex;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 32] = kWord | (c <= 'f' ? kHex : 0);
    return table;
}
constexpr std::array<unsigned char, 256> kClass = asciiClasses();

// A word of ASCII letters and digits whose classes all share `all` and together make `any`, by
// the rules of putWord below, written at `out`, which has room for three bytes a byte of the word
// (a digit becomes "<n>"). Returns the end of what it wrote.
char* writeAsciiWord(const unsigned char* word, const unsigned char* end, unsigned all,
                     unsigned any, char* out) {
    if (end - word > 5 && (all & kHex))
        return std::copy(kIdentifier.begin(), kIdentifier.end(), out);
    if (all & kDigit) return std::copy(kNumber.begin(), kNumber.end(), out);
    if (!(any & kDigit)) return std::copy(word, end, out);
    while (word < end) {
        if (!(kClass[*word] & kDigit)) {
            *out++ = static_cast<char>(*word++);
            continue;
        }
        out = std::copy(kNumber.begin(), kNumber.end(), out);
        while (word < end && (kClass[*word] & kDigit)) ++word;
    }
    return out;
}

// The shape of ASCII text written at `out`, which has room for three bytes a byte of the text.
// Returns the end of what it wrote.
char* writeAsciiShape(const unsigned char* in, const unsigned char* end, char* out) {
    while (in < end) {
        while (in < end && !(kClass[*in] & kWord)) *out++ = static_cast<char>(*in++);
        const auto* word = in;
        unsigned all = kWord | kDigit | kHex, any = 0;
        for (; in < end && (kClass[*in] & kWord); ++in) {
            all &= kClass[*in];
            any |= kClass[*in];
        }
        if (in > word) out = writeAsciiWord(word, in, all, any, out);
    }
    return out;
}

// The end of the slice of ASCII text from `in` that is shaped at once: at most `limit` bytes,
// ending between two words, unless a single word is longer; then the slice is that word.
const unsigned char* sliceEnd(const unsigned char* in, const unsigned char* end,
                              std::size_t limit) {
    if (static_cast<std::size_t>(end - in) <= limit) return end;
    const unsigned char* cut = in + limit;
    auto inWord = [](const unsigned char* at) {
        return (kClass[at[-1]] & kWord) && (kClass[at[0]] & kWord);
    };
    const unsigned char* back = cut;
    while (back > in && inWord(back)) --back;
    if (back > in) return back;
    while (cut < end && inWord(cut)) ++cut;
    return cut;
}

// A word of ASCII letters and digits longer than a slice, by the rules of putWord below, in
// pieces.
template <typename Sink>
void putLongAsciiWord(const unsigned char* word, const unsigned char* end, ShapeWriter<Sink>& out) {
    unsigned all = kWord | kDigit | kHex, any = 0;
    for (const auto* c = word; c < end; ++c) {
        all &= kClass[*c];
        any |= kClass[*c];
    }
    if (all & kHex) return out.put(kIdentifier);
    if (all & kDigit) return out.put(kNumber);
    if (!(any & kDigit)) return out.put(word, end);
    while (word < end) {
        const auto* run = word;
        while (word < end && !(kClass[*word] & kDigit)) ++word;
        if (word > run) out.put(run, word);
        if (word == end) break;
        out.put(kNumber);
        while (word < end && (kClass[*word] & kDigit)) ++word;
    }
}

// The shape of a line of ASCII text, byte by byte: every byte is a character of its own there
// (a CR LF pair, the one ASCII cluster of two, is neither letter nor number), the letters and
// numbers are A-Z, a-z and 0-9, and the only space separator is the space. Slices of the line
// are written straight into the writer's chunk, where room is made first for the longest shape a
// slice can have.
template <typename Sink>
void putAsciiShape(std::string_view line, ShapeWriter<Sink>& out) {
    constexpr std::size_t kSlice = ShapeWriter<Sink>::kChunk / 3;
    const auto* in = reinterpret_cast<const unsigned char*>(line.data());
    const auto* end = in + line.size();
    while (in < end) {
        const auto* slice = sliceEnd(in, end, kSlice);
        const auto bytes = static_cast<std::size_t>(slice - in);
        if (bytes <= kSlice) {
            out.advance(writeAsciiShape(in, slice, out.reserve(3 * bytes)));
        } else {
            putLongAsciiWord(in, slice, out);
        }
        in = slice;
    }
}

// One user-perceived character, classified by its first code point as Unicode sees it.
struct Character {
    std::string_view text;
    bool letter = false;
    bool number = false;
    bool hexDigit = false;  // only a character of one code point can be one
};

Character classify(std::string_view text) {
    Character out{text};
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return out;
    out.number = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    out.letter = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
    out.hexDigit = i == length && isHexDigit(c);
    return out;
}

// A run of letters and numbers, turned into its shape: long hexadecimal words are identifiers,
// numbers are numbers, and the digits inside other words are masked run by run.
template <typename Sink>
void putWord(const std::vector<Character>& word, ShapeWriter<Sink>& out) {
    if (word.size() > 5 &&
        std::all_of(word.begin(), word.end(), [](const Character& c) { return c.hexDigit; })) {
        return out.put(kIdentifier);
    }
    if (std::all_of(word.begin(), word.end(), [](const Character& c) { return c.number; })) {
        return out.put(kNumber);
    }
    bool inNumber = false;
    for (const Character& c : word) {
        if (c.number && !inNumber) out.put(kNumber);
        if (!c.number) out.put(c.text);
        inNumber = c.number;
    }
}

// The shape of valid UTF-8 text, user-perceived character by character.
template <typename Sink>
void putUnicodeShape(std::string_view text, ShapeWriter<Sink>& out) {
    std::vector<Character> word;
    for (std::string_view piece : characters(text)) {
        Character c = classify(piece);
        if (c.letter || c.number) {
            word.push_back(c);
            continue;
        }
        if (!word.empty()) putWord(word, out);
        word.clear();
        out.put(piece);
    }
    if (!word.empty()) putWord(word, out);
}

// The shape of the whole of `line`, valid UTF-8, blanks at its ends included, into `sink`.
template <typename Sink>
void makeShape(std::string_view line, Sink& sink) {
    ShapeWriter<Sink> out(sink);
    // Walking user-perceived characters with their Unicode properties is needed only where a line
    // holds more than ASCII; error lines mostly do not, and summaries shape many of them.
    if (isAscii(line)) {
        putAsciiShape(line, out);
    } else {
        putUnicodeShape(line, out);
    }
    out.flush();
}

}  // namespace

std::string LogTools::shape(std::string_view line) {
    TextSink sink;
    makeShape(line, sink);
    return sink.shape();
}

std::string LogTools::shownShape(std::string_view line) {
    return cutLine(shape(line));
}

Digest256 LogTools::shapeDigest(std::string_view line) {
    // One context a thread, started afresh by each digest it finishes.
    thread_local TextDigest digest;
    DigestSink sink(digest);
    makeShape(line, sink);
    return sink.value();
}

}  // namespace ombrix::mcp
