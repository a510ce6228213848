// Text rules shared by every tool of ombrix-mcp: turning line bytes into valid UTF-8, counting
// user-perceived characters, the line cut and the answer cap, each bounded in characters and in
// bytes, and how answers echo names. Stateless functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::mcp {

// Longest text, in user-perceived characters, that a shown line keeps.
inline constexpr std::size_t kLineCutCharacters = 500;
// Longest text, in bytes, that a shown line keeps: room for 500 characters of one code point
// each. One character can carry thousands of combining marks, up to the 64 KiB a line is read
// with, so a count of characters alone does not bound what a line costs.
inline constexpr std::size_t kLineCutBytes = 2000;
// An answer that passes this many user-perceived characters stops listing.
inline constexpr std::size_t kAnswerCapCharacters = 40000;
// An answer that passes this many bytes stops listing, whatever its characters.
inline constexpr std::size_t kAnswerCapBytes = 160000;
inline constexpr std::string_view kLineCutMarker = "… [line truncated]";

// The engine's encoding numbers of a source.
enum class LineEncoding : int { utf8 = 0, utf16le = 1, utf16be = 2 };

// Whether every byte is ASCII (below 0x80). Reads eight bytes at a time.
bool isAscii(std::string_view bytes);

// How many bytes from the start of `bytes` are valid UTF-8. Reads ASCII eight bytes at a time.
std::size_t validUtf8Prefix(std::string_view bytes);

// `bytes` as UTF-8, every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string repairUtf8(std::string_view bytes);
// repairUtf8(bytes) appended to `out`.
void appendRepairedUtf8(std::string& out, std::string_view bytes);

// Line bytes as the engine hands them out (`available` bytes of a buffer, no NUL terminator) to
// UTF-8 text. UTF-8 ends at the first NUL byte; UTF-16 is converted by its byte order, ends at the
// first U+0000, and an odd last byte or an unpaired surrogate becomes U+FFFD.
std::string decodeLine(std::string_view bytes, LineEncoding encoding);
// decodeLine(bytes, encoding) without a copy where the bytes are that text already (UTF-8, valid
// up to its first NUL): a view of `bytes`, else of `scratch`, which it overwrites.
std::string_view decodedLine(std::string_view bytes, LineEncoding encoding, std::string& scratch);
// decodeLine(bytes, encoding) appended to `out`.
void appendDecodedLine(std::string& out, std::string_view bytes, LineEncoding encoding);

// Number of user-perceived characters (extended grapheme clusters) of valid UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// The user-perceived characters of valid UTF-8 text, in order, as views into it.
std::vector<std::string_view> characters(std::string_view utf8);

// What the line cut keeps of a text, and whether that is less than the whole text.
struct LineHead {
    std::string_view text;
    bool cut = false;
};

// The part of valid UTF-8 text that the line cut keeps: the whole of a text of at most 500
// characters and 2,000 bytes, else as many of its first characters as fit both bounds. Whole
// characters are kept, except the one that crosses the byte bound: it keeps the code points that
// fit (a letter loses the marks past the bound) rather than vanish. Reads at most the first
// 2,004 bytes, so its cost does not grow with the text.
LineHead lineHead(std::string_view utf8);

// The line cut: lineHead's text, followed by the marker when it is not the whole text.
std::string cutLine(std::string_view utf8);

// One numbered line of a listing: `prefix`, the 1-based `lineNumber` in plain decimal, ": ", the
// text after the 500-character cut and a line feed.
std::string numberedLine(std::string_view prefix, std::uint64_t lineNumber, std::string_view utf8);

// Lower-case form of UTF-8 text by Unicode's rules, independent of the process locale.
std::string lowerCase(std::string_view utf8);

// A path, pattern or other name as an answer or a message echoes it, as valid UTF-8 in which
// every name reads back to itself alone: a control character shows as \n, \r, \t, \0 or, for the
// other C0 controls and DEL, \xHH; a backslash as \\, so that a name holding a backslash and an n
// is not taken for one holding a line feed; each byte that is not part of valid UTF-8 as \xHH, so
// that names differing only in such bytes do not look alike; the C1 controls, the line and
// paragraph separators and the bidirectional controls as \uHHHH. A file's name or a client's
// pattern then stays within the line that shows it, so every other line of an answer is the
// file's; no escape sequence reaches the client's terminal, and no name shows reordered.
std::string echoed(std::string_view text);

// A client's name or pattern as a message repeats it: cut as a shown line is, at 500 characters
// and 2,000 bytes of the name, each byte that is not UTF-8 counting as one, then echoed, with the
// cut's marker when something was cut. Unlike a line's cut, the cut never keeps part of a
// character: a character that crosses the byte bound is left out whole. A name within both
// bounds is echoed whole, so two such names never echo alike, and a cut never falls inside an
// escape. Its cost does not grow with the text.
std::string cutEcho(std::string_view text);

// Room an answer keeps below the caps for the notes that may close it (what was cut, how much
// was left out): fixed texts of under 200 characters, nearly all of them one byte each.
inline constexpr std::size_t kClosingNotesCharacters = 200;
inline constexpr std::size_t kClosingNotesBytes = 400;

// An answer under construction that keeps its length in user-perceived characters and in bytes.
// Pieces are counted one by one, which is exact as long as each appended piece ends a line: no
// character spans a line feed.
class CappedText {
  public:
    void append(std::string_view utf8);
    // Appends `utf8` when the text stays within both caps with room left for the closing notes;
    // false, appending nothing, when it would not.
    bool appendIfFits(std::string_view utf8);
    // True once the text holds more than 40,000 characters or more than 160,000 bytes.
    bool overCap() const {
        return characters_ > kAnswerCapCharacters || text_.size() > kAnswerCapBytes;
    }
    std::size_t characters() const { return characters_; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::size_t characters_ = 0;
};

}  // namespace ombrix::mcp
