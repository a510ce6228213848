#include "app/support/count_text.h"

#include <QLocale>

#include <algorithm>
#include <limits>

QString CountText::grouped(std::uint64_t count, const QString& singular, const QString& plural) {
    return QLocale().toString(qulonglong(count)) + u' ' + noun(count, singular, plural);
}

QString CountText::noun(std::uint64_t count, const QString& singular, const QString& plural) {
    return count == 1 ? singular : plural;
}

QString CountText::fileSize(std::uint64_t bytes) {
    const QLocale locale;
    const QString size = locale.formattedDataSize(
        qint64(std::min<std::uint64_t>(bytes, std::numeric_limits<qint64>::max())), 1,
        QLocale::DataSizeSIFormat);
    // Qt names the unit of a size below a kilobyte in the plural whatever the count ("1 bytes").
    static const QString plural = QStringLiteral(" bytes");
    if (bytes == 1 && size.endsWith(plural)) return size.chopped(1);
    return size;
}
