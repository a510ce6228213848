/*
 * Checks that KubectlText::shown turns control characters, line separators and bidirectional
 * controls into visible backslash escapes and leaves other text, such as quotes, backslashes and
 * accented letters, as it is. Each table row pairs an input with its exact output.
 */
#include "app/k8s/kubectl_text.h"

#include <gtest/gtest.h>

TEST(KubectlText, EscapesControlCharactersAlone) {
    const struct {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"line ends and tabs", QStringLiteral("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc")},
        {"NUL", QString(QChar(u'\0')), QStringLiteral("\\0")},
        {"C0 controls and DEL", QStringLiteral("\x01\x1b\x1f\x7f"),
         QStringLiteral("\\x01\\x1b\\x1f\\x7f")},
        {"C1 controls", QStringLiteral("\u0080\u0085\u009b\u009f"),
         QStringLiteral("\\u0080\\u0085\\u009b\\u009f")},
        {"line and paragraph separators", QStringLiteral("\u2028\u2029"),
         QStringLiteral("\\u2028\\u2029")},
        {"bidirectional controls", QStringLiteral("\u202e\u2066\u200f\u061c"),
         QStringLiteral("\\u202e\\u2066\\u200f\\u061c")},
        // Nothing reads the text back, so a backslash needs no escape of its own.
        {"other text stays", QStringLiteral("err=\"x\\\"\" \u00a0\u00e9 <b>"),
         QStringLiteral("err=\"x\\\"\" \u00a0\u00e9 <b>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides become UTF-8 std::string, which GoogleTest prints as text when they differ; a
        // NUL in the text still counts, since std::string compares by length.
        EXPECT_EQ(KubectlText::shown(c.text).toStdString(), c.shown.toStdString());
    }
}
