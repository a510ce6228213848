#include "app/support/access_keys.h"

#include <optional>

namespace {

// The characters a key can be given to: those Qt matches a key press against, one code unit.
bool canBeKey(QChar character) {
    return character.isLetterOrNumber() && !character.isSurrogate();
}

bool startsWord(const QString& text, qsizetype at) {
    return at == 0 || !text[at - 1].isLetterOrNumber();
}

}  // namespace

AccessKeys::AccessKeys(const QStringList& taken) {
    for (const QString& title : taken) {
        const QChar key = keyOf(title);
        if (!key.isNull()) taken_ += key;
    }
}

bool AccessKeys::isFree(QChar character) const {
    return canBeKey(character) && !taken_.contains(character.toUpper());
}

QString AccessKeys::title(const QString& text) {
    std::optional<qsizetype> key;
    for (qsizetype at = 0; at < text.size() && !key; ++at) {
        if (startsWord(text, at) && isFree(text[at])) key = at;
    }
    for (qsizetype at = 0; at < text.size() && !key; ++at) {
        if (isFree(text[at])) key = at;
    }
    QString title;
    title.reserve(text.size() + 4);
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (key && at == *key) {
            title += u'&';
            taken_ += text[at].toUpper();
        }
        title += text[at];
        if (text[at] == u'&') title += u'&';
    }
    return title;
}

QChar AccessKeys::keyOf(const QString& title) {
    // As Qt reads a title: "&&" shows one "&"; the first other "&" marks the character after it.
    for (qsizetype at = 0; at + 1 < title.size(); ++at) {
        if (title[at] != u'&') continue;
        if (title[at + 1] == u'&') {
            ++at;
            continue;
        }
        return title[at + 1].toUpper();
    }
    return {};
}
