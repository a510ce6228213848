#include "mcp/character_walk.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/umutablecptrie.h>
#include <unicode/uset.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace ombrix::mcp {

namespace {

using namespace walk_detail;

bool isHexDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
           (c >= 0xFF41 && c <= 0xFF46);
}

BreakClass otherClassOf(UChar32 c) {
    const bool pictographic = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    const bool consonant =
        u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_CONSONANT;
    if (pictographic && consonant) return kUnknown;
    return pictographic ? kPictographic : consonant ? kConsonant : kOther;
}

// A mark that a conjunct's rule may see between two consonants: every virama, and every extending
// mark of a nonzero combining class (more than the rule names, in any script: the rules then
// decide).
bool mayLinkConsonants(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_VIRAMA ||
           u_getCombiningClass(c) != 0;
}

BreakClass breakClassOf(UChar32 c) {
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
            return otherClassOf(c);
        case U_GCB_CONTROL:
            return kControl;
        case U_GCB_CR:
            return kCr;
        case U_GCB_LF:
            return kLf;
        case U_GCB_EXTEND:
            return mayLinkConsonants(c) ? kLinkingMark : kExtend;
        case U_GCB_ZWJ:
            return kZwj;
        case U_GCB_SPACING_MARK:
            return mayLinkConsonants(c) ? kLinkingMark : kSpacingMark;
        case U_GCB_PREPEND:
            return kPrepend;
        case U_GCB_REGIONAL_INDICATOR:
            return kRegionalIndicator;
        case U_GCB_L:
            return kL;
        case U_GCB_V:
            return kV;
        case U_GCB_T:
            return kT;
        case U_GCB_LV:
            return kLv;
        case U_GCB_LVT:
            return kLvt;
        default:
            // The classes of older Unicode versions, and any to come: the rules decide.
            return kUnknown;
    }
}

// Adds the start of every range of `map` (and the code point after each range) to `starts`.
void addRangeStarts(const UCPMap* map, std::vector<UChar32>& starts) {
    for (UChar32 start = 0, end; (end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr,
                                                        nullptr, nullptr)) >= 0;
         start = end + 1) {
        starts.push_back(start);
    }
}

void addRangeStarts(const USet* set, std::vector<UChar32>& starts) {
    const int32_t ranges = uset_getRangeCount(set);
    for (int32_t i = 0; i < ranges; ++i) {
        UChar32 start = 0, end = 0;
        UErrorCode status = U_ZERO_ERROR;
        uset_getItem(set, i, &start, &end, nullptr, 0, &status);
        starts.push_back(start);
        starts.push_back(end + 1);
    }
}

struct TrieCloser {
    void operator()(UMutableCPTrie* trie) const { umutablecptrie_close(trie); }
};

