// Typed reading of a tool call's "arguments" object. An argument of the wrong JSON type reads
// exactly like a missing one; counts are clamped, never refused. Immutable; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ombrix::mcp {

class ToolArguments {
  public:
    // `arguments` is borrowed and must outlive this object; anything but an object reads as empty.
    explicit ToolArguments(const nlohmann::json& arguments);

    // A JSON string.
    std::optional<std::string> text(const char* key) const;
    // A JSON string with at least one byte.
    std::optional<std::string> nonEmptyText(const char* key) const;
    // A JSON boolean, else `fallback`.
    bool flag(const char* key, bool fallback) const;
    // A JSON number with an integral value, of any size, saturated to the signed 64-bit range:
    // 1e300 and 2^64 read as INT64_MAX, -1e30 as INT64_MIN. Fractions count as absent.
    std::optional<std::int64_t> integer(const char* key) const;
    // The number that integer(key) reads, as the client gave it, in plain decimal (JSON's own
    // form from 1e21 on); empty when integer(key) is absent.
    std::string integerText(const char* key) const;
    // integer(key) raised to `low` and lowered to `high`, else `fallback`.
    std::int64_t count(const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high) const;
    // The member itself, or null when it is absent.
    const nlohmann::json& raw(const char* key) const;

  private:
    const nlohmann::json& arguments_;
};

}  // namespace ombrix::mcp
