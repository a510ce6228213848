// Filters: what decides, line by line, which source lines a filtered view hides.
//
// IFilter and its three forms: LevelFilter (by the level word near the start of a line),
// RegexFilter (lines that do or do not match an RE2 pattern) and CompositeFilter (two filters; a
// line is hidden when either hides it). Thread rule: a filter holds no lock; one filter object is
// used by one thread at a time, and parallel scans give every worker a clone() of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/file/mmap_reader.h"
#include "engine/util/cancellation_token.h"
#include "engine/view/log_level.h"

namespace re2 {
class RE2;
}

namespace ombrix {

class ILogSource;
class LineMatcher;
class MatchResult;

class IFilter {
  public:
    virtual ~IFilter() = default;

    // True when the line is hidden. A slice without owner (no such line) is always hidden. The
    // slice's bytes are tested as they are: callers turn UTF-16 lines into UTF-8 first.
    bool test(const LineSlice& line) { return !line.exists() || hidesText(line.text); }
    // Fills `out` with the visible lines of the whole source, reading line by line, and
    // finalises it; stops without finalising when the token is set. Views use FilterScan::run.
    virtual void filterAll(ILogSource* source, MatchResult& out, const CancellationTokenPtr& token);
    // A one-line description for people.
    virtual std::string description() const = 0;
    virtual bool isValid() = 0;
    // Empty when valid.
    virtual std::string errorMessage() const = 0;
    // An independent deep copy; null only when memory runs out.
    virtual std::unique_ptr<IFilter> clone() const = 0;

    // True when a line with this UTF-8 text (without terminator) is hidden.
    virtual bool hidesText(std::string_view text) = 0;
};

// Hides the lines whose detected level is not enabled.
class LevelFilter : public IFilter {
  public:
    // All levels enabled.
    LevelFilter() = default;
    explicit LevelFilter(uint8_t enabledLevels) : enabledLevels_(enabledLevels & kAllLevelsMask) {}

    void enableAll() { enabledLevels_ = kAllLevelsMask; }
    void disableAll() { enabledLevels_ = 0; }
    // A level above None is ignored.
    void setLevelEnabled(LogLevel level, bool enabled);
    // A level above None answers true.
    bool isLevelEnabled(LogLevel level) const;
    // Enables exactly the levels from `min` up, lines without level included.
    void setMinLevel(LogLevel min);
    bool isFiltering() const { return enabledLevels_ != kAllLevelsMask; }
    uint8_t enabledLevels() const { return enabledLevels_; }

    static LogLevel detectLevel(std::string_view text) { return ombrix::detectLevel(text); }

    bool hidesText(std::string_view text) override {
        return (enabledLevels_ & levelBit(detectLevel(text))) == 0;
    }
    // "Level: " and the enabled levels from FATAL down to TRACE, comma-separated; lines without
    // level are never named.
    std::string description() const override;
    bool isValid() override { return true; }
    std::string errorMessage() const override { return {}; }
    std::unique_ptr<IFilter> clone() const override;

  private:
    uint8_t enabledLevels_ = kAllLevelsMask;
};

// Keeps (include) or hides (exclude) the lines in which an RE2 pattern matches anywhere. An empty
// pattern hides nothing. An invalid pattern is no error to the caller: the filter reports it
// through isValid() and errorMessage(), and then hides every line when including and none when
// excluding. The pattern is compiled once, when set, with the search's options (UTF-8, a 64 MiB
// budget, "(?i)" in front when not case-sensitive).
class RegexFilter : public IFilter {
  public:
    RegexFilter(std::string pattern, bool include, bool caseSensitive);
    ~RegexFilter() override;
    RegexFilter(RegexFilter&&) noexcept;
    RegexFilter& operator=(RegexFilter&&) noexcept;
    RegexFilter(const RegexFilter&) = delete;
    RegexFilter& operator=(const RegexFilter&) = delete;

    void setPattern(std::string pattern);
    void setCaseSensitive(bool caseSensitive);
    // Compiles the current pattern; an empty one is invalid here ("Empty pattern").
    void compile();

    // False for an empty pattern or an invalid expression.
    bool matchesLine(std::string_view text);

    const std::string& pattern() const { return pattern_; }
    bool include() const { return include_; }
    bool caseSensitive() const { return caseSensitive_; }
    // The compiled matcher; null for an empty or invalid pattern.
    const LineMatcher* matcher() const { return matcher_.get(); }

    bool hidesText(std::string_view text) override;
    // "No filter" for an empty pattern, else "Include: " or "Exclude: ", the pattern and
    // " (case-insensitive)" when it folds case.
    std::string description() const override;
    bool isValid() override;
    std::string errorMessage() const override { return error_; }
    std::unique_ptr<IFilter> clone() const override;
    // Nothing at all (not even emptying `out`) for a null source, an empty pattern or an invalid
    // expression.
    void filterAll(ILogSource* source, MatchResult& out,
                   const CancellationTokenPtr& token) override;

  private:
    void compileIfNeeded();

    std::string pattern_;
    bool include_;
    bool caseSensitive_;
    std::unique_ptr<re2::RE2> regex_;  // the expression as the library compiled it
    bool compiled_ = false;            // a compilation was attempted for the current pattern
    bool valid_ = false;
    std::string error_;                     // the library's error text; empty when valid
    std::unique_ptr<LineMatcher> matcher_;  // fast matching of a valid pattern
};

// Two filters joined: a line is hidden when the first hides it or, failing that, the second.
class CompositeFilter : public IFilter {
  public:
    // Both parts must be non-null.
    CompositeFilter(std::unique_ptr<IFilter> first, std::unique_ptr<IFilter> second);
    ~CompositeFilter() override;

    IFilter& first() const { return *first_; }
    IFilter& second() const { return *second_; }

    bool hidesText(std::string_view text) override {
        return first_->hidesText(text) || second_->hidesText(text);
    }
    // The two descriptions joined by " AND ".
    std::string description() const override;
    bool isValid() override { return first_->isValid() && second_->isValid(); }
    // The first invalid part's message, else empty.
    std::string errorMessage() const override;
    std::unique_ptr<IFilter> clone() const override;

  private:
    std::unique_ptr<IFilter> first_;
    std::unique_ptr<IFilter> second_;
};

// A level filter keeping the named level, the more severe ones and the lines without level.
// Names in upper or lower case only ("WARN" or "warn", also "WARNING"); any other text keeps all.
std::unique_ptr<LevelFilter> createLevelFilter(std::string_view minimumLevel);
// A case-insensitive regular-expression filter.
std::unique_ptr<RegexFilter> createRegexFilter(std::string pattern, bool include);
std::unique_ptr<CompositeFilter> createAndFilter(std::unique_ptr<IFilter> first,
                                                 std::unique_ptr<IFilter> second);

}  // namespace ombrix
