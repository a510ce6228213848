/*
 * Reads typed values out of a borrowed JSON object, with raw() as the single look-up under all the
 * other readers. Each reader checks the JSON type before converting, so a mismatch gives nullopt,
 * an empty string or the fallback. The numeric readers rest on integer(), which decides what
 * counts as a whole number.
 */
#include "mcp/tool_arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ombrix::mcp {

namespace {

const nlohmann::json& nullValue() {
    static const nlohmann::json value;
    return value;
}

}  // namespace

ToolArguments::ToolArguments(const nlohmann::json& arguments) : arguments_(arguments) {}

// Returns a reference into the borrowed object or to the shared static null, so an explicit null
// and a missing key look the same.
const nlohmann::json& ToolArguments::raw(const char* key) const {
    if (!arguments_.is_object()) return nullValue();
    auto it = arguments_.find(key);
    return it == arguments_.end() ? nullValue() : *it;
}

std::optional<std::string> ToolArguments::text(const char* key) const {
    const nlohmann::json& value = raw(key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> ToolArguments::nonEmptyText(const char* key) const {
    std::optional<std::string> value = text(key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

bool ToolArguments::flag(const char* key, bool fallback) const {
    const nlohmann::json& value = raw(key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

std::optional<std::int64_t> ToolArguments::integer(const char* key) const {
    const nlohmann::json& value = raw(key);
    // Tested first because is_number_integer() is true for unsigned values too:
    // 18446744073709551615 would come out of the signed read as -1, not INT64_MAX.
    if (value.is_number_unsigned()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    // 2^63 is the first double past INT64_MAX; -2^63 itself still fits.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

std::string ToolArguments::integerText(const char* key) const {
    if (!integer(key)) return "";
    const nlohmann::json& value = raw(key);
    if (!value.is_number_float()) return value.dump();
    const double d = value.get<double>();
    if (std::fabs(d) >= 1e21) return value.dump();
    // Below 1e21 there are at most 21 digits, so sign and terminator fit. A client's 1e3 gives
    // "1000", where dump() would give "1000.0".
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", d);
    return text;
}

// Needs low <= high, as std::clamp does. The fallback is returned as it is, not clamped.
std::int64_t ToolArguments::count(const char* key, std::int64_t fallback, std::int64_t low,
                                  std::int64_t high) const {
    std::optional<std::int64_t> value = integer(key);
    return value ? std::clamp(*value, low, high) : fallback;
}

}  // namespace ombrix::mcp
