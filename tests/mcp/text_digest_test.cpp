// The digest that keys summarize_log's shapes: the same however the text arrives in pieces, and
// apart for texts that differ by a byte, a bit or their length.
#include "mcp/text_digest.h"

#include <random>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace ombrix::mcp {
namespace {

Digest128 digestOf(std::string_view text) {
    TextDigest digest;
    digest.update(text);
    return digest.value();
}

TEST(TextDigest, IsTheSameHoweverTheTextIsSplit) {
    std::mt19937 random(5);
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>(random());
    for (std::size_t length = 0; length <= text.size(); ++length) {
        const std::string_view whole = std::string_view(text).substr(0, length);
        TextDigest pieces;
        for (std::size_t at = 0; at < length;) {
            const std::size_t piece = std::min<std::size_t>(random() % 40, length - at);
            pieces.update(whole.substr(at, piece));
            at += piece;
        }
        EXPECT_EQ(pieces.value(), digestOf(whole)) << length;
    }
}

TEST(TextDigest, TextsThatDifferDigestApart) {
    const std::string text(100, 'a');
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto add = [&](std::string_view variant) {
        const Digest128 digest = digestOf(variant);
        EXPECT_TRUE(seen.insert({digest.high, digest.low}).second) << variant;
    };
    // Every length, zero included, and every bit flipped.
    for (std::size_t length = 0; length <= text.size(); ++length) add(text.substr(0, length));
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = text;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            add(flipped);
        }
    }
}

}  // namespace
}  // namespace ombrix::mcp
