// LogView's context block (the lines around one line that the filter hides, shown in the
// filtered rows) and its find operations.
#include <re2/re2.h>

#include <algorithm>

#include "engine/search/line_matcher.h"
#include "engine/search/whole_line.h"
#include "engine/view/line_gaps.h"
#include "engine/view/log_view.h"

namespace ombrix {
namespace {

// Adds without wrapping: b is compared with the room left below kNone before the addition, so a
// sum that would pass kNone becomes kNone.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > MatchResult::kNone - a ? MatchResult::kNone : a + b;
}

}  // namespace

// Replaces any earlier block with the one around `line` and returns that line's index in the shown
// set. Without a filter no line is hidden, so the line number is returned unchanged.
int64_t LogView::expandContextAround(uint64_t line, uint32_t radius) {
    if (!hasFilter()) return static_cast<int64_t>(line);
    const uint64_t count = source_ ? source_->estimatedLineCount() : 0;
    const uint64_t lastLine = count == 0 ? line : count - 1;
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Checked again because the filter may have gone between the first check and taking the lock.
    if (!filter_) return static_cast<int64_t>(line);
    if (!hasSavedFilterResult_) {
        savedFilterResult_ = shown_;
        hasSavedFilterResult_ = true;
    }
    // Starting from the saved result drops the previous block's lines, so blocks never pile up.
    shown_ = savedFilterResult_;
    contextFirst_ = line < radius ? 0 : line - radius;
    contextLast_ = std::min(lastLine, saturatingAdd(line, radius));
    contextAnchor_ = line;
    contextOnly_.clear();
    markContextOnly(contextFirst_, contextLast_, shown_);
    shown_.insertRangeSorted(contextFirst_, contextLast_);
    return shown_.indexOf(line);
}

// Leaves the three outputs untouched when it returns false.
bool LogView::contextBlock(uint64_t& first, uint64_t& last, uint64_t& anchor) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (contextFirst_ == kNone) return false;
    first = contextFirst_;
    last = contextLast_;
    anchor = contextAnchor_;
    return true;
}

void LogView::clearContext() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (contextFirst_ == kNone) return;
    contextFirst_ = contextLast_ = contextAnchor_ = kNone;
    contextOnly_.clear();
    if (hasSavedFilterResult_) {
        shown_ = std::move(savedFilterResult_);
        // A moved-from object has no guaranteed content, so it is emptied explicitly.
        savedFilterResult_.clear();
        hasSavedFilterResult_ = false;
    }
}

bool LogView::isContextLine(uint64_t line) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return filter_ && contextOnly_.contains(line);
}

// Takes no lock, so the caller must hold stateMutex_. Unlike clearContext it discards the saved
// result and leaves shown_ as it is.
void LogView::removeContextLocked() {
    contextFirst_ = contextLast_ = contextAnchor_ = kNone;
    contextOnly_.clear();
    savedFilterResult_.clear();
    hasSavedFilterResult_ = false;
}

// Puts the current block into `set`, a filter result without context lines. Takes no lock itself.
void LogView::reapplyContext(MatchResult& set) {
    contextOnly_.clear();
    if (contextFirst_ == kNone) {
        savedFilterResult_.clear();
        hasSavedFilterResult_ = false;
        return;
    }
    // Copied before the block goes in, so that clearContext can bring back the plain result.
    savedFilterResult_ = set;
    hasSavedFilterResult_ = true;
    markContextOnly(contextFirst_, contextLast_, set);
    set.insertRangeSorted(contextFirst_, contextLast_);
}

void LogView::markContextOnly(uint64_t first, uint64_t last, const MatchResult& filterResult) {
    if (last < first) return;
    forEachGap(filterResult, first, last,
               [this](uint64_t from, uint64_t to) { contextOnly_.insertRangeSorted(from, to); });
}

// ---- Find -----------------------------------------------------------------------------------

uint64_t LogView::findNext(std::string_view text, uint64_t from, bool regex) {
    return findFrom(text, from, regex, true);
}

uint64_t LogView::findPrev(std::string_view text, uint64_t from, bool regex) {
    return findFrom(text, from, regex, false);
}

uint64_t LogView::findFrom(std::string_view text, uint64_t from, bool regex, bool forward) {
    if (text.empty()) return kNone;
    // RE2 rather than a backtracking engine: its stack does not grow with the line, so a 1 MiB
    // line cannot overflow it.
    std::unique_ptr<re2::RE2> re;
    if (regex) {
        re = compileSearchRegex(text, true);
        if (!re || !re->ok()) return kNone;
    }
    const uint64_t count = viewLineCount();
    if (count == 0) return kNone;
    const LineTest found = [&](std::string_view line) {
        return re ? re2::RE2::PartialMatch(line, *re) : line.find(text) != line.npos;
    };
    std::string scratch;
    auto holds = [&](uint64_t row) {
        const uint64_t line = mapViewToSource(row);
        // A row without a source line counts as no match, and the search goes on.
        if (line == kNone) return false;
        const LineSlice slice = source_->getLine(line);
        return slice.exists() && testSourceLine(*source_, line, slice, scratch, found);
    };
    if (forward) {
        const uint64_t start = from < count ? from : 0;
        for (uint64_t i = 0; i < count; ++i) {
            // Tests `start` first, then wraps: 5 rows from 3 give 3, 4, 0, 1, 2.
            const uint64_t row = i < count - start ? start + i : i - (count - start);
            if (holds(row)) return row;
        }
    } else {
        const uint64_t start = from < count ? from : count - 1;
        for (uint64_t i = 1; i <= count; ++i) {
            // Begins just before `start` and tests `start` last: 5 rows from 2 give 1, 0, 4, 3, 2.
            const uint64_t row = i <= start ? start - i : start + count - i;
            if (holds(row)) return row;
        }
    }
    return kNone;
}

}  // namespace ombrix
