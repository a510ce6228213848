// Compressed files recognised by their first bytes, the refusal's command and explanation, and the
// update command's explanation.

#include "app/shell/unsupported_file.h"
#include "app/shell/app_updater.h"
#include "app/support/file_path.h"

#include "tests/app/app_test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

using UnsupportedFileTest = SettingsTest;

QByteArray bytes(std::initializer_list<unsigned char> values) {
    QByteArray result;
    for (unsigned char value : values) result.append(static_cast<char>(value));
    return result;
}

// "format: command", or "none".
QString describe(const std::optional<UnsupportedFile>& reason) {
    return reason ? reason->formatName + QStringLiteral(": ") + reason->command
                  : QStringLiteral("none");
}

}  // namespace

TEST_F(UnsupportedFileTest, RecognisesCompressedFilesByTheirFirstBytesOnly) {
    struct Case {
        const char* name;
        const char* fileName;
        QByteArray content;
        const char* expected;
    };
    const Case cases[] = {
        {"gzip", "app.log.gz", bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00}),
         R"(gzip: gunzip -k "app.log.gz")"},
        {"gzip of exactly 2 bytes", "two.gz", bytes({0x1F, 0x8B}), R"(gzip: gunzip -k "two.gz")"},
        {"gzip named .txt", "notes.txt", bytes({0x1F, 0x8B, 0x08}),
         R"(gzip: gunzip -k "notes.txt")"},
        {"zstd", "app.log.zst", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24}),
         R"(zstd: zstd -d "app.log.zst")"},
        {"xz", "app.log.xz", bytes({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00}),
         R"(xz: unxz -k "app.log.xz")"},
        {"bzip2 of 3 bytes", "b.bz2", bytes({0x42, 0x5A, 0x68}), R"(bzip2: bunzip2 -k "b.bz2")"},
        {"zip", "logs.zip", bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00}),
         R"(zip: unzip "logs.zip")"},
        // Files that are opened as logs:
        {"text", "app.log", "2024-01-01 INFO started\n", "none"},
        {"text named .gz", "plain.gz", "just text\n", "none"},
        {"empty", "empty.log", "", "none"},
        {"one byte of a gzip header", "one.gz", bytes({0x1F}), "none"},
        {"xz cut to 5 bytes", "short.xz", bytes({0xFD, 0x37, 0x7A, 0x58, 0x5A}), "none"},
        {"zstd cut to 3 bytes", "short.zst", bytes({0x28, 0xB5, 0x2F}), "none"},
        {"empty zip archive", "empty.zip", bytes({0x50, 0x4B, 0x05, 0x06, 0x00, 0x00}), "none"},
        {"UTF-16 log", "utf16.log", bytes({0xFF, 0xFE, 'a', 0x00}), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(QString::fromUtf8(c.fileName), c.content);
        EXPECT_EQ(describe(UnsupportedFile::reason(file)), c.expected);
    }
}

