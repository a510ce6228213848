#pragma once
// LineDecoding: turns the bytes of one line, as the engine copied them into a caller's buffer, into
// text for display and copying. It never fails: whatever the bytes are, the result is a string,
// possibly holding U+FFFD REPLACEMENT CHARACTERs. Stateless; any thread.

#include <QString>

#include <cstdint>
#include <span>

// A source's text encoding, decided by the engine from the file's byte-order mark (none means
// UTF-8). The values are the engine's encoding numbers.
enum class SourceEncoding { utf8 = 0, utf16LE = 1, utf16BE = 2 };

// The engine's encoding number (ox_source_encoding) as a SourceEncoding: 1 and 2 are the UTF-16
// byte orders, anything else is UTF-8.
SourceEncoding sourceEncodingFromEngine(int engineEncoding);

class LineDecoding {
  public:
    LineDecoding() = delete;

    // The text of one line. `buffer` is the whole buffer handed to the engine's line getter and
    // `returned` is what the getter returned: the line's full length in bytes, or -1 when there is
    // no such line. The engine copies at most buffer.size() - 1 bytes and a NUL, so only
    // min(buffer.size() - 1, returned) bytes are decoded; the rest of a longer line is not there.
    // UTF-8 is decoded with repair: every maximal ill-formed subpart becomes one U+FFFD, so a
    // sequence cut by the end of the buffer gives one U+FFFD at the end. UTF-16 drops a trailing
    // odd byte; bytes that are not well-formed UTF-16 are read as UTF-8 with repair instead.
    static QString string(std::span<const char> buffer, std::int64_t returned,
                          SourceEncoding encoding);
};
