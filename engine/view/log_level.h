// LogLevel and the level detection that filters, the line colouring and the server's summaries
// share. Pure functions over a line's text; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ombrix {

enum class LogLevel : uint8_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    None = 6,  // no level word near the start of the line
};

constexpr int kLevelCount = 7;
// A level set: bit n shows level n. All bits set means no level filtering.
constexpr uint8_t kAllLevelsMask = 0x7f;

constexpr uint8_t levelBit(LogLevel level) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(level));
}

// Only the first bytes of a line are looked at: a level word is part of a log line's prefix.
constexpr size_t kLevelSearchWidth = 100;

// The level of a line: the first level word (TRACE, DEBUG, INFO, WARN or WARNING, ERROR, FATAL in
// any mix of case) that starts after a byte that is no ASCII letter or digit and ends within the
// first 100 bytes. What follows the word is not examined, so "Errors" is ERROR. Needs no memory.
LogLevel detectLevel(std::string_view text);

}  // namespace ombrix
