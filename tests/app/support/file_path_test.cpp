// FilePath: every byte of a file name kept through a QString and back, shown with the byte's own
// escape where it is not UTF-8, through a URL and the settings, and found again from the name Qt's
// file dialog decoded.

#include "app/support/file_path.h"

#include "tests/app/app_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

namespace {

// Makes a folder whose name is exactly `bytes`; whether it could.
bool makeFolder(const QByteArray& bytes) {
    return ::mkdir(bytes.constData(), 0700) == 0;
}

}  // namespace

// Shown, a name stays on one line and reads back to one name: a byte that is not UTF-8 reads as
// its own escape (as the server echoes it), a control character its escape, a backslash two. No
// two names read alike.
TEST(FilePath, KeepsEveryByteAndShowsEveryNameOnOneLine) {
    const struct {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"ASCII", "/var/log/a b.log", QStringLiteral("/var/log/a b.log")},
        {"UTF-8", "/tmp/\xc3\xbc-\xe6\x97\xa5-\xf0\x9f\x98\x80.log",
         QStringLiteral("/tmp/ü-日-😀.log")},
        {"a stray byte", "bad-\xff.log", QStringLiteral("bad-\\xff.log")},
        {"another stray byte", "bad-\xfe.log", QStringLiteral("bad-\\xfe.log")},
        {"a Latin-1 name", "caf\xe9.log", QStringLiteral("caf\\xe9.log")},
        {"a sequence cut short", "a\xe2\x82", QStringLiteral("a\\xe2\\x82")},
        {"an overlong slash", "\xc0\xaf", QStringLiteral("\\xc0\\xaf")},
        {"an encoded surrogate", "\xed\xb2\x80", QStringLiteral("\\xed\\xb2\\x80")},
        {"past U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("\\xf4\\x90\\x80\\x80")},
        // U+10080 is the surrogate pair D800 DC80; its second half holds no byte.
        {"a byte after a pair", "\xf0\x90\x82\x80\x80", QStringLiteral("\U00010080\\x80")},
        {"a real U+FFFD", "\xef\xbf\xbd", QStringLiteral("\uFFFD")},
        {"another real U+FFFD", "bad-\xef\xbf\xbd.log", QStringLiteral("bad-\uFFFD.log")},
        {"the escape's text itself", "bad-\\xff.log", QStringLiteral("bad-\\\\xff.log")},
        {"a line feed", "two\nlines.log", QStringLiteral("two\\nlines.log")},
        {"a tab and a carriage return", "a\tb\r.log", QStringLiteral("a\\tb\\r.log")},
        {"ESC, another C0 control and DEL", "\x1b[31m\x01\x7f",
         QStringLiteral("\\x1b[31m\\x01\\x7f")},
        {"a C1 control", "a\xc2\x85z", QStringLiteral("a\\u0085z")},
        {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9",
         QStringLiteral("a\\u2028z\\u2029")},
        {"a backslash", "a\\nb.log", QStringLiteral("a\\\\nb.log")},
        // Marks that turn the direction of text would show the rest of a name reordered.
        {"a right-to-left override", "report\xe2\x80\xaegol.txt",
         QStringLiteral("report\\u202egol.txt")},
        {"embeddings, overrides and their pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         QStringLiteral("\\u202a\\u202b\\u202c\\u202d")},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         QStringLiteral("\\u2066\\u2067\\u2068\\u2069")},
        {"direction marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
         QStringLiteral("\\u200e\\u200f\\u061c")},
        {"a joiner and Arabic letters stay", "\xe2\x80\x8d\xd8\xb9\xd8\xb1\xd8\xa8",
         QStringLiteral("\u200d\u0639\u0631\u0628")},
        {"a control beside a byte that is not UTF-8", "\n\xff", QStringLiteral("\\n\\xff")},
    };
    std::map<std::string, QByteArray> namesShown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = FilePath::fromBytes(c.bytes);
        EXPECT_EQ(FilePath::toBytes(path), c.bytes);
        EXPECT_EQ(FilePath::display(path).toStdString(), c.shown.toStdString());
        const auto [other, added] =
            namesShown.emplace(FilePath::display(path).toStdString(), c.bytes);
        EXPECT_TRUE(added || other->second == c.bytes)
            << "reads as " << other->second.toStdString();
        const bool utf8 = QString::fromUtf8(c.bytes).toUtf8() == c.bytes;
        if (utf8) {
            EXPECT_EQ(path, QString::fromUtf8(c.bytes)) << "a UTF-8 name is its text";
        }
        const QVariant stored = FilePath::toStored(path);
        EXPECT_EQ(stored.typeId(), utf8 ? QMetaType::QString : QMetaType::QByteArray);
        EXPECT_EQ(FilePath::fromStored(stored), path);
        EXPECT_EQ(FilePath::fromUrl(FilePath::toUrl(QLatin1Char('/') + path)),
                  QLatin1Char('/') + path);
    }
    EXPECT_EQ(FilePath::fromStored(QVariant(42)), std::nullopt);
}

