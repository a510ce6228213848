#pragma once
// AccessKeys: the access keys (Alt and a letter, the underlined letter of "&File") of titles that
// are not known until they are shown: the names in a list of files or windows, the buttons of an
// alert. Each title gets a letter or digit of its own that no other title of the same menu or
// dialog took, as the desktops assign them to items nobody chose keys for; the first letter of
// a word when one is free. A title keeps every "&" of its text, doubled, so that none marks a
// key. Any thread.

#include <QChar>
#include <QString>
#include <QStringList>

class AccessKeys {
  public:
    // `taken`: the titles already in the menu or dialog, "&" and all; their keys stay theirs.
    explicit AccessKeys(const QStringList& taken = {});

    // `text` as a title that shows it as written, its access key marked; without a key when every
    // letter and digit of it is taken.
    QString title(const QString& text);

    // The access key of `title`, upper case as Qt matches it; null when it has none.
    static QChar keyOf(const QString& title);

  private:
    bool isFree(QChar character) const;

    QString taken_;  // upper case
};
