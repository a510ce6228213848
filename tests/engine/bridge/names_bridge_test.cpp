// The one list of characters a name is shown with escaped, which the application, the server and
// a command built for a file all take from the engine.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/bridge/engine_bridge.h"

namespace ombrix {
namespace {

// The ranges shown escaped, first and last code point of each: the C0 controls, DEL and the C1
// controls, the Arabic letter mark, the left-to-right and right-to-left marks, the line and
// paragraph separators, the embeddings and overrides, the isolates.
constexpr struct {
    uint32_t first;
    uint32_t last;
    const char* what;
} kEscaped[] = {
    {0x00, 0x1F, "C0 controls"},
    {0x7F, 0x9F, "DEL and the C1 controls"},
    {0x061C, 0x061C, "Arabic letter mark"},
    {0x200E, 0x200F, "left-to-right and right-to-left marks"},
    {0x2028, 0x2029, "line and paragraph separators"},
    {0x202A, 0x202E, "embeddings, pop and overrides"},
    {0x2066, 0x2069, "isolates"},
};

const char* rangeOf(uint32_t c) {
    for (const auto& range : kEscaped) {
        if (c >= range.first && c <= range.last) return range.what;
    }
    return nullptr;
}

// Exactly the listed code points, and no other: a name reads alike wherever it is shown only
// while all who show it ask this one list. The surrogates are not in it: the application holds
// each byte that is not UTF-8 as a lone low surrogate and shows it as that byte's escape.
TEST(NamesBridge, ShowsEscapedExactlyTheControlsSeparatorsAndBidirectionalControls) {
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        const char* what = rangeOf(c);
        ASSERT_EQ(ox_is_shown_escaped(c), what != nullptr ? 1 : 0)
            << "U+" << std::hex << c << " " << (what != nullptr ? what : "(not listed)");
    }
    for (const uint32_t beyond : {0x110000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ox_is_shown_escaped(beyond), 0) << std::hex << beyond;
    }
}

}  // namespace
}  // namespace ombrix
