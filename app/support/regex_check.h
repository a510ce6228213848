#pragma once
// Checks a pattern the way the engine reads expressions (RE2, case folded) before it is handed
// over, and words the library's complaint about the text the user typed. Thread-safe.

#include <QString>

#include <optional>

// None when `pattern` is a valid expression; otherwise RE2's message. The engine folds case by
// putting "(?i)" in front of the pattern, and RE2 quotes the text it compiled, so that prefix is
// taken out of the quote ("missing ): (" for "(").
std::optional<QString> regexError(const QString& pattern);
