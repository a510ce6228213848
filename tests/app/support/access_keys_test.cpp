// AccessKeys: titles known only when shown (names of files and windows, an alert's buttons) take a
// key no other title of their menu or dialog has, a word's first letter when one is free, and show
// every "&" of their text.

#include "app/support/access_keys.h"

#include <QKeySequence>

#include <gtest/gtest.h>

TEST(AccessKeys, EachTitleTakesAFreeLetterAndShowsItsAmpersands) {
    const struct {
        const char* name;
        QStringList taken;  // titles already in the menu
        QStringList texts;  // in order
        QStringList titles;
    } cases[] = {
        {"first letters", {}, {"OK", "Show in File Manager"}, {"&OK", "&Show in File Manager"}},
        {"a word's first letter before any other",
         {"&Minimize", "&Zoom", "&Bring All to Front"},
         {"app.log", "api.log", "access.log"},
         {"&app.log", "api.&log", "a&ccess.log"}},
        {"any free letter when no word's first one is free",
         {"&Apple", "&Log"},
         {"a.log", "al.log"},
         {"a.l&og", "al.lo&g"}},
        {"letters of any case are one key",
         {"&Clear Menu"},
         {"c.log", "C.log"},
         {"c.&log", "C.l&og"}},
        {"digits", {}, {"2024.log", "2024-01.log"}, {"&2024.log", "2024-&01.log"}},
        {"an ampersand is shown, never a key",
         {},
         {"r&d.log", "&&.log", "&"},
         {"&r&&d.log", "&&&&.&log", "&&"}},
        {"no free letter: no key", {"&Log", "&A"}, {"all"}, {"all"}},
        {"nothing to take a key", {}, {"", "-- \u2026 --"}, {"", "-- \u2026 --"}},
        {"letters beyond ASCII", {}, {"\u00e9t\u00e9.log"}, {"&\u00e9t\u00e9.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessKeys keys(c.taken);
        QStringList titles;
        for (const QString& text : c.texts) titles << keys.title(text);
        EXPECT_EQ(titles, c.titles);
    }
}

// AccessKeys reads a title's key as Qt does.
TEST(AccessKeys, ReadsTheKeyOfATitleAsQtDoes) {
    for (const char* title : {"&File", "Cu&t", "r&&d", "&&&x", "a&&", "none", "&", "", "&\u00e9",
                              "Open &Recent", "&&"}) {
        SCOPED_TRACE(title);
        const QString text = QString::fromUtf8(title);
        const QKeySequence qt = QKeySequence::mnemonic(text);
        const QChar ours = AccessKeys::keyOf(text);
        if (qt.isEmpty()) {
            EXPECT_TRUE(ours.isNull());
        } else {
            EXPECT_EQ(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(ours.unicode()))), qt);
        }
    }
}
