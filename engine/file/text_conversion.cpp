#include "engine/file/text_conversion.h"

#include <cstdint>

namespace ombrix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendCodePoint(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

void appendUtf16AsUtf8(std::string_view bytes, TextEncoding encoding, std::string& out) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t units = bytes.size() / 2;
    out.reserve(out.size() + units + units / 2);
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit = codeUnitAt(data + 2 * i, encoding);
        if (isHighSurrogate(unit) && i + 1 < units) {
            const uint16_t low = codeUnitAt(data + 2 * i + 2, encoding);
            if (isLowSurrogate(low)) {
                appendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                ++i;
                continue;
            }
        }
        appendCodePoint(isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacement : unit, out);
    }
    if (bytes.size() % 2 != 0) appendCodePoint(kReplacement, out);
}

std::string_view lineTextAsUtf8(std::string_view bytes, TextEncoding encoding,
                                std::string& scratch) {
    if (encoding == TextEncoding::UTF8) return bytes;
    scratch.clear();
    appendUtf16AsUtf8(bytes, encoding, scratch);
    return scratch;
}

}  // namespace ombrix