TEST(FilePath, ReadsTheBytesOfALocalFileUrl) {
    const struct {
        const char* name;
        QUrl url;
        QByteArray bytes;
    } cases[] = {
        {"a byte that is not UTF-8", QUrl(QStringLiteral("file:///tmp/bad-%FF.log")),
         "/tmp/bad-\xff.log"},
        {"spaces and percent signs", QUrl(QStringLiteral("file:///tmp/a%20b%25.log")),
         "/tmp/a b%.log"},
        {"UTF-8", QUrl(QStringLiteral("file:///tmp/%C3%BC.log")), "/tmp/\xc3\xbc.log"},
        {"not a local file", QUrl(QStringLiteral("https://example.com/a.log")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilePath::toBytes(FilePath::fromUrl(c.url)), c.bytes);
    }
    EXPECT_EQ(FilePath::toUrl(FilePath::fromBytes("/tmp/bad-\xff c.log")).toEncoded(),
              "file:///tmp/bad-%FF%20c.log");
}

TEST(FilePath, FindsAFileByTheNameQtsFileDialogDecoded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_TRUE(makeFolder(folder + "/sub\xfe"));
    const QByteArray file = folder + "/sub\xfe/bad-\xff.log";
    ASSERT_TRUE(writeFileNamedByBytes(file));
    ASSERT_TRUE(writeFileNamedByBytes(folder + "/x\xfe.log"));
    ASSERT_TRUE(writeFileNamedByBytes(folder + "/x\xff.log"));
    ASSERT_TRUE(writeFileNamedByBytes(folder + "/real-\xef\xbf\xbd.log"));

    EXPECT_EQ(FilePath::toBytes(FilePath::fromDecodedName(QFile::decodeName(file))), file);
    EXPECT_TRUE(FilePath::exists(FilePath::fromBytes(file)));
    EXPECT_TRUE(FilePath::isReadable(FilePath::fromBytes(file)));
    EXPECT_FALSE(FilePath::isFolder(FilePath::fromBytes(file)));
    EXPECT_TRUE(FilePath::isFolder(FilePath::fromBytes(folder + "/sub\xfe")));
    EXPECT_FALSE(FilePath::exists(QFile::decodeName(file)));

    const QStringList keptAsGiven{
        QFile::decodeName(folder + "/x\xff.log"),              // two files decode to this name
        QFile::decodeName(folder + "/real-\xef\xbf\xbd.log"),  // a name with a real U+FFFD
        QFile::decodeName(folder + "/gone-\xff.log"),          // no such file
        QStringLiteral("relative-\uFFFD.log"),
    };
    for (const QString& chosen : keptAsGiven) {
        SCOPED_TRACE(qPrintable(chosen));
        EXPECT_EQ(FilePath::fromDecodedName(chosen), chosen);
    }
}
