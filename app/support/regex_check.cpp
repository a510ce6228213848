/*
 * Asks the engine to validate a pattern and, when it refuses, turns the text it left in a fixed
 * buffer into a message about what the user typed.
 */
#include "app/support/regex_check.h"

#include "engine/bridge/engine_bridge.h"

#include <QByteArray>

#include <array>

namespace {

constexpr int kErrorBufferSize = 512;

}  // namespace

std::optional<QString> regexError(const QString& pattern) {
    const QByteArray utf8 = pattern.toUtf8();
    std::array<char, kErrorBufferSize> error{};
    if (ox_regex_is_valid_n(utf8.constData(), std::size_t(utf8.size()), error.data(),
                            error.size()) == 1) {
        return std::nullopt;
    }
    QString message = QString::fromUtf8(error.data());
    // RE2 writes "<what is wrong>: <the part of the expression where>".
    static const QString kQuoteStart = QStringLiteral(": ");
    static const QString kFolding = QStringLiteral("(?i)");
    const qsizetype quote = message.indexOf(kQuoteStart);
    // For "missing ): (?i)(" the separator is at 9, so the four characters at 11 go, leaving
    // "missing ): (".
    if (quote >= 0 && QStringView(message).mid(quote + kQuoteStart.size()).startsWith(kFolding)) {
        message.remove(quote + kQuoteStart.size(), kFolding.size());
    }
    return message;
}
