// The flat calls of views, context blocks, levels and pattern checks.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/view/filters.h"
#include "engine/view/log_level.h"
#include "engine/view/log_view.h"

using ombrix::guarded;
using ombrix::LogView;

namespace {

// The filter that a level mask and a pattern ask for: none, levels, pattern, or both (levels
// first).
std::unique_ptr<ombrix::IFilter> filterFor(unsigned levelMask, std::string_view text) {
    // Bits outside kAllLevelsMask are dropped first, so a caller passing all bits set still
    // compares equal to the full mask and gets no level filter.
    const auto mask = static_cast<uint8_t>(levelMask & ombrix::kAllLevelsMask);
    const bool levels = mask != ombrix::kAllLevelsMask;
    const bool pattern = !text.empty();
    std::unique_ptr<ombrix::IFilter> byLevel;
    if (levels) byLevel = std::make_unique<ombrix::LevelFilter>(mask);
    // With the full mask and empty text byLevel is still null here, and that null is how the
    // caller asks for no filter.
    if (!pattern) return byLevel;
    auto byPattern = std::make_unique<ombrix::RegexFilter>(std::string(text), true, false);
    if (!byLevel) return byPattern;
    return std::make_unique<ombrix::CompositeFilter>(std::move(byLevel), std::move(byPattern));
}

int64_t signedLine(uint64_t line) {
    return static_cast<int64_t>(line);  // kNone reads as -1
}

}  // namespace

extern "C" {

int ox_detect_level(const char* text) {
    if (!text) return static_cast<int>(ombrix::LogLevel::None);
    return static_cast<int>(ombrix::detectLevel(text));
}

int ox_regex_is_valid(const char* pattern, char* err, size_t err_len) {
    return ox_regex_is_valid_n(pattern, pattern ? std::strlen(pattern) : 0, err, err_len);
}

// Returns 1 for a usable pattern and 0 otherwise. A null or empty pattern counts as usable, in
// step with filterFor, which builds no pattern filter from empty text. The message buffer is
// emptied up front, so a caller never reads stale text after a 1, or after a 0 caused by an
// exception.
int ox_regex_is_valid_n(const char* pattern, size_t pattern_len, char* err, size_t err_len) {
    const bool hasBuffer = err && err_len > 0;
    if (hasBuffer) err[0] = '\0';
    if (!pattern || pattern_len == 0) return 1;
    return guarded(0, [&] {
        // The two flags must stay equal to those in filterFor, or a pattern accepted here could
        // behave differently once it is set on a view.
        ombrix::RegexFilter filter(std::string(pattern, pattern_len), true, false);
        if (filter.isValid()) return 1;
        if (hasBuffer) {
            const std::string message = filter.errorMessage();
            // One byte is kept for the terminator: with err_len 8 and a message of 20 bytes, 7 are
            // copied and err[7] ends the string.
            const size_t copied = std::min(message.size(), err_len - 1);
            std::memcpy(err, message.data(), copied);
            err[copied] = '\0';
            err[err_len - 1] = '\0';
        }
        return 0;
    });
}

// LogView receives a plain pointer and no share of the source is stored here, so the source must
// stay alive for as long as the view uses it.
ox_view* ox_view_create(ox_source* src) {
    if (!src || !src->source) return nullptr;
    return guarded<ox_view*>(nullptr, [&] {
        // The handle stays in a unique_ptr until release, so it is freed if building the LogView
        // throws. After that the caller owns it and gives it back through ox_view_destroy.
        auto handle = std::make_unique<ox_view>();
        handle->view = std::make_unique<LogView>(src->source.get());
        return handle.release();
    });
}

void ox_view_destroy(ox_view* v) {
    delete v;
}

uint64_t ox_view_line_count(ox_view* v) {
    if (!v) return 0;
    return guarded<uint64_t>(0, [&] { return v->view->viewLineCount(); });
}

int64_t ox_view_get_line(ox_view* v, uint64_t row, char* buf, size_t buf_len) {
    if (!v || !buf || buf_len == 0) return -1;
    return guarded<int64_t>(
        -1, [&] { return ombrix::copyLine(v->view->getViewLine(row), buf, buf_len); });
}

int64_t ox_view_source_line(ox_view* v, uint64_t row) {
    if (!v) return -1;
    return guarded<int64_t>(-1, [&] { return signedLine(v->view->mapViewToSource(row)); });
}

int64_t ox_view_index_for_source(ox_view* v, uint64_t line) {
    if (!v) return 0;
    return guarded<int64_t>(-1, [&] { return signedLine(v->view->mapSourceToView(line)); });
}

// The length comes from strlen, so a pattern containing a zero byte is cut there; such patterns
// need the call with an explicit length.
void ox_view_set_filters(ox_view* v, unsigned level_mask, const char* text) {
    ox_view_set_filters_n(v, level_mask, text, text ? std::strlen(text) : 0);
}

void ox_view_set_filters_n(ox_view* v, unsigned level_mask, const char* text, size_t text_len) {
    if (!v) return;
    guarded(0, [&] {
        // A null text becomes the empty pattern whatever text_len says, which leaves only the
        // level mask to decide.
        const std::string_view pattern =
            text ? std::string_view(text, text_len) : std::string_view();
        v->view->setFilter(filterFor(level_mask, pattern));
        return 0;
    });
}

int ox_view_is_filtering(ox_view* v) {
    if (!v) return 0;
    return guarded(0, [&] { return v->view->isFiltering() ? 1 : 0; });
}

void ox_view_set_new_lines_callback(ox_view* v, ox_new_lines_callback callback, void* user) {
    if (!v) return;
    guarded(0, [&] {
        LogView::NewLinesCallback fn;
        // Only the two pointers are captured, so whatever user points to must outlive the
        // registration. Without a callback, fn stays empty and is still passed on, replacing the
        // earlier one.
        if (callback) fn = [callback, user](uint64_t count) { callback(user, count); };
        v->view->setNewLinesCallback(std::move(fn));
        return 0;
    });
}

int64_t ox_view_expand_context(ox_view* v, uint64_t line, uint32_t radius) {
    if (!v) return -1;
    return guarded<int64_t>(-1, [&] { return v->view->expandContextAround(line, radius); });
}

int ox_view_context_block(ox_view* v, uint64_t* first, uint64_t* last, uint64_t* anchor) {
    if (!v || !first || !last || !anchor) return 0;
    // Locals take the result first, so the caller's three values stay as they were when there is
    // no block.
    uint64_t f, l, a;
    if (!v->view->contextBlock(f, l, a)) return 0;
    *first = f;
    *last = l;
    *anchor = a;
    return 1;
}

void ox_view_clear_context(ox_view* v) {
    if (v) v->view->clearContext();
}

int ox_view_is_context_line(ox_view* v, uint64_t line) {
    return v && v->view->isContextLine(line) ? 1 : 0;
}

}  // extern "C"
