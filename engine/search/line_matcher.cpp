#include "engine/search/line_matcher.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ombrix {
namespace {

constexpr int64_t kRegexMemoryBudget = 64ll << 20;
// Shorter literals are too common to be worth looking for before running the expression.
constexpr int kMinRequiredLiteral = 3;

// The only characters outside ASCII that RE2's case folding puts in the orbit of an ASCII
// letter: the Kelvin sign (with K and k) and the long s (with S and s).
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool holdsLetter(std::string_view text, char lower) {
    return text.find(lower) != text.npos || text.find(static_cast<char>(lower - 32)) != text.npos;
}

// The signs that RE2's folding (and its literal analysis, which lowers each character) puts
// beside the letters of an ASCII text.
std::vector<std::string_view> signsFoldedWith(std::string_view text) {
    std::vector<std::string_view> signs;
    if (holdsLetter(text, 'k')) signs.push_back(kKelvinSign);
    if (holdsLetter(text, 's')) signs.push_back(kLongS);
    return signs;
}

bool holdsLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Whether a flag group such as (?m) or (?-m:...) changes multi-line mode.
bool setsMultiLineFlag(std::string_view pattern) {
    for (size_t at = pattern.find("(?"); at != pattern.npos; at = pattern.find("(?", at + 2)) {
        for (size_t i = at + 2; i < pattern.size() && std::strchr("imsU-", pattern[i]); ++i) {
            if (pattern[i] == 'm') return true;
        }
    }
    return false;
}

}  // namespace

bool isLiteralPattern(std::string_view pattern) {
    return pattern.find_first_of("$()*+.?[\\]^{|}") == std::string_view::npos;
}

bool literalFindsWhatRegexFinds(std::string_view pattern, bool caseSensitive) {
    return caseSensitive ||
           (isAscii(pattern) && !holdsLetter(pattern, 'k') && !holdsLetter(pattern, 's'));
}

re2::RE2::Options searchRegexOptions(bool caseSensitive) {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    options.set_max_mem(kRegexMemoryBudget);
    options.set_posix_syntax(false);
    options.set_longest_match(false);
    options.set_log_errors(false);
    options.set_literal(false);
    options.set_never_nl(false);
    options.set_dot_nl(false);
    options.set_never_capture(false);
    options.set_case_sensitive(caseSensitive);
    options.set_perl_classes(false);
    options.set_word_boundary(false);
    options.set_one_line(false);
    return options;
}

std::unique_ptr<re2::RE2> compileSearchRegex(std::string_view pattern, bool caseSensitive,
                                             std::string_view prefix) {
    std::string text(prefix);
    if (!caseSensitive) text += "(?i)";
    text += pattern;
    return std::make_unique<re2::RE2>(text, searchRegexOptions(caseSensitive));
}

LineMatcher::LineMatcher(std::string_view pattern, bool useRegex, bool caseSensitive)
    : pattern_(pattern), useRegex_(useRegex), caseSensitive_(caseSensitive) {}

LineMatcher::~LineMatcher() = default;

std::unique_ptr<LineMatcher> LineMatcher::create(std::string_view pattern, bool useRegex,
                                                 bool caseSensitive, std::string* error) {
    std::unique_ptr<LineMatcher> matcher(new LineMatcher(pattern, useRegex, caseSensitive));
    const bool foundAsLiteral =
        !useRegex || (isLiteralPattern(pattern) && (caseSensitive || isAscii(pattern)));
    if (!foundAsLiteral) {
        if (!matcher->compileRegex(error)) return nullptr;
        return matcher;
    }
    matcher->finder_ = std::make_unique<LiteralFinder>(pattern, !caseSensitive);
    // Line texts never hold their terminators.
    matcher->neverMatches_ = holdsLineEnd(pattern);
    if (useRegex && !caseSensitive) matcher->foldedSigns_ = signsFoldedWith(pattern);
    if (!matcher->foldedSigns_.empty()) {
        matcher->lineRegex_ = compileSearchRegex(pattern, caseSensitive);
        if (!matcher->lineRegex_->ok()) {
            if (error) *error = matcher->lineRegex_->error();
            return nullptr;
        }
    }
    return matcher;
}

bool LineMatcher::compileRegex(std::string* error) {
    lineRegex_ = compileSearchRegex(pattern_, caseSensitive_);
    if (!lineRegex_->ok()) {
        if (error) *error = lineRegex_->error();
        return false;
    }
    findRequiredLiteral();
    const std::string_view p = pattern_;
    if (p.find("\\A") != p.npos || p.find("\\z") != p.npos) {
        // Text anchors mean the line's own start and end; a buffer has other ones.
        bufferSearch_ = false;
    } else if (p.find_first_of("^$") != p.npos) {
        // Multi-line mode makes ^ and $ match at line starts and ends, unless the pattern
        // switches flags itself; then every line is tested on its own.
        anchored_ = true;
        bufferSearch_ = !setsMultiLineFlag(p);
        if (bufferSearch_) {
            bufferRegex_ = compileSearchRegex(pattern_, caseSensitive_, "(?m)");
            bufferSearch_ = bufferRegex_->ok();
        }
    }
    return true;
}

