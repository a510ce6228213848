/*
 * Turns level masks, RE2 patterns and pairs of filters into a hide-or-keep verdict per line, and
 * can apply that verdict to a whole source. hidesText() is the centre: the base filterAll()
 * negates it and collects the lines that remain. In the regex filter a new non-empty pattern or
 * case setting goes through compile(), which sets matcher, validity and error text together.
 * Clones are rebuilt from the settings and share no compiled state, so each thread can own one.
 */
#include "engine/view/filters.h"

#include <re2/re2.h>

#include <utility>

#include "engine/file/log_source.h"
#include "engine/search/line_matcher.h"
#include "engine/search/match_result.h"
#include "engine/search/whole_line.h"

namespace ombrix {

void IFilter::filterAll(ILogSource* source, MatchResult& out, const CancellationTokenPtr& token) {
    if (!source) return;
    out.clear();
    // The match set holds visible lines, so the hide verdict is inverted here.
    const LineTest keeps = [this](std::string_view text) { return !hidesText(text); };
    std::string scratch;
    // Read once, so lines appended during the scan are not visited. The count is an estimate,
    // hence the exists() test on each slice below.
    const uint64_t count = source->estimatedLineCount();
    for (uint64_t line = 0; line < count; ++line) {
        // Leaves `out` partly filled and not finalised; the caller has to look at the token to
        // tell this from a complete result.
        if (token && token->isCancelled()) return;
        const LineSlice slice = source->getLine(line);
        if (!slice.exists()) continue;
        if (testSourceLine(*source, line, slice, scratch, keeps)) out.addMatch(line);
    }
    out.finalize();
}

// ---- LevelFilter ----------------------------------------------------------------------------

void LevelFilter::setLevelEnabled(LogLevel level, bool enabled) {
    // Levels above None have no bit in the mask, so they must not reach levelBit().
    if (level > LogLevel::None) return;
    if (enabled) {
        enabledLevels_ |= levelBit(level);
    } else {
        enabledLevels_ &= static_cast<uint8_t>(~levelBit(level));
    }
}

bool LevelFilter::isLevelEnabled(LogLevel level) const {
    return level > LogLevel::None || (enabledLevels_ & levelBit(level)) != 0;
}

void LevelFilter::setMinLevel(LogLevel min) {
    enabledLevels_ = 0;
    for (int n = 0; n < kLevelCount; ++n) {
        // Bit n stands for level n: Warn is 3, so bits 0 to 2 stay clear and bit 3 upward are set.
        if (static_cast<int>(min) <= n) enabledLevels_ |= static_cast<uint8_t>(1u << n);
    }
}

std::string LevelFilter::description() const {
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    std::string text = "Level: ";
    bool first = true;
    // Starting at Fatal skips the bit for lines without level, which has no entry in kNames. Mask
    // 120 (bits 3 to 6) gives "Level: FATAL,ERROR,WARN".
    for (int n = static_cast<int>(LogLevel::Fatal); n >= 0; --n) {
        if ((enabledLevels_ & (1u << n)) == 0) continue;
        if (!first) text += ',';
        text += kNames[n];
        first = false;
    }
    return text;
}

std::unique_ptr<IFilter> LevelFilter::clone() const {
    return std::make_unique<LevelFilter>(enabledLevels_);
}

// ---- RegexFilter ----------------------------------------------------------------------------

RegexFilter::RegexFilter(std::string pattern, bool include, bool caseSensitive)
    : pattern_(std::move(pattern)), include_(include), caseSensitive_(caseSensitive) {
    if (!pattern_.empty()) compile();
}

// Defined here because the header only forward-declares RE2 and LineMatcher, and destroying their
// unique_ptrs needs the complete types.
RegexFilter::~RegexFilter() = default;
RegexFilter::RegexFilter(RegexFilter&&) noexcept = default;
RegexFilter& RegexFilter::operator=(RegexFilter&&) noexcept = default;

void RegexFilter::setPattern(std::string pattern) {
    pattern_ = std::move(pattern);
    compiled_ = false;
    valid_ = false;
    // An empty pattern skips compile(), and errorMessage() returns error_ untested, so the
    // previous pattern's message has to be cleared here.
    error_.clear();
    if (!pattern_.empty()) compile();
}

void RegexFilter::setCaseSensitive(bool caseSensitive) {
    caseSensitive_ = caseSensitive;
    compiled_ = false;
    if (!pattern_.empty()) compile();
}

void RegexFilter::compile() {
    compiled_ = true;
    // Dropped first so that a failed compilation leaves no matcher for the old expression;
    // hidesText() and matchesLine() read a null matcher as "invalid".
    matcher_.reset();
    if (pattern_.empty()) {
        regex_.reset();
        valid_ = false;
        error_ = "Empty pattern";
        return;
    }
    regex_ = compileSearchRegex(pattern_, caseSensitive_);
    valid_ = regex_ && regex_->ok();
    error_ = valid_ || !regex_ ? std::string() : regex_->error();
    // Matching goes through the search's matcher, which finds a pattern without metacharacters
    // as a literal and can search whole blocks of lines; validity stays the library's verdict.
    if (valid_) matcher_ = LineMatcher::create(pattern_, true, caseSensitive_);
    // Without a matcher nothing can be tested, so validity follows the matcher even when RE2
    // accepted the pattern.
    if (valid_ && !matcher_) valid_ = false;
}

void RegexFilter::compileIfNeeded() {
    if (!compiled_) compile();
}

bool RegexFilter::matchesLine(std::string_view text) {
    if (pattern_.empty()) return false;
    compileIfNeeded();
    return matcher_ && matcher_->matchesLine(text);
}

// With a matcher, a line is hidden when its match result differs from include_: including, a match
// gives true != true, so it stays; excluding, true != false hides it. Without one, include_ itself
// is the answer.
bool RegexFilter::hidesText(std::string_view text) {
    if (pattern_.empty()) return false;
    compileIfNeeded();
    if (!matcher_) return include_;
    return matcher_->matchesLine(text) != include_;
}

std::string RegexFilter::description() const {
    if (pattern_.empty()) return "No filter";
    std::string text = include_ ? "Include: " : "Exclude: ";
    text += pattern_;
    if (!caseSensitive_) text += " (case-insensitive)";
    return text;
}

// An empty pattern counts as valid here, although compile() marks it invalid, because it simply
// filters nothing.
bool RegexFilter::isValid() {
    if (pattern_.empty()) return true;
    compileIfNeeded();
    return valid_;
}

// The constructor compiles the pattern again, so every clone costs one compilation and an invalid
// pattern yields an equally invalid clone.
std::unique_ptr<IFilter> RegexFilter::clone() const {
    return std::make_unique<RegexFilter>(pattern_, include_, caseSensitive_);
}

void RegexFilter::filterAll(ILogSource* source, MatchResult& out,
                            const CancellationTokenPtr& token) {
    if (!source || !isValid() || pattern_.empty()) return;
    // The qualified name calls the base loop directly; a plain call would recurse into this
    // override.
    IFilter::filterAll(source, out, token);
}

// ---- CompositeFilter ------------------------------------------------------------------------

CompositeFilter::CompositeFilter(std::unique_ptr<IFilter> first, std::unique_ptr<IFilter> second)
    : first_(std::move(first)), second_(std::move(second)) {}

// Members go in reverse order: the second part first.
CompositeFilter::~CompositeFilter() = default;

std::string CompositeFilter::description() const {
    return first_->description() + " AND " + second_->description();
}

// isValid() is asked before errorMessage() because it may compile a regex part first, which brings
// the error text up to date.
std::string CompositeFilter::errorMessage() const {
    if (!first_->isValid()) return first_->errorMessage();
    if (!second_->isValid()) return second_->errorMessage();
    return {};
}

std::unique_ptr<IFilter> CompositeFilter::clone() const {
    auto a = first_->clone();
    auto b = second_->clone();
    // The constructor requires two non-null parts, so one failed clone fails the whole.
    if (!a || !b) return nullptr;
    return std::make_unique<CompositeFilter>(std::move(a), std::move(b));
}

// ---- Factories ------------------------------------------------------------------------------

std::unique_ptr<LevelFilter> createLevelFilter(std::string_view minimumLevel) {
    static constexpr struct {
        const char* upper;
        const char* lower;
        // The enabled-levels mask: 120 = 8 + 16 + 32 + 64 keeps WARN, ERROR, FATAL and, through
        // 64, lines without level.
        uint8_t mask;
    } kNames[] = {
        {"TRACE", "trace", 127}, {"DEBUG", "debug", 126},     {"INFO", "info", 124},
        {"WARN", "warn", 120},   {"WARNING", "warning", 120}, {"ERROR", "error", 112},
        {"FATAL", "fatal", 96},
    };
    for (const auto& name : kNames) {
        if (minimumLevel == name.upper || minimumLevel == name.lower) {
            return std::make_unique<LevelFilter>(name.mask);
        }
    }
    // Reached for an empty, unknown or mixed-case name such as "Warn"; the default filter hides
    // nothing.
    return std::make_unique<LevelFilter>();
}

std::unique_ptr<RegexFilter> createRegexFilter(std::string pattern, bool include) {
    return std::make_unique<RegexFilter>(std::move(pattern), include, false);
}

// Takes ownership of both filters. Neither may be null, since the composite dereferences them
// without a test.
std::unique_ptr<CompositeFilter> createAndFilter(std::unique_ptr<IFilter> first,
                                                 std::unique_ptr<IFilter> second) {
    return std::make_unique<CompositeFilter>(std::move(first), std::move(second));
}

}  // namespace ombrix
