#include "mcp/tool_arguments.h"

#include <algorithm>
#include <cmath>

namespace ombrix::mcp {

namespace {

const nlohmann::json& nullValue() {
    static const nlohmann::json value;
    return value;
}

}  // namespace

ToolArguments::ToolArguments(const nlohmann::json& arguments) : arguments_(arguments) {}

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
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 is the first double past INT64_MAX; -2^63 itself still fits.
        if (!std::isfinite(d) || d != std::floor(d) || d >= 9223372036854775808.0 ||
            d < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t ToolArguments::count(const char* key, std::int64_t fallback, std::int64_t low,
                                  std::int64_t high) const {
    std::optional<std::int64_t> value = integer(key);
    return value ? std::clamp(*value, low, high) : fallback;
}

}  // namespace ombrix::mcp
