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

#include "mcp/character_walk.h"
#include "mcp/log_tools.h"
#include "mcp/text_digest.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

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
    // Starts afresh, whatever `digest` was left holding.
    explicit DigestSink(TextDigest& digest) : digest_(digest) { digest_.reset(); }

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

// Room past what a writer reserves that writeAsciiShape may scribble on: it copies short runs
// 16 bytes at a time, and the next run writes over what lay past the last one.
constexpr std::size_t kScribble = 16;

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

    // Where up to `bytes` (at most kChunk) may be written next, and kScribble bytes past them
    // scribbled on, to be followed by advance() to the end of what was written.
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
    char chunk_[kChunk + kScribble];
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

// Copies `n` bytes from `from`, of which at least `readable` may be read, to `out`, which has
// kScribble bytes of room past them. Returns the end of the copy.
char* copyRun(const unsigned char* from, std::size_t n, std::size_t readable, char* out) {
    if (n <= 16 && readable >= 16) {
        std::memcpy(out, from, 16);
    } else {
        std::memcpy(out, from, n);
    }
    return out + n;
}

// Writes "<n>" or "<id>" at `out`, which has kScribble bytes of room past it.
char* writeMarker(std::string_view marker, char* out) {
    char four[4] = {};
    std::memcpy(four, marker.data(), marker.size());
    std::memcpy(out, four, 4);
    return out + marker.size();
}

// A word of ASCII letters and digits whose classes all share `all` and together make `any`, by
// the rules of putWord below, written at `out`, which has room for three bytes a byte of the word
// (a digit becomes "<n>") and kScribble bytes more; `readable` bytes may be read from the word's
// start. Returns the end of what it wrote.
char* writeAsciiWord(const unsigned char* word, const unsigned char* end, std::size_t readable,
                     unsigned all, unsigned any, char* out) {
    const auto length = static_cast<std::size_t>(end - word);
    if (length > 5 && (all & kHex)) return writeMarker(kIdentifier, out);
    if (all & kDigit) return writeMarker(kNumber, out);
    if (!(any & kDigit)) return copyRun(word, length, readable, out);
    while (word < end) {
        if (!(kClass[*word] & kDigit)) {
            *out++ = static_cast<char>(*word++);
            continue;
        }
        out = writeMarker(kNumber, out);
        while (word < end && (kClass[*word] & kDigit)) ++word;
    }
    return out;
}

// The shape of ASCII text written at `out`, which has room for three bytes a byte of the text
// and kScribble bytes more. Returns the end of what it wrote.
char* writeAsciiShape(const unsigned char* in, const unsigned char* end, char* out) {
    while (in < end) {
        while (in < end && !(kClass[*in] & kWord)) *out++ = static_cast<char>(*in++);
        const auto* word = in;
        unsigned all = kWord | kDigit | kHex, any = 0;
        for (; in < end && (kClass[*in] & kWord); ++in) {
            all &= kClass[*in];
            any |= kClass[*in];
        }
        if (in > word) {
            out = writeAsciiWord(word, in, static_cast<std::size_t>(end - word), all, any, out);
        }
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

// A run of letters and numbers met in a walk by characters, as a stretch of the text, with what
// putWord needs to know of its characters.
struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t characters = 0;
    bool hexDigits = true;  // a character of one code point can be one
    bool numbers = true;
    bool inNumber = false;
    // The stretches of consecutive number characters.
    std::vector<std::pair<std::size_t, std::size_t>> numberRuns;

    void start(std::size_t at) {
        begin = end = at;
        characters = 0;
        hexDigits = numbers = true;
        inNumber = false;
        numberRuns.clear();
    }
    void add(const CharacterSpan& c) {
        ++characters;
        hexDigits = hexDigits && c.single && (c.first & kHexDigitFlag);
        const bool number = c.first & kNumberFlag;
        numbers = numbers && number;
        if (number && inNumber) {
            numberRuns.back().second = c.end;
        } else if (number) {
            numberRuns.emplace_back(c.begin, c.end);
        }
        inNumber = number;
        end = c.end;
    }
};

// A run of letters and numbers, turned into its shape: long hexadecimal words are identifiers,
// numbers are numbers, and the digits inside other words are masked run by run.
template <typename Sink>
void putWord(std::string_view text, const Word& word, ShapeWriter<Sink>& out) {
    if (word.characters > 5 && word.hexDigits) return out.put(kIdentifier);
    if (word.numbers) return out.put(kNumber);
    std::size_t from = word.begin;
    for (const auto& [begin, end] : word.numberRuns) {
        out.put(text.substr(from, begin - from));
        out.put(kNumber);
        from = end;
    }
    out.put(text.substr(from, word.end - from));
}

// The shape of valid UTF-8 text, user-perceived character by character. A character is a letter
// or a number by its first code point. What lies between words is copied a stretch at a time.
template <typename Sink>
void putUnicodeShape(std::string_view text, ShapeWriter<Sink>& out) {
    Word word;
    bool inWord = false;
    std::size_t copiedTo = 0;  // the end of what is written or part of the word
    forEachCharacter(text, [&](const CharacterSpan& c) {
        if (c.first & (kLetterFlag | kNumberFlag)) {
            if (!inWord) {
                out.put(text.substr(copiedTo, c.begin - copiedTo));
                word.start(c.begin);
                inWord = true;
            }
            word.add(c);
        } else if (inWord) {
            putWord(text, word, out);
            copiedTo = word.end;
            inWord = false;
        }
        return true;
    });
    if (inWord) {
        putWord(text, word, out);
    } else {
        out.put(text.substr(copiedTo));
    }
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
