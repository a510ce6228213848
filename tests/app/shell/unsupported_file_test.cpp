// Compressed files recognised by their first bytes, the refusal's command and explanation, and the
// update command's explanation.

#include "app/shell/unsupported_file.h"
#include "app/shell/app_updater.h"
#include "app/support/file_path.h"

#include "tests/app/app_test_support.h"

#include <QDir>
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
std::string describe(const std::optional<UnsupportedFile>& reason) {
    return reason ? (reason->formatName + QStringLiteral(": ") + reason->command).toStdString()
                  : "none";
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
        // unzip would read these names as patterns.
        {"zip named with brackets", "logs[1].zip", bytes({0x50, 0x4B, 0x03, 0x04}),
         R"(zip: python3 -m zipfile -e "logs[1].zip" .)"},
        {"zip named with a star", "*.zip", bytes({0x50, 0x4B, 0x03, 0x04}),
         R"(zip: python3 -m zipfile -e "*.zip" .)"},
        {"zip named with a question mark", "logs?.zip", bytes({0x50, 0x4B, 0x03, 0x04}),
         R"(zip: python3 -m zipfile -e "logs?.zip" .)"},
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

// The command and the window's title agree on what cannot show as itself: a character a title
// shows as an escape goes into the command as an escape too, and no other does (the backslash
// aside, which a title doubles and single quotes keep).
TEST_F(UnsupportedFileTest, TheCommandEscapesWhatATitleShowsEscaped) {
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c) || c == U'\\') continue;
        const QString name = QStringLiteral("a") + QChar(char16_t(c)) + QStringLiteral(".gz");
        const bool shownEscaped = FilePath::display(name) != name;
        const bool commandEscapes = UnsupportedFile::commandFor(QStringLiteral("gunzip -k"), name)
                                        .startsWith(QStringLiteral("gunzip -k $'"));
        ASSERT_EQ(commandEscapes, shownEscaped) << "U+" << std::hex << unsigned(c);
    }
}

// Pasted into bash in the archive's folder, the suggested command unpacks that archive and no
// other: beside it lie archives whose names its own would match if a tool read it as a pattern,
// and names an option would take.
TEST_F(UnsupportedFileTest, TheCommandUnpacksThatArchiveAloneBesideLookalikes) {
    const struct {
        const char* format;
        // Writes the archive "$1" holding the member "$2" with the text "$3".
        const char* make;
        QStringList names;
    } formats[] = {
        {"zip",
         R"(python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr(sys.argv[2], sys.argv[3])' "$1" "$2" "$3")",
         {"a[1].zip", "a1.zip", "*.zip", "a?.zip", "ab.zip", "[ab].zip", "a.zip", "b.zip",
          "-x[1].zip", "-x1.zip", R"(a\[1].zip)", R"(a\1.zip)", R"(a\b.zip)", "plain.zip"}},
        {"gzip",
         R"(printf %s "$3" | gzip -c > "$1")",
         {"a[1].log.gz", "a1.log.gz", "*.log.gz", "-k.log.gz", "k.log.gz"}},
        {"zstd",
         R"(printf %s "$3" | zstd -q -c > "$1")",
         {"a[1].log.zst", "a1.log.zst", "*.log.zst", "-f.log.zst", "f.log.zst"}},
        {"xz",
         R"(printf %s "$3" | xz -c > "$1")",
         {"a[1].log.xz", "a1.log.xz", "*.log.xz", "-k.log.xz", "k.log.xz"}},
        {"bzip2",
         R"(printf %s "$3" | bzip2 -c > "$1")",
         {"a[1].log.bz2", "a1.log.bz2", "*.log.bz2", "-k.log.bz2", "k.log.bz2"}},
    };
    const auto bash = [](const QString& folder, const QString& script, const QStringList& args) {
        QProcess shell;
        shell.setWorkingDirectory(folder);
        shell.start(QStringLiteral("bash"),
                    QStringList{QStringLiteral("-c"), script, QStringLiteral("bash")} + args);
        shell.closeWriteChannel();  // a tool that asks whether to overwrite gets no answer
        return shell.waitForFinished(30000) && shell.exitStatus() == QProcess::NormalExit &&
               shell.exitCode() == 0;
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.format);
        const QString folder = path(QString::fromLatin1(format.format));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < format.names.size(); ++i) {
            ASSERT_TRUE(bash(folder, QString::fromLatin1(format.make),
                             {format.names[i], QStringLiteral("member-%1").arg(i),
                              QStringLiteral("text of ") + format.names[i]}))
                << qPrintable(format.names[i]);
        }
        for (const QString& name : format.names) {
            SCOPED_TRACE(qPrintable(name));
            const std::optional<UnsupportedFile> reason =
                UnsupportedFile::reason(folder + u'/' + name);
            ASSERT_TRUE(reason);
            EXPECT_TRUE(bash(folder, reason->command, {})) << qPrintable(reason->command);
            QStringList unpacked = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            for (const QString& archive : format.names) unpacked.removeOne(archive);
            ASSERT_EQ(unpacked.size(), 1)
                << qPrintable(reason->command + u'\n' + unpacked.join(u'\n'));
            QFile out(folder + u'/' + unpacked.front());
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            EXPECT_EQ(out.readAll().toStdString(), ("text of " + name).toStdString())
                << qPrintable(reason->command);
            ASSERT_TRUE(out.remove());
        }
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
