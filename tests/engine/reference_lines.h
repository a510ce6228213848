// A deliberately plain model of how a file splits into lines, to check the engine against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file/text_encoding.h"

namespace ombrix::test {

struct RefLine {
    uint64_t start;
    std::string text;
    bool terminated;
};

inline uint16_t unitOf(const std::string& bytes, size_t at, TextEncoding encoding) {
    return codeUnitAt(reinterpret_cast<const uint8_t*>(bytes.data()) + at, encoding);
}

// Lines of `bytes` from offset `from`: LF, CR LF or a lone CR end a line; a CR as the last unit
// does not yet; a trailing partial unit belongs to the last line.
inline std::vector<RefLine> referenceLines(const std::string& bytes, TextEncoding encoding,
                                           uint64_t from) {
    const size_t unit = codeUnitSize(encoding);
    std::vector<RefLine> lines;
    size_t start = from;
    size_t at = from;
    while (at + unit <= bytes.size()) {
        const uint16_t u = unitOf(bytes, at, encoding);
        if (u == kLineFeed || u == kCarriageReturn) {
            if (u == kCarriageReturn && at + unit == bytes.size()) break;
            size_t next = at + unit;
            if (u == kCarriageReturn && next + unit <= bytes.size() &&
                unitOf(bytes, next, encoding) == kLineFeed) {
                next += unit;
            }
            lines.push_back({start, bytes.substr(start, at - start), true});
            start = at = next;
            continue;
        }
        at += unit;
    }
    if (start < bytes.size()) {
        size_t end = bytes.size();
        if (end >= unit && (end - start) % unit == 0 &&
            unitOf(bytes, end - unit, encoding) == kCarriageReturn) {
            end -= unit;  // the unfinished CR is no part of the line's text
        }
        lines.push_back({start, bytes.substr(start, end - start), false});
    }
    return lines;
}

// Every byte of `ascii` as one code unit of `encoding`, after that encoding's byte-order mark.
inline std::string encodeWithMark(const std::string& ascii, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::UTF8:
            return ascii;
        case TextEncoding::UTF16LE: {
            std::string out = "\xFF\xFE";
            for (char c : ascii) out += std::string{c, '\0'};
            return out;
        }
        case TextEncoding::UTF16BE: {
            std::string out = "\xFE\xFF";
            for (char c : ascii) out += std::string{'\0', c};
            return out;
        }
    }
    return ascii;
}

}  // namespace ombrix::test
