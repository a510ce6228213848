// Walking valid UTF-8 text by user-perceived characters (extended grapheme clusters), with the
// Unicode properties of each character's first code point, for the tools' line cut, their counts
// of characters and summarize_log's shapes.
//
// Most boundaries between characters depend only on the two code points beside them (Unicode's
// segmentation rules GB3 to GB9b): the walk reads those from a table of pairs of break classes,
// one look-up in ICU's code point trie a code point, which is many times cheaper than ICU's
// character break iterator running its rules. A few rules look further back: an emoji joined by
// a zero-width joiner to an emoji before it (GB11), pairs of regional indicators (GB12, GB13),
// and ICU's conjuncts of Indic consonants joined by a virama. Where the table meets a pair that
// one of them may decide, the break iterator takes over from the start of the character that
// holds the pair, and hands the walk back at the first boundary after it that the table decides
// alike. The iterator finds each boundary from the one before it, so the text before the start
// it is given changes nothing: every boundary is the break iterator's.
//
// Stateless functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/ucptrie.h>

namespace ombrix::mcp {

// What a walk knows of a code point: its break class (the low five bits) and the flags below.
using CodePointInfo = std::uint16_t;
inline constexpr CodePointInfo kLetterFlag = 1 << 5;    // Alphabetic
inline constexpr CodePointInfo kNumberFlag = 1 << 6;    // a Numeric_Type other than None
inline constexpr CodePointInfo kHexDigitFlag = 1 << 7;  // 0-9, a-f, A-F and their fullwidth forms
inline constexpr CodePointInfo kBlankFlag = 1 << 8;     // a tab or a space separator

// One user-perceived character: bytes [begin, end) of the text walked.
struct CharacterSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    CodePointInfo first = 0;  // of its first code point
    bool single = true;       // whether it is that code point alone
};

// The properties of code point `c` (a scalar value).
CodePointInfo codePointInfo(char32_t c);

namespace walk_detail {

// Break classes: Grapheme_Cluster_Break, with Extended_Pictographic code points and Indic
// consonants of the class Other set apart, as are the marks that may link a conjunct (a virama,
// or an extending mark of a nonzero combining class), and a class for anything the table does
// not know.
enum BreakClass : std::uint8_t {
    kOther,
    kControl,
    kCr,
    kLf,
    kExtend,
    kZwj,
    kSpacingMark,
    kPrepend,
    kRegionalIndicator,
    kL,
    kV,
    kT,
    kLv,
    kLvt,
    kPictographic,
    kUnknown,
    kLinkingMark,
    kConsonant,
    kClasses,
};
inline constexpr CodePointInfo kClassMask = 0x1F;

// What lies between two code points.
enum Join : std::uint8_t { kBoundary, kSameCharacter, kAskRules };

constexpr Join joinOf(unsigned a, unsigned b) {
    if (a == kUnknown || b == kUnknown) return kAskRules;
    if (a == kCr && b == kLf) return kSameCharacter;                                      // GB3
    if (a == kControl || a == kCr || a == kLf) return kBoundary;                          // GB4
    if (b == kControl || b == kCr || b == kLf) return kBoundary;                          // GB5
    if (a == kL && (b == kL || b == kV || b == kLv || b == kLvt)) return kSameCharacter;  // GB6
    if ((a == kLv || a == kV) && (b == kV || b == kT)) return kSameCharacter;             // GB7
    if ((a == kLvt || a == kT) && b == kT) return kSameCharacter;                         // GB8
    if (b == kExtend || b == kZwj || b == kSpacingMark) return kSameCharacter;  // GB9, GB9a
    if (a == kPrepend) return kSameCharacter;                                   // GB9b
    if (b == kLinkingMark) return kSameCharacter;                               // GB9, GB9a
    if (a == kZwj && b == kPictographic) return kAskRules;                      // GB11
    if (a == kRegionalIndicator && b == kRegionalIndicator) return kAskRules;   // GB12, GB13
    if ((a == kZwj || a == kLinkingMark) && b == kConsonant) return kAskRules;  // conjuncts
    return kBoundary;                                                           // GB999
}

struct JoinTable {
    Join join[kClasses][kClasses];
};

constexpr JoinTable makeJoinTable() {
    JoinTable table{};
    for (unsigned a = 0; a < kClasses; ++a) {
        for (unsigned b = 0; b < kClasses; ++b) table.join[a][b] = joinOf(a, b);
    }
    return table;
}
inline constexpr JoinTable kJoins = makeJoinTable();

inline Join joinBetween(CodePointInfo a, CodePointInfo b) {
    return kJoins.join[a & kClassMask][b & kClassMask];
}

// The trie of every code point's CodePointInfo, made once. Throws std::runtime_error when ICU
// cannot make it.
const UCPTrie* infoTrie();

// The info of the code point at byte `at` of valid UTF-8 text; `at` moves past it.
inline CodePointInfo nextInfo(const UCPTrie* trie, const std::uint8_t* text, std::size_t size,
                              std::size_t& at) {
    const std::uint8_t* p = text + at;
    CodePointInfo info;
    UCPTRIE_FAST_U8_NEXT(trie, UCPTRIE_16, p, text + size, info);
    at = static_cast<std::size_t>(p - text);
    return info;
}

// The ends of the characters of a text by ICU's character break iterator, one after another.
class BreakRules {
  public:
    explicit BreakRules(std::string_view text);
    ~BreakRules();
    BreakRules(const BreakRules&) = delete;
    BreakRules& operator=(const BreakRules&) = delete;

