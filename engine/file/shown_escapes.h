// The characters a name is shown with escaped. A name reads the same wherever it is shown (in the
// application's windows and alerts, in the server's answers, in a command built to unpack a
// file), and two different names never read alike, so there is one list of them, this one: the
// application and the server reach it through ox_is_shown_escaped. Stateless; any thread.
#pragma once

namespace ombrix {

// Whether `c` is written as an escape where a name is shown: a character that would not show as
// itself, or would show elsewhere than it stands. The C0 and C1 controls and DEL would break a
// name shown on one line into two, or show nothing at all; many clients break a line at the line
// and paragraph separators (U+2028, U+2029); the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) would show the rest of a name reordered, so that it reads
// as another name (a command read backwards is not the command that runs).
constexpr bool isShownEscaped(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool separator = c == 0x2028 || c == 0x2029;
    const bool bidirectional = c == 0x061C || c == 0x200E || c == 0x200F ||
                               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || separator || bidirectional;
}

}  // namespace ombrix
