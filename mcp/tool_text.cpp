#include "mcp/tool_text.h"

#include <bit>
#include <cstring>

#include <endian.h>
#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/bridge/engine_bridge.h"
#include "mcp/character_walk.h"

namespace ombrix::mcp {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid; `*subpart` then holds how
// many bytes form the maximal invalid subpart that one U+FFFD replaces.
std::size_t validSequenceAt(std::string_view s, std::size_t i, std::size_t* subpart) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        *subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            *subpart = k;
            return 0;
        }
        auto c = static_cast<unsigned char>(s[i + k]);
        if (c < lo || c > hi) {
            *subpart = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

void appendUtf16AsUtf8(std::string& out, std::string_view bytes, bool littleEndian) {
    out.reserve(out.size() + bytes.size());
    auto unitAt = [&](std::size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return littleEndian ? static_cast<char16_t>(a | (b << 8))
                            : static_cast<char16_t>((a << 8) | b);
    };
    std::size_t units = bytes.size() / 2;
    for (std::size_t u = 0; u < units; ++u) {
        char16_t unit = unitAt(u * 2);
        if (unit == 0) return;
        if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < units) {
            char16_t low = unitAt((u + 1) * 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++u;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            out += kReplacement;
        else
            appendCodePoint(out, unit);
    }
    if (bytes.size() % 2 != 0) out += kReplacement;
}

struct CharacterWalk {
    std::size_t characters = 0;
    std::size_t byteEnd = 0;  // end of the last character counted
};

// Text in which every byte is a character of its own: ASCII without CR, the one ASCII character
// that can join its neighbour (CR LF) into a single character.
bool isSimple(std::string_view utf8) {
    return isAscii(utf8) && utf8.find('\r') == std::string_view::npos;
}

// Calls `atEnd(byteEnd)` with the end of each character from the start, stopping after `limit`
// of them.
template <typename AtEnd>
void forEachCharacterEnd(std::string_view utf8, std::size_t limit, AtEnd atEnd) {
    if (limit == 0) return;
    if (isSimple(utf8)) {
        for (std::size_t i = 0; i < std::min(limit, utf8.size()); ++i) atEnd(i + 1);
        return;
    }
    std::size_t count = 0;
    forEachCharacter(utf8, [&](const CharacterSpan& c) {
        atEnd(c.end);
        return ++count < limit;
    });
}

// The end of the code point that holds byte `offset` of valid UTF-8 (at most the text's size).
std::size_t endOfCodePointAt(std::string_view utf8, std::size_t offset) {
    std::size_t end = offset + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    return std::min(end, utf8.size());
}

// The start of the code point that holds byte `offset` of valid UTF-8 (the text's size past it).
std::size_t startOfCodePointAt(std::string_view utf8, std::size_t offset) {
    if (offset >= utf8.size()) return utf8.size();
    while (offset > 0 && (static_cast<unsigned char>(utf8[offset]) & 0xC0) == 0x80) --offset;
    return offset;
}

// Counts characters from the start, stopping after `limit` of them.
CharacterWalk walkCharacters(std::string_view utf8, std::size_t limit) {
    CharacterWalk walk;
    forEachCharacterEnd(utf8, limit, [&](std::size_t end) {
        ++walk.characters;
        walk.byteEnd = end;
    });
    return walk;
}

// The code point of one valid UTF-8 sequence.
char32_t codePointOf(std::string_view sequence) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(sequence[0]) & kLeadBits[sequence.size()];
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    return cp;
}

// Appends a backslash, `kind` and `value` in `digits` lower-case hexadecimal digits.
void appendEscape(std::string& out, char kind, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Appends an ASCII byte as an echo shows it: a control as an escape, a backslash doubled.
void appendEchoedAscii(std::string& out, unsigned char b) {
    switch (b) {
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\0':
            out += "\\0";
            return;
        default:
            break;
    }
    if (ox_is_shown_escaped(b) != 0) {
        appendEscape(out, 'x', b, 2);
    } else {
        out += static_cast<char>(b);
    }
}

// A name as the line cut measures it: each byte that is not part of valid UTF-8 becomes a '?',
// a character of one byte, as its echo shows it by one escape; every other byte stays where it
// was. Only the first `size` bytes are made.
std::string measuredName(std::string_view name, std::size_t size) {
    std::string out(name.substr(0, size));
    if (isAscii(out)) return out;
    for (std::size_t i = 0, subpart = 1; i < out.size();) {
        const std::size_t n = validSequenceAt(out, i, &subpart);
        if (n == 0) out[i] = '?';
        i += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace

bool isAscii(std::string_view bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = 0;
    std::uint64_t seen = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
    return (seen & kHighBits) == 0;
}

void appendRepairedUtf8(std::string& out, std::string_view bytes) {
    std::size_t i = validUtf8Prefix(bytes);
    out.append(bytes.substr(0, i));
    if (i == bytes.size()) return;
    // Written into room for the worst case, a replacement character for each byte left, with
    // the valid stretches between invalid parts copied a stretch at a time.
    const std::size_t start = out.size();
    out.resize(start + kReplacement.size() * (bytes.size() - i));
    char* to = out.data() + start;
    while (i < bytes.size()) {
        std::size_t subpart = 1;
        if (validSequenceAt(bytes, i, &subpart) == 0) {
            std::memcpy(to, kReplacement.data(), kReplacement.size());
            to += kReplacement.size();
            i += subpart;
            continue;
        }
        const std::size_t valid = validUtf8Prefix(bytes.substr(i));
        std::memcpy(to, bytes.data() + i, valid);
        to += valid;
        i += valid;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::size_t validUtf8Prefix(std::string_view bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0, subpart = 1;
    auto continues = [&](std::size_t at) { return at < bytes.size() && (s[at] & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        const unsigned char lead = s[i];
        if (lead >= 0x80) {
            // Two and three bytes whose lead allows any continuation, most of all text that is
            // not ASCII, are told valid here; the rest by the full rules.
            if (lead >= 0xC2 && lead <= 0xDF && continues(i + 1)) {
                i += 2;
                continue;
            }
            if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && continues(i + 1) &&
                continues(i + 2)) {
                i += 3;
                continue;
            }
            const std::size_t n = validSequenceAt(bytes, i, &subpart);
            if (n == 0) return i;
            i += n;
            continue;
        }
        // ASCII 32 bytes at a time, then eight, up to the first byte that is not.
        std::uint64_t words[4];
        if (i + sizeof words <= bytes.size()) {
            std::memcpy(words, s + i, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
                i += sizeof words;
                continue;
            }
        }
        if (i + 8 > bytes.size()) {
            ++i;
            continue;
        }
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        word = le64toh(word) & kHighBits;
        i += word == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(word)) / 8;
    }
    return i;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    appendRepairedUtf8(out, bytes);
    return out;
}

void appendDecodedLine(std::string& out, std::string_view bytes, LineEncoding encoding) {
    switch (encoding) {
        case LineEncoding::utf16le:
            return appendUtf16AsUtf8(out, bytes, true);
        case LineEncoding::utf16be:
            return appendUtf16AsUtf8(out, bytes, false);
        case LineEncoding::utf8:
            break;
    }
    appendRepairedUtf8(out, bytes.substr(0, bytes.find('\0')));
}

std::string_view decodedLine(std::string_view bytes, LineEncoding encoding, std::string& scratch) {
    if (encoding == LineEncoding::utf8) {
        bytes = bytes.substr(0, bytes.find('\0'));
        if (validUtf8Prefix(bytes) == bytes.size()) return bytes;
    }
    scratch.clear();
    appendDecodedLine(scratch, bytes, encoding);
    return scratch;
}

std::string decodeLine(std::string_view bytes, LineEncoding encoding) {
    std::string out;
    appendDecodedLine(out, bytes, encoding);
    return out;
}

std::size_t characterCount(std::string_view utf8) {
    return walkCharacters(utf8, utf8.size()).characters;
}

std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    forEachCharacterEnd(utf8, utf8.size(), [&](std::size_t end) {
        out.push_back(utf8.substr(start, end - start));
        start = end;
    });
    return out;
}

namespace {

// lineHead, with the character that crosses the byte bound kept in part (`splitAtBound`) or
// left out.
LineHead headOf(std::string_view utf8, bool splitAtBound) {
    // Below 501 bytes there cannot be 501 characters.
    if (utf8.size() <= kLineCutCharacters) return {utf8, false};
    if (utf8.size() <= kLineCutBytes) {
        const CharacterWalk walk = walkCharacters(utf8, kLineCutCharacters + 1);
        if (walk.characters <= kLineCutCharacters) return {utf8, false};
        return {utf8.substr(0, walkCharacters(utf8, kLineCutCharacters).byteEnd), true};
    }
    // Past the byte bound the text is cut. Whether a character ends at a position depends on the
    // code points before it and the one that starts there, never on later ones, so the walk
    // needs the text only up to the end of the code point that crosses the bound: a character
    // of thousands of marks is not walked to its end.
    const std::string_view head = utf8.substr(0, endOfCodePointAt(utf8, kLineCutBytes));
    std::size_t keptEnd = 0;
    std::size_t kept = 0;
    forEachCharacterEnd(head, kLineCutCharacters, [&](std::size_t end) {
        if (end > kLineCutBytes) return;
        keptEnd = end;
        ++kept;
    });
    if (kept < kLineCutCharacters && splitAtBound) {
        keptEnd = startOfCodePointAt(utf8, kLineCutBytes);
    }
    return {utf8.substr(0, keptEnd), true};
}

}  // namespace

LineHead lineHead(std::string_view utf8) {
    return headOf(utf8, true);
}

std::string cutLine(std::string_view utf8) {
    const LineHead head = lineHead(utf8);
    std::string out(head.text);
    if (head.cut) out += kLineCutMarker;
    return out;
}

std::string numberedLine(std::string_view prefix, std::uint64_t lineNumber, std::string_view utf8) {
    std::string out(prefix);
    out += std::to_string(lineNumber);
    out += ": ";
    out += cutLine(utf8);
    out += '\n';
    return out;
}

std::string lowerCase(std::string_view utf8) {
    std::string out;
    if (isAscii(utf8)) {
        out.reserve(utf8.size());
        for (char c : utf8) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    text.toUTF8String(out);
    return out;
}

std::string echoed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            appendEchoedAscii(out, b);
            ++i;
            continue;
        }
        std::size_t subpart = 1;
        const std::size_t n = validSequenceAt(text, i, &subpart);
        if (n == 0) {
            // Byte by byte, so that each such byte reads back as itself, and a valid sequence
            // right after an invalid lead byte is still shown as the text it is.
            appendEscape(out, 'x', b, 2);
            ++i;
            continue;
        }
        const char32_t cp = codePointOf(text.substr(i, n));
        // The code points every name is shown with escaped (the engine keeps the one list),
        // beyond ASCII: the C1 controls, the line and paragraph separators, at which many
        // clients break a line, and the bidirectional controls.
        if (ox_is_shown_escaped(cp) != 0) {
            appendEscape(out, 'u', cp, 4);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string cutEcho(std::string_view text) {
    // The cut reads no further than the code point that crosses its byte bound; a few bytes more
    // keep a code point that the end of what is measured splits out of that part. A name is cut
    // between characters only: part of one would show another character than the name holds (a
    // flag as half of itself, a letter without some of its marks).
    const std::string measured = measuredName(text, kLineCutBytes + 8);
    const LineHead head = headOf(measured, false);
    std::string out = echoed(text.substr(0, head.text.size()));
    if (head.cut) out += kLineCutMarker;
    return out;
}

void CappedText::append(std::string_view utf8) {
    text_.append(utf8);
    characters_ += characterCount(utf8);
}

bool CappedText::appendIfFits(std::string_view utf8) {
    if (text_.size() + utf8.size() > kAnswerCapBytes - kClosingNotesBytes) return false;
    const std::size_t room = kAnswerCapCharacters - kClosingNotesCharacters;
    if (characters_ > room) return false;
    const std::size_t added = walkCharacters(utf8, room - characters_ + 1).characters;
    if (characters_ + added > room) return false;
    text_.append(utf8);
    characters_ += added;
    return true;
}

}  // namespace ombrix::mcp