// A trie of CodePointInfo, set range by range: the code points are split where any property the
// info holds changes, and each stretch takes the info of its first code point.
UCPTrie* buildInfoTrie() {
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar32> starts = {0, '\t', '\t' + 1};
    addRangeStarts(u_getIntPropertyMap(UCHAR_GRAPHEME_CLUSTER_BREAK, &status), starts);
    addRangeStarts(u_getIntPropertyMap(UCHAR_NUMERIC_TYPE, &status), starts);
    addRangeStarts(u_getIntPropertyMap(UCHAR_INDIC_SYLLABIC_CATEGORY, &status), starts);
    addRangeStarts(u_getIntPropertyMap(UCHAR_CANONICAL_COMBINING_CLASS, &status), starts);
    addRangeStarts(u_getBinaryPropertySet(UCHAR_ALPHABETIC, &status), starts);
    addRangeStarts(u_getBinaryPropertySet(UCHAR_EXTENDED_PICTOGRAPHIC, &status), starts);
    std::unique_ptr<USet, void (*)(USet*)> spaces(uset_openEmpty(), uset_close);
    uset_applyIntPropertyValue(spaces.get(), UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, &status);
    if (U_FAILURE(status)) return nullptr;
    addRangeStarts(spaces.get(), starts);
    for (char32_t from : {U'0', U'A', U'a', U'\uFF10', U'\uFF21', U'\uFF41'}) {
        starts.push_back(static_cast<UChar32>(from));
        starts.push_back(static_cast<UChar32>(from + (from == U'0' || from == U'\uFF10' ? 10 : 6)));
    }
    starts.push_back(0x110000);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    std::unique_ptr<UMutableCPTrie, TrieCloser> trie(
        umutablecptrie_open(kUnknown, kUnknown, &status));
    for (std::size_t i = 0; i + 1 < starts.size() && U_SUCCESS(status); ++i) {
        if (starts[i] > 0x10FFFF) break;
        const UChar32 last = std::min<UChar32>(starts[i + 1] - 1, 0x10FFFF);
        umutablecptrie_setRange(trie.get(), starts[i], last,
                                codePointInfo(static_cast<char32_t>(starts[i])), &status);
    }
    UCPTrie* built = umutablecptrie_buildImmutable(trie.get(), UCPTRIE_TYPE_FAST,
                                                   UCPTRIE_VALUE_BITS_16, &status);
    if (U_FAILURE(status)) {
        ucptrie_close(built);
        return nullptr;
    }
    return built;
}

// Making a break iterator loads rule data: one a thread is made once and reused. A walk that
// starts while another on the same thread uses it makes its own.
struct ThreadIterator {
    std::unique_ptr<icu::BreakIterator> iterator;
    bool inUse = false;
};

std::unique_ptr<icu::BreakIterator> newIterator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
}

ThreadIterator& threadIterator() {
    thread_local ThreadIterator shared{newIterator()};
    return shared;
}

}  // namespace

CodePointInfo codePointInfo(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    CodePointInfo info = breakClassOf(cp);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) info |= kLetterFlag;
    if (u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE) info |= kNumberFlag;
    if (isHexDigit(c)) info |= kHexDigitFlag;
    if (c == '\t' || u_charType(cp) == U_SPACE_SEPARATOR) info |= kBlankFlag;
    return info;
}

namespace walk_detail {

const UCPTrie* infoTrie() {
    // Kept for the life of the process. A failure is not kept: the next walk tries again.
    static const UCPTrie* const trie = [] {
        const UCPTrie* built = buildInfoTrie();
        if (built == nullptr) throw std::runtime_error("ICU could not tell characters apart");
        return built;
    }();
    return trie;
}

struct BreakRules::State {
    std::string_view text;
    UText* utext = nullptr;
    icu::BreakIterator* iterator = nullptr;
    std::unique_ptr<icu::BreakIterator> own;  // when the thread's iterator is in use
    bool borrowed = false;
    std::size_t codePointEnd = 0;  // without an iterator, code points stand for characters
};

BreakRules::BreakRules(std::string_view text)
    : state_(new State{text, nullptr, nullptr, nullptr, false, 0}) {
    ThreadIterator& shared = threadIterator();
    if (!shared.inUse && shared.iterator) {
        state_->iterator = shared.iterator.get();
        state_->borrowed = shared.inUse = true;
    } else {
        state_->own = newIterator();
        state_->iterator = state_->own.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    state_->utext =
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (state_->iterator != nullptr && U_SUCCESS(status)) {
        state_->iterator->setText(state_->utext, status);
    }
    if (U_FAILURE(status)) state_->iterator = nullptr;
}

BreakRules::~BreakRules() {
    utext_close(state_->utext);
    if (state_->borrowed) threadIterator().inUse = false;
    delete state_;
}

std::size_t BreakRules::next() {
    if (state_->iterator == nullptr) {
        std::size_t& at = state_->codePointEnd;
        if (at >= state_->text.size()) return 0;
        U8_FWD_1(state_->text.data(), at, state_->text.size());
        return at;
    }
    const int32_t end = state_->iterator->next();
    return end == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(end);
}

}  // namespace walk_detail

}  // namespace ombrix::mcp
