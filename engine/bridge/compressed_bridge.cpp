// The compressed-file calls of the flat interface.
#include <string>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/file/compressed_file.h"

using ombrix::CompressedFormat;
using ombrix::guarded;

namespace {

// The format numbered `format`, or none for a number no format has.
CompressedFormat formatNumbered(int format) {
    // Takes every number from gzip to zip as a format, so a format added to the enum outside that
    // range would be refused by the name and unpack calls.
    return format >= static_cast<int>(CompressedFormat::gzip) &&
                   format <= static_cast<int>(CompressedFormat::zip)
               ? static_cast<CompressedFormat>(format)
               : CompressedFormat::none;
}

}  // namespace

extern "C" {

// A null path and an exception while looking at the file both give 0, so the caller cannot tell
// them apart.
int ox_compressed_format(const char* path) {
    if (!path) return 0;
    return guarded<int>(0, [&] { return static_cast<int>(ombrix::compressedFormatOfFile(path)); });
}

// A zero buf_len must be refused before copyText, whose bufLen - 1 would wrap around. The result
// is the full length, so one of buf_len or more means the text was cut: 4 bytes into a buffer of 3
// stores 2 and a NUL, and returns 4.
int64_t ox_compressed_format_name(int format, char* buf, size_t buf_len) {
    if (!buf || buf_len == 0) return -1;
    const CompressedFormat known = formatNumbered(format);
    if (known == CompressedFormat::none) return -1;
    return ombrix::copyText(ombrix::compressedFormatName(known), buf, buf_len);
}

int64_t ox_unpack_command(int format, const char* file_name, char* buf, size_t buf_len) {
    if (!file_name || !buf || buf_len == 0) return -1;
    const CompressedFormat known = formatNumbered(format);
    if (known == CompressedFormat::none) return -1;
    return guarded<int64_t>(-1, [&] {
        return ombrix::copyText(ombrix::unpackCommand(known, file_name), buf, buf_len);
    });
}

int64_t ox_shell_command(const char* program, const char* file_name, char* buf, size_t buf_len) {
    if (!program || !file_name || !buf || buf_len == 0) return -1;
    return guarded<int64_t>(-1, [&] {
        // Copied within the same expression, so a temporary string returned by shellCommand would
        // still be alive.
        return ombrix::copyText(ombrix::shellCommand(program, file_name), buf, buf_len);
    });
}

}  // extern "C"
