// The digest that keys summarize_log's shapes: SHA-256 of the text, the same however the text
// arrives in pieces, apart for texts that differ by a byte, a bit or their length, and afresh for
// each text an object digests.
#include "mcp/text_digest.h"

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace ombrix::mcp {
namespace {

Digest256 digestOf(std::string_view text) {
    TextDigest digest;
    digest.update(text);
    return digest.finish();
}

std::string hex(const Digest256& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest.bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

TEST(TextDigest, IsSha256OfEachTextInTurn) {
    TextDigest digest;
    digest.update("ab");
    digest.update("c");
    EXPECT_EQ(hex(digest.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(digest.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    digest.update("abc");
    EXPECT_EQ(hex(digest.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    digest.update("left unfinished");
    digest.reset();
    digest.update("abc");
    EXPECT_EQ(hex(digest.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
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
        EXPECT_EQ(pieces.finish(), digestOf(whole)) << length;
    }
}

TEST(TextDigest, TextsThatDifferDigestApart) {
    const std::string text(100, 'a');
    std::set<std::string> seen;
    auto add = [&](std::string_view variant) {
        EXPECT_TRUE(seen.insert(hex(digestOf(variant))).second) << variant;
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