TEST_F(UnsupportedFileTest, WhatCannotBeReadOrIsNoRegularFileIsNotRefused) {
    EXPECT_EQ(describe(UnsupportedFile::reason(path(QStringLiteral("missing.gz")))), "none");
    EXPECT_EQ(describe(UnsupportedFile::reason(dir_.path())), "none");

    // Opening a FIFO for reading would wait for a writer; it must not.
    const QString fifo = path(QStringLiteral("pipe.gz"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(describe(UnsupportedFile::reason(fifo)), "none");
}

TEST_F(UnsupportedFileTest, ExplanationEndsWithTheCommand) {
    const QString file = writeFile(QStringLiteral("app.log.gz"), bytes({0x1F, 0x8B}));
    const std::optional<UnsupportedFile> reason = UnsupportedFile::reason(file);
    ASSERT_TRUE(reason);
    EXPECT_EQ(
        reason->info(),
        QStringLiteral("Ombrix reads log files directly from disk, which is what makes it fast "
                       "on very large ones \u2014 but that means it cannot read gzip archives."
                       "\n\nDecompress it first, then open the result:\n\n"
                       "    gunzip -k \"app.log.gz\""));
}

TEST_F(UnsupportedFileTest, FileNameCannotChangeWhatTheCommandDoes) {
    struct Case {
        const char* name;
        const char* fileName;
        const char* command;
    };
    const Case cases[] = {
        {"spaces", "my app.log.gz", R"(gunzip -k "my app.log.gz")"},
        {"a single quote", "it's.gz", R"(gunzip -k "it's.gz")"},
        {"a double quote", R"(a"b.gz)", R"(gunzip -k 'a"b.gz')"},
        {"a dollar", "$(rm -rf x).gz", R"(gunzip -k '$(rm -rf x).gz')"},
        {"a backquote", "`id`.gz", R"(gunzip -k '`id`.gz')"},
        {"a backslash", R"(a\b.gz)", R"(gunzip -k 'a\b.gz')"},
        {"both quotes and a dollar", R"('"$HOME.gz)", R"(gunzip -k ''\''"$HOME.gz')"},
        {"a leading dash", "-rf.gz", R"(gunzip -k "./-rf.gz")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            UnsupportedFile::commandFor(QStringLiteral("gunzip -k"), QString::fromUtf8(c.fileName)),
            c.command);
    }
}

TEST_F(UnsupportedFileTest, ShellReadsTheQuotedNameBackUnchanged) {
    // The shell itself is the judge: each quoted name, echoed by printf, comes back as written.
    // The judge is bash, a shell people paste into: a name with a control character is quoted as
    // $'...', which the plain POSIX sh of some systems does not read.
    const QStringList names{QStringLiteral("plain.gz"),       QStringLiteral("my app.gz"),
                            QStringLiteral("it's.gz"),        QStringLiteral(R"(a"b$c`d\e!f.gz)"),
                            QStringLiteral(R"('"$(id)'.gz)"), QStringLiteral("tab\there.gz")};
    for (const QString& name : names) {
        SCOPED_TRACE(qPrintable(name));
        const QString command = UnsupportedFile::commandFor(QStringLiteral("printf %s"), name);
        QProcess shell;
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), name);
    }
}

// The command names the file by its real bytes, not by the escaped form a title shows: controls
// and bytes that are not UTF-8 go into $'...' as escapes, so that the command stays on one line.
TEST_F(UnsupportedFileTest, CommandNamesTheFileByItsRealBytes) {
    struct Case {
        const char* name;
        QByteArray fileName;
        const char* command;
    };
    const Case cases[] = {
        {"a backslash and n", "bs\\nx.log.gz", R"(gunzip -k 'bs\nx.log.gz')"},
        {"a line feed", "two\nlines.gz", R"(gunzip -k $'two\nlines.gz')"},
        {"a tab and a carriage return", "a\tb\r.gz", R"(gunzip -k $'a\tb\r.gz')"},
        {"an escape", "esc\x1b[31m.gz", R"(gunzip -k $'esc\x1b[31m.gz')"},
        {"a byte that is not UTF-8", "bad\xff.gz", R"(gunzip -k $'bad\xff.gz')"},
        {"a C1 control", "nel\xc2\x85.gz", R"(gunzip -k $'nel\xc2\x85.gz')"},
        {"a line separator", "ls\xe2\x80\xa8.gz", R"(gunzip -k $'ls\xe2\x80\xa8.gz')"},
        {"a right-to-left override", "x\xe2\x80\xaezg.log", R"(gunzip -k $'x\xe2\x80\xaezg.log')"},
        {"quotes and a backslash beside a line feed", "it's\\\n.gz",
         R"(gunzip -k $'it\'s\\\n.gz')"},
        {"a leading dash and a line feed", "-n\nx.gz", R"(gunzip -k $'./-n\nx.gz')"},
        {"letters beyond ASCII", "\xc3\xa9t\xc3\xa9.gz", "gunzip -k \"\u00e9t\u00e9.gz\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = QFile::encodeName(dir_.path()) + '/' + c.fileName;
        ASSERT_TRUE(writeFileNamedByBytes(file, bytes({0x1F, 0x8B})));
        const std::optional<UnsupportedFile> reason =
            UnsupportedFile::reason(FilePath::fromBytes(file));
        // QTemporaryDir cannot remove a name that is not UTF-8.
        ::unlink(file.constData());
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->command.toStdString(), c.command);

        // Pasted into an interactive shell, the command names that very file.
        QProcess shell;
        shell.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"), UnsupportedFile::commandFor(QStringLiteral("printf %s"),
                                                               FilePath::fromBytes(c.fileName))});
        ASSERT_TRUE(shell.waitForFinished(10000));
        const QByteArray named = c.fileName.startsWith('-') ? "./" + c.fileName : c.fileName;
        EXPECT_EQ(shell.readAllStandardOutput().toStdString(), named.toStdString());
    }
}

TEST(AppUpdater, CheckForUpdatesExplainsThatLinuxHasNoUpdater) {
    RecordedAlerts alerts;
    AppUpdater::shared().start();
    AppUpdater::shared().checkForUpdates();
    AppUpdater::shared().checkForUpdates();
    ASSERT_EQ(alerts.requests.size(), 2u) << "every time";
    const AlertRequest& alert = alerts.requests[0];
    EXPECT_EQ(alert.message, "Updates need the installed app");
    EXPECT_EQ(alert.info,
              "This copy of Ombrix has no built-in updater on Linux, so the updater is disabled. "
              "Install a newer build of Ombrix to update.");
    EXPECT_TRUE(alert.window.isNull()) << "application-modal, not on a window";
}
