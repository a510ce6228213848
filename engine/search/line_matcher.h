// LineMatcher: one compiled search pattern; tests a line's text and finds candidate lines in a
// buffer of whole lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/literal_finder.h"

namespace re2 {
class RE2;
}

namespace ombrix {

// A search pattern compiled for matching: literal text (exact, or with A-Z folded) or an RE2
// regular expression. A regular expression folds case as RE2's (?i) does, whatever it holds; one
// without metacharacters is still found as a literal where that gives RE2's answer (see
// create()). Lines are tested as UTF-8 text without their terminators.
//
// Buffer search finds, in a buffer of whole lines, the first place where some line may match, so
// that a scan need not test every line: it never misses a line that matches on its own, and says
// when its hit proves the line matches (otherwise the caller tests that line). An expression
// that every match must contain a literal of (".java:" in [a-z]+\.java:[0-9]+) is searched for
// that literal, folded, and each line holding it is tested on its own. Other expressions run
// over the whole buffer; those anchored with ^ or $ in multi-line mode, which agrees with
// line-by-line matching only in buffers without CR. A buffer holding the Kelvin sign or the long
// s, which RE2 may match where the literal looked for has a k or s, is tested line by line.
// canSearchBuffer() tells.
//
// Immutable after construction; any thread. RE2 serialises its lazy DFA cache, so each parallel
// worker uses a clone() of its own.
class LineMatcher {
  public:
    // A matcher for a non-empty pattern; null when the expression does not compile, with RE2's
    // error text in *error (when error is not null). Literal text (useRegex false) folds A-Z
    // only. An expression without metacharacters is found as a literal when it is matched
    // exactly, or is ASCII: folding A-Z is then all that (?i) does, but for k and s, whose case
    // orbits also hold the Kelvin sign and the long s; lines spelled with those are left to RE2.
    static std::unique_ptr<LineMatcher> create(std::string_view pattern, bool useRegex,
                                               bool caseSensitive, std::string* error = nullptr);
    ~LineMatcher();
    LineMatcher(const LineMatcher&) = delete;
    LineMatcher& operator=(const LineMatcher&) = delete;

    // An independent matcher for the same pattern (RE2 objects compiled afresh); null only when
    // memory runs out.
    std::unique_ptr<LineMatcher> clone() const;

    // Whether the pattern matches anywhere in the line's text.
    bool matchesLine(std::string_view line) const;

    // A literal holding CR or LF: no line's text can hold it.
    bool neverMatches() const { return neverMatches_; }
    // Whether findCandidate() may be used on this buffer.
    bool canSearchBuffer(std::string_view buffer) const;

    struct Candidate {
        size_t start = 0;      // where the hit starts in the buffer
        size_t end = 0;        // just past it
        bool certain = false;  // the line holding `start` matches on its own
    };
    // The first hit that starts at or after `from` in a buffer of whole lines; none when no line
    // from there on can match.
    std::optional<Candidate> findCandidate(std::string_view buffer, size_t from) const;

    bool isLiteral() const { return finder_ != nullptr; }

  private:
    LineMatcher(std::string_view pattern, bool useRegex, bool caseSensitive);
    bool compileRegex(std::string* error);
    void findRequiredLiteral();
    // Whether the text holds a sign that RE2 folds with a letter of the literal.
    bool holdsFoldedSign(std::string_view text) const;
    // matchesLine() of a literal that folds with a sign: the finder's hit, or RE2's.
    bool matchesLiteralOrSign(std::string_view line) const;

    // Constant after construction.
    std::string pattern_;
    bool useRegex_;
    bool caseSensitive_;
    bool neverMatches_ = false;
    bool anchored_ = false;                  // the buffer expression runs in multi-line mode
    bool bufferSearch_ = true;               // the pattern can be searched in a buffer at all
    std::unique_ptr<LiteralFinder> finder_;  // literal matching
    // The UTF-8 signs (the Kelvin sign, the long s) that the expression may match where finder_'s
    // literal or requiredLiteral_ has the letter they fold with. A buffer holding one is tested
    // line by line; with finder_, a line holding one is also tested by lineRegex_.
    std::vector<std::string_view> foldedSigns_;
    std::unique_ptr<re2::RE2> lineRegex_;             // regular-expression matching of one line
    std::unique_ptr<re2::RE2> bufferRegex_;           // the same over a buffer of lines
    std::unique_ptr<LiteralFinder> requiredLiteral_;  // folded; in every match of the expression
};

// Whether a pattern holds none of the regular-expression metacharacters $()*+.?[\]^{|}.
bool isLiteralPattern(std::string_view pattern);

// Whether matching a pattern without metacharacters as a literal (A-Z folded when not
// case-sensitive) finds exactly the lines RE2 finds: always when case-sensitive, else when it is
// ASCII without k or s.
bool literalFindsWhatRegexFinds(std::string_view pattern, bool caseSensitive);

// Compiles a pattern for line matching with the search options: UTF-8, a 64 MiB memory budget,
// errors not logged, "(?i)" in front when not case-sensitive. Null when memory runs out; check
// ok() on the result.
std::unique_ptr<re2::RE2> compileSearchRegex(std::string_view pattern, bool caseSensitive,
                                             std::string_view prefix = {});

}  // namespace ombrix
