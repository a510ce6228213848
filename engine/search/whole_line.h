// Whole-line tests: no line handed out is longer than 1 MiB, but searches and filters test every
// line whole. A line of 1 MiB or more is read again for its test, from the file. Pure functions
// over the caller's descriptor or source; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/file/mmap_reader.h"
#include "engine/file/text_encoding.h"

namespace ombrix {

class ILogSource;

// Tells from a line's UTF-8 text (without terminator) whether it passes.
using LineTest = std::function<bool(std::string_view text)>;

// The verdict of `test` on the whole text of the line whose bytes, without terminator, are
// [start, end) of the file open as `fd`. A UTF-8 line is mapped and tested in place, so a line of
// hundreds of MiB costs address space and page cache, not a copy; a UTF-16 line must be converted
// first, into `scratch`. When the file shrank under the read (pages past its end read as zeros),
// the verdict is that of the text that is left.
bool testFileLine(int fd, TextEncoding encoding, uint64_t start, uint64_t end, std::string& scratch,
                  const LineTest& test);

// The verdict of `test` on the whole text of source line `line`, whose first bytes `head` were
// read with getLine (an existing line). A head shorter than 1 MiB is the whole line; a longer
// line of a local file is read whole from the file. Other sources (pod streams) keep no more
// of a line than they hand out.
bool testSourceLine(ILogSource& source, uint64_t line, const LineSlice& head, std::string& scratch,
                    const LineTest& test);

}  // namespace ombrix
