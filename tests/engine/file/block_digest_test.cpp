#include "engine/file/block_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/file/mmap_reader.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

BlockDigest digestOf(const std::string& bytes) {
    return BlockDigest::of(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Stretches digest alike exactly when they hold the same bytes.
TEST(BlockDigest, TellsStretchesApartByTheirBytes) {
    using namespace std::string_literals;
    const struct {
        std::string a;
        std::string b;
        bool alike;
    } cases[] = {
        {"abc\ndef\n", "abc\ndef\n", true},
        {"abc\ndef\n", "xyz\nuvw\n", false},                // other text, the same line ends
        {"abc\ndef\n", "ab\ncdef\n", false},                // a line end moved
        {"abc\ndef\n", "abc\rdef\n", false},                // LF became a lone CR
        {"0123456789abcdef", "0123456789abcdeg", false},    // the last byte of whole words
        {"0123456789abcdefg", "0123456789abcdefh", false},  // a byte after them
        {"ab", "ab\0"s, false},                             // a NUL more
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(digestOf(c.a) == digestOf(c.b), c.alike);
    }
}

TEST(BlockDigest, MatchesTheFileWhileItHoldsTheSameBytes) {
    std::string text;
    for (int i = 0; text.size() < 10000; ++i) text += "line " + std::to_string(i) + "\n";
    const struct {
        const char* name;
        uint64_t begin;
        uint64_t end;
    } cases[] = {
        {"a few bytes", 6, 16},
        {"more than a block of 4 KiB", 100, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.write("app.log", text);
        MMapReader reader;
        ASSERT_TRUE(reader.open(path));
        const auto digest = BlockDigest::read(reader, c.begin, c.end);
        ASSERT_TRUE(digest.has_value());
        EXPECT_TRUE(digest->matches(reader));
        std::string other = text;  // the same length, another byte near the stretch's end
        other[c.end - 2] = 'X';
        dir.write("app.log", other);
        EXPECT_FALSE(digest->matches(reader));
        dir.write("app.log", text.substr(0, c.end - 1));  // too short to hold the stretch
        EXPECT_FALSE(digest->matches(reader));
        EXPECT_FALSE(BlockDigest::read(reader, c.begin, c.end).has_value());
    }
}

}  // namespace
}  // namespace ombrix
