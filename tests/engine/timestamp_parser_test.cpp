/*
 * Checks how a time written in a log line becomes nanoseconds since 1970, and that a file source
 * gives the same results for its indexed lines. Most tests are tables of cases that one helper
 * runs through parse(), where an empty optional stands for a line without a usable time. Many
 * expected values are offsets from one fixed instant, so a misread fraction or zone shows up as a
 * difference in time.
 */
#include "engine/timestamp_parser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/local_file_source.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

// Held as int64_t so that products are computed in 64 bits: the largest one here, 4133980799
// seconds, gives about 4.13e18, below the limit of about 9.22e18.
constexpr int64_t kSecond = 1'000'000'000;
// 2024-03-05T14:07:09Z.
constexpr int64_t kBase = 1709647629 * kSecond;

struct Case {
    const char* name;
    std::string line;
    // Empty means that no time was found, which differs from 0: the first second of 1970 is a real
    // result of 0.
    std::optional<int64_t> expected;
};

// A failed row does not stop the rows after it, and the trace names the row that failed.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimestampParser::parse(c.line), c.expected) << c.line;
    }
}

// An offset is subtracted to reach UTC: 14:07:09+02:00 is 12:07:09Z, two hours before kBase, while
// -0130 lands 90 minutes after it. A time without a zone counts as UTC. February 2024 has 29 days,
// so its day 31 becomes March 2.
TEST(TimestampParser, ReadsIso8601Variants) {
    expectCases({
        {"T and Z", "2024-03-05T14:07:09Z hello", kBase},
        {"space, no zone", "INFO 2024-03-05 14:07:09 hello", kBase},
        {"at the very end", "at 2024-03-05T14:07:09", kBase},
        {"dot millis", "2024-03-05T14:07:09.123Z", kBase + 123'000'000},
        {"comma millis", "2024-03-05 14:07:09,123 x", kBase + 123'000'000},
        {"two fraction digits ignored", "2024-03-05T14:07:09.12Z", kBase},
        {"one fraction digit ignored", "2024-03-05T14:07:09.1", kBase},
        // The fourth fraction digit stands where a sign would be, so the offset is not seen.
        {"micros hide the offset", "2024-03-05T14:07:09.123456+02:00", kBase + 123'000'000},
        {"+02:00", "2024-03-05T14:07:09+02:00 x", kBase - 2 * 3600 * kSecond},
        {"-0130 followed by text", "2024-03-05T14:07:09-0130 x", kBase + 90 * 60 * kSecond},
        {"+0530 ending the text reads hours only", "2024-03-05T14:07:09+0530",
         kBase - 5 * 3600 * kSecond},
        {"+05:30 ending the text", "2024-03-05T14:07:09+05:30", kBase - 330 * 60 * kSecond},
        {"+05 with no room", "2024-03-05T14:07:09+05", kBase},
        {"sign without digits", "2024-03-05T14:07:09+ab:cd", kBase},
        {"February 31 rolls over", "2024-02-31T00:00:00Z", int64_t{1709337600} * kSecond},
        {"first second of 1970", "1970-01-01T00:00:00Z", int64_t{0}},
        {"last second of 2100", "2100-12-31T23:59:59Z", int64_t{4133980799} * kSecond},
    });
}

TEST(TimestampParser, SkipsOutOfRangeCandidates) {
    // Follows a rejected candidate on the same line: getting kBase proves that the search went on
    // past the bad one instead of giving up.
    const std::string later = " then 2024-03-05T14:07:09Z";
    expectCases({
        {"year 1969", "1969-12-31T23:59:59Z" + later, kBase},
        {"year 2101", "2101-01-01T00:00:00Z" + later, kBase},
        {"month 13", "2024-13-01T00:00:00Z" + later, kBase},
        {"day 0", "2024-03-00T00:00:00Z" + later, kBase},
        {"hour 24", "2024-03-05T24:00:00Z" + later, kBase},
        {"second 60", "2024-03-05T14:07:60Z" + later, kBase},
        {"only bad candidates", "2024-13-05T14:07:09Z", std::nullopt},
        {"wrong separator", "2024/03/05T14:07:09Z", std::nullopt},
        {"non-ASCII digit-like bytes", "2024-03-05T14:07:\xd9\xa9\xd9\xa9", std::nullopt},
        {"no timestamp", "just some text without a time", std::nullopt},
        {"empty", "", std::nullopt},
    });
}