    // The end of the next character, as an offset into the text; 0 after the last.
    std::size_t next();

  private:
    struct State;
    State* state_;
};

// Walks the characters of `text` from `from`, the start of a character, by the table until a
// pair needs the rules. Returns the start of the character that holds that pair, or text.size()
// when the walk ended or `on` stopped it (`stopped` is then set).
template <typename On>
std::size_t walkByTable(const UCPTrie* trie, std::string_view text, std::size_t from, On& on,
                        bool& stopped) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = from;
    CharacterSpan c{from, 0, nextInfo(trie, bytes, size, at), true};
    CodePointInfo previous = c.first;
    while (at < size) {
        const std::size_t start = at;
        const CodePointInfo info = nextInfo(trie, bytes, size, at);
        switch (joinBetween(previous, info)) {
            case kSameCharacter:
                c.single = false;
                break;
            case kBoundary:
                c.end = start;
                if (!on(static_cast<const CharacterSpan&>(c))) {
                    stopped = true;
                    return size;
                }
                c = {start, 0, info, true};
                break;
            case kAskRules:
                return c.begin;
        }
        previous = info;
    }
    c.end = size;
    stopped = !on(static_cast<const CharacterSpan&>(c));
    return size;
}

// Walks the characters of `text` from `from`, the start of a character, by the break iterator,
// up to the first boundary that the table decides alike. Returns that boundary, or text.size()
// when the walk ended or `on` stopped it (`stopped` is then set).
template <typename On>
std::size_t walkByRules(const UCPTrie* trie, std::string_view text, std::size_t from, On& on,
                        bool& stopped) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    BreakRules rules(text.substr(from));
    std::size_t begin = from;
    for (std::size_t end = rules.next(); end != 0; end = rules.next()) {
        end += from;
        std::size_t at = begin;
        CharacterSpan c{begin, end, nextInfo(trie, bytes, size, at), true};
        c.single = at == end;
        if (!on(static_cast<const CharacterSpan&>(c))) {
            stopped = true;
            return size;
        }
        if (end == size) return size;
        // The last code point of this character, and the first of the next.
        std::size_t last = end - 1;
        while ((bytes[last] & 0xC0) == 0x80) --last;
        const CodePointInfo before = nextInfo(trie, bytes, size, last);
        std::size_t after = end;
        if (joinBetween(before, nextInfo(trie, bytes, size, after)) == kBoundary) return end;
        begin = end;
    }
    return size;
}

}  // namespace walk_detail

// Calls `on(const CharacterSpan&)` for each user-perceived character of valid UTF-8 text, in
// order, until it returns false.
template <typename On>
void forEachCharacter(std::string_view utf8, On on) {
    const UCPTrie* trie = walk_detail::infoTrie();
    bool stopped = false;
    std::size_t from = 0;
    while (from < utf8.size() && !stopped) {
        from = walk_detail::walkByTable(trie, utf8, from, on, stopped);
        if (from < utf8.size() && !stopped) {
            from = walk_detail::walkByRules(trie, utf8, from, on, stopped);
        }
    }
}

}  // namespace ombrix::mcp
