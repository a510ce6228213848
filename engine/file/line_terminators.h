// Block-wise counting of line terminators: the vectorised core of index building and of the
// index's forward walk. Pure functions over caller-owned bytes; any thread.
//
// A terminator is an LF unit, or a CR unit that is not followed by LF (a CR LF pair counts once,
// at its LF). A CR that is the file's last unit is not a terminator yet, because an LF may still
// be appended. Ranges hold whole code units; what follows a range is given by `Follow`, so that a
// long run of text can be cut into ranges anywhere between units and still count the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file/text_encoding.h"

namespace ombrix::terminators {

// What comes right after a range: an LF unit or the end of the file (both mean a CR in the
// range's last unit is no terminator), or anything else (a partial unit included).
enum class Follow { LineFeedOrEnd, Other };

// Number of terminators in [data, data + length); a trailing partial UTF-16 unit is ignored.
uint64_t count(const uint8_t* data, size_t length, TextEncoding encoding, Follow after);

// Walks forward over at most `lines` terminators. Returns the number of bytes from data to the
// start of the line after the last terminator passed when `lines` of them were found (and sets
// `lines` to 0), else the length of the whole units walked (and lowers `lines` by the number
// found).
size_t skip(const uint8_t* data, size_t length, TextEncoding encoding, Follow after,
            uint64_t& lines);

// Address of the first CR or LF code unit in [data, data + length), or null. A trailing partial
// UTF-16 unit is never examined.
const uint8_t* findLineEnd(const uint8_t* data, size_t length, TextEncoding encoding);

// Rewrites UTF-8 text in place so that each terminator is one LF: a CR LF pair keeps its LF and a
// lone CR becomes an LF, so the text splits at LF alone into the same lines. A CR that ends the
// text becomes an LF as well: the line before it ends there either way, without the CR. Returns
// the new length; text without a CR is left as it is after one byte search.
size_t rewriteAsLineFeeds(char* data, size_t length);

// Whether the range's last whole unit is a CR and no partial unit follows it: only then does a
// range's terminator count depend on what follows it.
inline bool endsWithCarriageReturn(const uint8_t* data, size_t length, TextEncoding encoding) {
    const size_t unit = codeUnitSize(encoding);
    return length >= unit && length % unit == 0 &&
           codeUnitAt(data + length - unit, encoding) == kCarriageReturn;
}

}  // namespace ombrix::terminators
