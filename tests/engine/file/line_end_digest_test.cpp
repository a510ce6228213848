#include "engine/file/line_end_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

LineEndDigest digestOf(const std::string& bytes, size_t length) {
    return LineEndDigest::of(0, reinterpret_cast<const uint8_t*>(bytes.data()), length,
                             bytes.size(), TextEncoding::UTF8);
}

// Stretches digest alike exactly when their lines end at the same places in the same way.
TEST(LineEndDigest, TellsStretchesApartByWhereTheirLinesEnd) {
    static const struct {
        const char* a;
        const char* b;
        size_t length;  // of the stretch; what follows it is one unit more
        bool alike;
    } cases[] = {
        {"abc\ndef\n", "xyz\nuvw\n", 8, true},       // other text, same line ends
        {"abc\ndef\n", "ab\ncdef\n", 8, false},      // a line end moved
        {"abc\ndef\n", "abc\rdef\n", 8, false},      // LF became a lone CR
        {"abc\r\nd", "abc\rxd", 4, false},           // a final CR, then LF or not
        {"abc\r\nd", "abc\r\nx", 4, true},           // bytes after the unit that follows
        {"abcdefgh", "abcdefgh\n", 8, true},         // what follows a stretch without a CR
        {"abc\ndef\n", "abc\ndef\n", 0, true},       // empty stretches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(digestOf(c.a, c.length) == digestOf(c.b, c.length), c.alike);
    }
}

}  // namespace
}  // namespace ombrix
