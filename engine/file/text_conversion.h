// Conversion of line bytes to the UTF-8 text that searches and filters test. Pure functions;
// any thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/file/text_encoding.h"

namespace ombrix {

// Appends the UTF-8 form of UTF-16 code units in the given byte order (`encoding` must be one of
// the UTF-16 forms). A surrogate without its partner and a trailing odd byte become U+FFFD.
void appendUtf16AsUtf8(std::string_view bytes, TextEncoding encoding, std::string& out);

// A line's text as UTF-8: the bytes themselves for a UTF-8 file, else their conversion, written
// into `scratch` (whose old contents are dropped). The view lives as long as both do.
std::string_view lineTextAsUtf8(std::string_view bytes, TextEncoding encoding,
                                std::string& scratch);

}  // namespace ombrix
