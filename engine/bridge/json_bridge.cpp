// The JSON calls of the flat interface.
#include <string>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/format/json_formatter.h"

using ombrix::guarded;
using ombrix::JsonFormatter;

namespace {

constexpr int kIndentWidth = 2;

}  // namespace

extern "C" {

int ox_line_has_json(const char* text) {
    if (!text) return 0;
    return JsonFormatter::containsJson(text) ? 1 : 0;
}

// The text goes through two steps: extractJson picks out the JSON, then prettyPrint lays it out
// for copyText. Null arguments, a zero-length buffer and an exception inside the guard all give
// -1.
int64_t ox_format_json(const char* text, char* buf, size_t buf_len) {
    if (!text || !buf || buf_len == 0) return -1;
    return guarded<int64_t>(-1, [&]() -> int64_t {
        const std::string json = JsonFormatter::extractJson(text);
        // Returning here leaves buf untouched.
        if (json.empty()) return -1;
        return ombrix::copyText(JsonFormatter::prettyPrint(json, kIndentWidth), buf, buf_len);
    });
}

}  // extern "C"