// The +0200 leaves the result at kBase, where the same offset on an ISO time would move it two
// hours earlier. Month names must match in case.
TEST(TimestampParser, ReadsAccessLogTimes) {
    expectCases({
        {"zone not read", "127.0.0.1 - - [05/Mar/2024:14:07:09 +0200] \"GET / HTTP/1.1\"", kBase},
        {"bad month name", "[05/mar/2024:14:07:09 +0000]", std::nullopt},
        {"year out of range", "[05/Mar/1969:14:07:09 +0000]", std::nullopt},
        {"day 32", "[32/Mar/2024:14:07:09 +0000]", std::nullopt},
        // ISO wins wherever it stands, even after an access-log time.
        {"ISO wins", "[05/Mar/2023:01:02:03 +0000] at 2024-03-05T14:07:09Z", kBase},
    });
}

TEST(TimestampParser, ReadsSystemLogTimesInTheCurrentYear) {
    const time_t now = time(nullptr);
    struct tm local {};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    const int year = local.tm_year + 1900;
    // These lines carry no year, so the expected value borrows the current one. The offset of 0
    // means that the written clock time is taken as UTC.
    const int64_t march5 = TimestampParser::makeTimestamp(year, 3, 5, 14, 7, 9, 0, 0);
    expectCases({
        {"space-padded day", "Mar  5 14:07:09 host sshd[1]: hi", march5},
        {"two-digit day", "<13>Mar 05 14:07:09 host x", march5},
        {"lower-case month", "mar  5 14:07:09 host x", std::nullopt},
        {"day 0", "Mar  0 14:07:09 host x", std::nullopt},
        {"minute 60", "Mar  5 14:60:09 host x", std::nullopt},
        {"too short", "Mar  5 14:07:0", std::nullopt},
    });
}

// The last argument is the offset in minutes, so -60 puts the instant 3600 seconds later.
TEST(TimestampParser, MakeTimestampAppliesMillisecondsAndOffset) {
    EXPECT_EQ(TimestampParser::makeTimestamp(2024, 3, 5, 14, 7, 9, 250, 0), kBase + 250'000'000);
    EXPECT_EQ(TimestampParser::makeTimestamp(2024, 3, 5, 14, 7, 9, 0, -60), kBase + 3600 * kSecond);
    // Beyond what 64-bit nanoseconds hold: a failed conversion gives 0.
    EXPECT_EQ(TimestampParser::makeTimestamp(400000000, 1, 1, 0, 0, 0, 0, 0), 0);
}

TEST(TimestampParser, FileSourceTimestampsItsLines) {
    // Declared before the file source and so destroyed after it: the folder outlives the source
    // that reads from it.
    test::TempDir dir;
    LocalFileSource file;
    ASSERT_TRUE(file.open(dir.write("log", "2024-03-05T14:07:09Z up\n\nno time here\n")));
    file.startIndexing(nullptr, nullptr);
    // Lines are asked for only once the index is complete, since a line not yet indexed could look
    // like one without a time.
    ASSERT_TRUE(test::waitFor([&] { return file.isIndexComplete(); }));
    EXPECT_EQ(file.getTimestamp(0), kBase);
    EXPECT_EQ(file.getTimestamp(1), std::nullopt);  // empty line
    EXPECT_EQ(file.getTimestamp(2), std::nullopt);
    EXPECT_EQ(file.getTimestamp(3), std::nullopt);  // past the end
}

}  // namespace
}  // namespace ombrix