// RE2's prefilter analysis lists literals (lower-cased) of which every match holds some
// combination; a literal without which no match is possible is required. Only ASCII literals
// qualify, as the finder folds A-Z alone. A k or s in one may stand for the Kelvin sign or the
// long s in the text, whatever the search's case flag: (?i) inside the expression folds them, and
// the analysis lowers a sign named by the expression (\x{212A}) to its letter. No other character
// outside ASCII lowers to an ASCII letter, so a buffer without those signs holds the literal, A-Z
// folded, wherever a line of it matches.
void LineMatcher::findRequiredLiteral() {
    re2::FilteredRE2 filter(kMinRequiredLiteral);
    int id = 0;
    const std::string text = caseSensitive_ ? pattern_ : "(?i)" + pattern_;
    if (filter.Add(text, searchRegexOptions(caseSensitive_), &id) != re2::RE2::NoError) return;
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    const std::string* best = nullptr;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const std::string& atom = atoms[i];
        if (!isAscii(atom) || (best && best->size() >= atom.size())) continue;
        std::vector<int> others;
        for (size_t j = 0; j < atoms.size(); ++j) {
            if (j != i) others.push_back(static_cast<int>(j));
        }
        std::vector<int> possible;
        filter.AllPotentials(others, &possible);
        if (possible.empty()) best = &atom;
    }
    if (!best) return;
    requiredLiteral_ = std::make_unique<LiteralFinder>(*best, true);
    foldedSigns_ = signsFoldedWith(*best);
}

std::unique_ptr<LineMatcher> LineMatcher::clone() const {
    return create(pattern_, useRegex_, caseSensitive_);
}

bool LineMatcher::holdsFoldedSign(std::string_view text) const {
    // find() looks for the sign's lead byte with a vectorised memchr: a log rarely holds a byte
    // outside ASCII, so most text is passed over at memory speed (memmem's search for a
    // two-byte needle took as long as the literal search itself).
    return std::any_of(foldedSigns_.begin(), foldedSigns_.end(),
                       [text](std::string_view sign) { return text.find(sign) != text.npos; });
}

// Out of line, so that matchesLine() keeps its plain tail call to the finder.
[[gnu::noinline]] bool LineMatcher::matchesLiteralOrSign(std::string_view line) const {
    return finder_->occursIn(line) ||
           (holdsFoldedSign(line) && re2::RE2::PartialMatch(line, *lineRegex_));
}

bool LineMatcher::matchesLine(std::string_view line) const {
    if (neverMatches_) return false;
    if (!finder_) return re2::RE2::PartialMatch(line, *lineRegex_);
    // A filter's test of every line: the rare literal that folds with a sign goes elsewhere.
    if (!foldedSigns_.empty()) return matchesLiteralOrSign(line);
    return finder_->occursIn(line);
}

bool LineMatcher::canSearchBuffer(std::string_view buffer) const {
    // Neither the finder nor the required literal can see a letter spelled as a sign: such a
    // buffer is tested line by line. Signs are rare in logs, so this costs one quick search.
    if (!foldedSigns_.empty() && holdsFoldedSign(buffer)) return false;
    if (requiredLiteral_) return true;
    if (!bufferSearch_) return false;
    // (?m) knows only LF as a line end; a CR (lone or before LF) would hide line ends from it.
    return !anchored_ || std::memchr(buffer.data(), '\r', buffer.size()) == nullptr;
}

std::optional<LineMatcher::Candidate> LineMatcher::findCandidate(std::string_view buffer,
                                                                 size_t from) const {
    if (neverMatches_ || from > buffer.size()) return std::nullopt;
    if (finder_) {
        const size_t at =
            finder_->find(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), from);
        if (at == LiteralFinder::npos) return std::nullopt;
        return Candidate{at, at + finder_->size(), true};
    }
    if (requiredLiteral_) {
        const size_t at = requiredLiteral_->find(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                 buffer.size(), from);
        if (at == LiteralFinder::npos) return std::nullopt;
        return Candidate{at, at + requiredLiteral_->size(), false};
    }
    const re2::RE2& re = bufferRegex_ ? *bufferRegex_ : *lineRegex_;
    re2::StringPiece hit;
    if (!re.Match(buffer, from, buffer.size(), re2::RE2::UNANCHORED, &hit, 1)) return std::nullopt;
    const size_t start = static_cast<size_t>(hit.data() - buffer.data());
    // A hit inside one line is a match of that line alone: the only context the expression can
    // look at outside it is a word boundary, and a line end reads as a non-word byte either way.
    return Candidate{start, start + hit.size(),
                     !holdsLineEnd(std::string_view(hit.data(), hit.size()))};
}

}  // namespace ombrix
