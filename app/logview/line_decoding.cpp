#include "app/logview/line_decoding.h"

#include <QChar>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes`; when there is none, minus the
// length of its maximal ill-formed subpart (the lead byte and the continuation bytes that could
// still have begun a well-formed sequence), which is at least 1.
int sequenceLength(const unsigned char* bytes, std::size_t available) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
        if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;   // no overlong forms
        if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= available) return -i;
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        if (bytes[i] < low || bytes[i] > high) return -i;
    }
    return length;
}

// Qt's own decoder also replaces bad bytes, but gives a cut sequence one U+FFFD per byte rather
// than one per maximal subpart, so the repair is done here and Qt converts the well-formed runs.
QString decodeUtf8(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    QString text;
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(bytes + i, size - i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        if (text.isNull()) text.reserve(static_cast<qsizetype>(size));
        text.append(QString::fromUtf8(data + runStart, static_cast<qsizetype>(i - runStart)));
        text.append(QChar(QChar::ReplacementCharacter));
        i += static_cast<std::size_t>(-length);
        runStart = i;
    }
    // The usual case, well-formed text, is converted in one call.
    if (runStart == 0) return QString::fromUtf8(data, static_cast<qsizetype>(size));
    text.append(QString::fromUtf8(data + runStart, static_cast<qsizetype>(size - runStart)));
    return text;
}

// Whether every surrogate in `units` is part of a pair, allowing one unpaired high surrogate as
// the very last unit when `lastMayBeCut` is set.
bool wellFormedUtf16(const QString& units, bool lastMayBeCut) {
    const qsizetype count = units.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QChar unit = units.at(i);
        if (unit.isLowSurrogate()) return false;
        if (!unit.isHighSurrogate()) continue;
        if (i + 1 == count) return lastMayBeCut;
        if (!units.at(i + 1).isLowSurrogate()) return false;
        ++i;
    }
    return true;
}

QString decodeUtf16(const char* data, std::size_t size, bool bigEndian, bool lineWasCut) {
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    // A copy, not a cast: the engine's buffer need not be aligned for 16-bit reads.
    std::memcpy(text.data(), data, size);
    if (bigEndian != (QSysInfo::ByteOrder == QSysInfo::BigEndian)) {
        char16_t* units = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i) units[i] = qbswap(units[i]);
    }
    if (!wellFormedUtf16(text, lineWasCut)) return decodeUtf8(data, size);
    // A pair split by the end of the buffer is the UTF-16 form of a cut UTF-8 sequence, and is
    // repaired the same way, rather than turning the whole line into UTF-8 noise.
    if (text.back().isHighSurrogate()) text.back() = QChar(QChar::ReplacementCharacter);
    return text;
}

}  // namespace

SourceEncoding sourceEncodingFromEngine(int engineEncoding) {
    switch (engineEncoding) {
        case 1:
            return SourceEncoding::utf16LE;
        case 2:
            return SourceEncoding::utf16BE;
        default:
            return SourceEncoding::utf8;
    }
}

QString LineDecoding::string(std::span<const char> buffer, std::int64_t returned,
                             SourceEncoding encoding) {
    if (returned < 0 || buffer.empty()) return {};
    const auto copied =
        std::min<std::uint64_t>(buffer.size() - 1, static_cast<std::uint64_t>(returned));
    const bool lineWasCut = copied < static_cast<std::uint64_t>(returned);
    std::size_t size = static_cast<std::size_t>(copied);
    if (encoding == SourceEncoding::utf8)
        return size == 0 ? QString() : decodeUtf8(buffer.data(), size);
    size -= size % 2;
    if (size == 0) return {};
    return decodeUtf16(buffer.data(), size, encoding == SourceEncoding::utf16BE, lineWasCut);
}
