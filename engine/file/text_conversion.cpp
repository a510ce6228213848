#include "engine/file/text_conversion.h"

#include <cstdint>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ombrix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void appendUtf16AsUtf8(std::string_view bytes, TextEncoding encoding, std::string& out) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t units = bytes.size() / 2;
    // Written into room for the worst case: three bytes a unit (a surrogate pair takes four for
    // its two), and a replacement character for a trailing odd byte.
    size_t end = out.size();
    out.resize(end + 3 * units + 3);
    auto* to = reinterpret_cast<uint8_t*>(out.data());
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit = codeUnitAt(data + 2 * i, encoding);
        if (U16_IS_LEAD(unit) && i + 1 < units) {
            const uint16_t low = codeUnitAt(data + 2 * i + 2, encoding);
            if (U16_IS_TRAIL(low)) {
                U8_APPEND_UNSAFE(to, end, U16_GET_SUPPLEMENTARY(unit, low));
                ++i;
                continue;
            }
        }
        U8_APPEND_UNSAFE(to, end, U16_IS_SURROGATE(unit) ? kReplacement : unit);
    }
    if (bytes.size() % 2 != 0) U8_APPEND_UNSAFE(to, end, kReplacement);
    out.resize(end);
}

std::string_view lineTextAsUtf8(std::string_view bytes, TextEncoding encoding,
                                std::string& scratch) {
    if (encoding == TextEncoding::UTF8) return bytes;
    scratch.clear();
    appendUtf16AsUtf8(bytes, encoding, scratch);
    return scratch;
}

}  // namespace ombrix
