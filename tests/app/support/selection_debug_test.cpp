/*
 * Exercises a debug trace that appends timed records to a log in the user's runtime folder. The
 * fixture points that folder at a temporary one, sets the switch variable and then resets the
 * tracer, because the tracer keeps what it read on first use. Tests log through closures and read
 * the file back to check its records, permissions and stack frames. The layout of a record and the
 * clean-up of a stack frame are checked as plain text conversions, with no file or environment
 * involved.
 */
#include "app/support/selection_debug.h"

#include "tests/app/scoped_environment.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Traces into a private runtime folder of the test's own, as a fresh process would.
class SelectionDebugTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());  // QTemporaryDir makes it 0700
        env_.set("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        switchTracing("1");
    }
    // The tracer's state outlives the fixture, so it is reset here and does not carry over to a
    // later test.
    void TearDown() override { SelectionDebug::resetForTest(); }

    // No value unsets the variable, while an empty one sets it to nothing; both must leave tracing
    // off. Without the reset, a value read earlier would stay in force.
    void switchTracing(const std::optional<QByteArray>& value) {
        env_.set("OX_DEBUG_SELECT", value);
        SelectionDebug::resetForTest();
    }

    QString logPath() const { return runtime_.filePath(QLatin1String(SelectionDebug::kFileName)); }

    QString logText() const {
        // A missing log reads as empty text, which split() turns into one empty record, so tests
        // check the number of records before using them.
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir runtime_;
    ScopedEnvironment env_;
};

}  // namespace

TEST_F(SelectionDebugTest, IsOnOnlyWhenTheVariableIsExactlyOne) {
    const struct {
        const char* name;
        std::optional<QByteArray> value;
        bool enabled;
    } cases[] = {
        {"unset", std::nullopt, false},  {"empty", QByteArray(""), false},
        {"0", QByteArray("0"), false},   {"true", QByteArray("true"), false},
        {" 1", QByteArray(" 1"), false}, {"1 ", QByteArray("1 "), false},
        {"1", QByteArray("1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switchTracing(c.value);
        // Counts how often the closure runs, which shows whether the message was built at all.
        int built = 0;
        SelectionDebug::log([&] {
            ++built;
            return QStringLiteral("probe");
        });
        EXPECT_EQ(SelectionDebug::enabled(), c.enabled);
        EXPECT_EQ(built, c.enabled ? 1 : 0) << "the message is built only when tracing is on";
        EXPECT_EQ(QFile::exists(logPath()), c.enabled);
        // Removed after each case, so a log left by one cannot pass for the next one's.
        QFile::remove(logPath());
    }
}

TEST_F(SelectionDebugTest, ReadsTheVariableOnlyOnce) {
    EXPECT_TRUE(SelectionDebug::enabled());
    // Changed without a reset, so the answer below has to come from the value kept earlier.
    env_.set("OX_DEBUG_SELECT", std::nullopt);
    EXPECT_TRUE(SelectionDebug::enabled());
}

TEST_F(SelectionDebugTest, CreatesTheLogPrivatelyAndAppendsAcrossRuns) {
    SelectionDebug::log([] { return QStringLiteral("first"); });
    SelectionDebug::log([] { return QStringLiteral("second"); });
    SelectionDebug::resetForTest();  // as the next run of the application
    SelectionDebug::log([] { return QStringLiteral("third"); });

    const QStringList records = logText().split(u'\n');
    // Each of the three records ends in a line feed, so splitting gives a fourth, empty part.
    ASSERT_EQ(records.size(), 4) << qPrintable(logText());
    EXPECT_EQ(records[0], QStringLiteral("   0.000  first")) << "the first record starts the clock";
    // The second record's time depends on the machine, so any time below one second is accepted.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^   0\\.\\d{3}  second$")).match(records[1]).hasMatch())
        << qPrintable(records[1]);
    EXPECT_EQ(records[2], QStringLiteral("   0.000  third"));
    EXPECT_EQ(records[3], QString());

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &status), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SelectionDebugTest, NeverWritesThroughALinkAtTheLogsPlace) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(target, logPath()));
    SelectionDebug::log([] { return QStringLiteral("message"); });
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST_F(SelectionDebugTest, StackRecordListsTheCallersFramesIndented) {
    SelectionDebug::log([] { return QStringLiteral("with stack"); }, true);
    QStringList lines = logText().split(u'\n');
    // The empty part after the last line feed goes first, so that only the message and its frames
    // remain.
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_GE(lines.size(), 2) << qPrintable(logText());
    EXPECT_TRUE(lines.takeFirst().endsWith(QStringLiteral("  with stack")));
    EXPECT_LE(lines.size(), SelectionDebug::kMaxFrames);
    for (const QString& frame : lines) {
        // The time takes eight columns and two spaces follow, so eleven spaces put a frame one
        // column further in than the message.
        EXPECT_TRUE(frame.startsWith(QString(11, u' '))) << qPrintable(frame);
        EXPECT_FALSE(frame.trimmed().isEmpty());
    }
}

TEST(SelectionDebugFormat, RecordLayout) {
    // Seconds are padded to eight columns with three decimals: 5.5 becomes "5.500" with three
    // spaces before it, while 123456.7891 needs ten columns and gets them.
    const struct {
        double seconds;
        QStringList frames;
        const char* expected;
    } cases[] = {
        {0, {}, "   0.000  m\n"},
        {5.5, {}, "   5.500  m\n"},
        {1234.5, {}, "1234.500  m\n"},
        {123456.7891, {}, "123456.789  m\n"},  // wider than eight: never cut
        {1, {"a + 0x1", "b + 0x2"}, "   1.000  m\n           a + 0x1\n           b + 0x2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectionDebug::formatRecordForTest(c.seconds, QStringLiteral("m"), c.frames),
                  QString::fromUtf8(c.expected))
            << c.seconds;
    }
}

TEST(SelectionDebugFormat, FramesKeepTheirSymbolAndOffset) {
    // A frame reads "file(symbol+offset) [address]". With a symbol, only that and the offset are
    // kept, and a mangled C++ name is decoded: "_ZN11LogTextView6revealEm" holds an 11-letter
    // class, a 6-letter method and "m" for unsigned long. A name that cannot be decoded, such as
    // "main", stays as written.
    const struct {
        const char* frame;
        const char* expected;
    } cases[] = {
        {"/usr/bin/Ombrix(_ZN11LogTextView6revealEm+0x2c) [0x55d0c2a1b2c4]",
         "LogTextView::reveal(unsigned long) + 0x2c"},
        {"./app_tests(main+0x10) [0x4005d4]", "main + 0x10"},
        {"/lib/libfoo.so(not_mangled_$+0x3) [0x1]", "not_mangled_$ + 0x3"},
        // Without a symbol name the file and offset are all there is.
        {"/usr/bin/Ombrix(+0x1234) [0x5555]", "/usr/bin/Ombrix(+0x1234) [0x5555]"},
        {"/usr/bin/Ombrix() [0x5555]", "/usr/bin/Ombrix() [0x5555]"},
        {"[0x7fff0000]", "[0x7fff0000]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectionDebug::readableFrameForTest(c.frame), QString::fromUtf8(c.expected))
            << c.frame;
    }
}
