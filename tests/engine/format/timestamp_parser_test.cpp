/*
 * Pins down how a time inside a log line becomes nanoseconds since 1970 in UTC. Tables of sample
 * lines go through a shared checker into the parser, grouped by shape: ISO 8601, access-log and
 * system-log times. Two further tests call the field-to-timestamp conversion directly, and the
 * system-log cases build their expected value with it, so an error there shows up in both. The
 * last test takes the path a log file takes, from opening and indexing to asking for the timestamp
 * of a line.
 */
#include "engine/format/timestamp_parser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/file/local_file_source.h"
#include "engine/test_files.h"

namespace ombrix {
namespace {

// Being 64-bit, this keeps every product with it 64-bit: the base time is about 1.7e18 ns, far
// beyond an int but below the int64_t limit of about 9.2e18.
constexpr int64_t kSecond = 1'000'000'000;
// 2024-03-05T14:07:09Z.
constexpr int64_t kBase = 1709647629 * kSecond;

struct Case {
    const char* name;
    std::string line;
    // Empty means no time was found. Zero cannot say that, since it is the valid result for
    // 1970-01-01T00:00:00Z.
    std::optional<int64_t> expected;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace names the failing row, and EXPECT_EQ lets the rows after it still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimestampParser::parse(c.line), c.expected) << c.line;
    }
}

// A fraction counts only from three digits on, and digits past the third are dropped: .123456 adds
// 123 ms, .12 adds nothing. The day is checked against 31, not the month's length, so February 31
// of the leap year 2024 carries over to March 2.
TEST(TimestampParser, ReadsIso8601Variants) {
    expectCases({
        {"T and Z", "2024-03-05T14:07:09Z hello", kBase},
        {"space, no zone", "INFO 2024-03-05 14:07:09 hello", kBase},
        {"at the very end", "at 2024-03-05T14:07:09", kBase},
        {"dot millis", "2024-03-05T14:07:09.123Z", kBase + 123'000'000},
        {"comma millis", "2024-03-05 14:07:09,123 x", kBase + 123'000'000},
        {"two fraction digits ignored", "2024-03-05T14:07:09.12Z", kBase},
        {"one fraction digit ignored", "2024-03-05T14:07:09.1", kBase},
        {"micros then Z", "2024-03-05T14:07:09.123456Z", kBase + 123'000'000},
        {"February 31 rolls over", "2024-02-31T00:00:00Z", int64_t{1709337600} * kSecond},
        {"first second of 1970", "1970-01-01T00:00:00Z", int64_t{0}},
        {"last second of 2100", "2100-12-31T23:59:59Z", int64_t{4133980799} * kSecond},
    });
}

// An offset is subtracted to reach UTC: 14:07:09+02:00 is 12:07:09Z, 120 minutes before the base.
// A rejected offset doesn't reject the time before it, which then reads as UTC.
TEST(TimestampParser, ReadsZoneOffsetsAfterAnyFraction) {
    constexpr int64_t kMinute = 60 * kSecond;
    const std::string time = "2024-03-05T14:07:09";
    expectCases({
        {"+02:00", time + "+02:00 x", kBase - 120 * kMinute},
        {"-0130 followed by text", time + "-0130 x", kBase + 90 * kMinute},
        {"+05:30 ending the text", time + "+05:30", kBase - 330 * kMinute},
        {"+0530 ending the text", time + "+0530", kBase - 330 * kMinute},
        {"hours followed by text", time + "+05 x", kBase - 300 * kMinute},
        {"+05 with no room", time + "+05", kBase},
        {"sign without digits", time + "+ab:cd", kBase},
        {"millis then offset", time + ".123+02:00", kBase + 123'000'000 - 120 * kMinute},
        {"micros then offset", time + ".123456+02:00", kBase + 123'000'000 - 120 * kMinute},
        {"nanos then compact offset", time + ",123456789-0130", kBase + 123'000'000 + 90 * kMinute},
        {"+18:00 is the largest", time + "+18:00", kBase - 18 * 60 * kMinute},
        {"-18:00 is the smallest", time + "-18:00", kBase + 18 * 60 * kMinute},
        // No zone is this far off or has such minutes: a number after the time, not an offset.
        {"+18:01", time + "+18:01", kBase},
        {"-1900", time + "-1900", kBase},
        {"+99:99", time + "+99:99", kBase},
        {"minutes 60", time + "+05:60", kBase},
        {"compact minutes 75", time + "+0575 x", kBase},
    });
}

TEST(TimestampParser, SkipsOutOfRangeCandidates) {
    // A valid time behind each bad one shows that the search goes on past a rejected candidate;
    // without it, giving up and skipping would both yield nullopt.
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

// The clock time is taken as UTC even with +0200 behind it, unlike an ISO offset. Month names are
// case-sensitive.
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
    // Stops the test before the year is taken from a struct that localtime_r failed to fill.
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    const int year = local.tm_year + 1900;
    // These lines carry no year, so the expected value uses this year's, with the clock time taken
    // as UTC (offset 0).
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

TEST(TimestampParser, MakeTimestampAppliesMillisecondsAndOffset) {
    EXPECT_EQ(TimestampParser::makeTimestamp(2024, 3, 5, 14, 7, 9, 250, 0), kBase + 250'000'000);
    // The offset is in minutes and is subtracted, so -60 moves the result one hour later.
    EXPECT_EQ(TimestampParser::makeTimestamp(2024, 3, 5, 14, 7, 9, 0, -60), kBase + 3600 * kSecond);
    // Beyond what 64-bit nanoseconds hold: a failed conversion gives 0.
    EXPECT_EQ(TimestampParser::makeTimestamp(400000000, 1, 1, 0, 0, 0, 0, 0), 0);
}

// Fields outside their usual range carry into the next larger one, and only the final sum has to
// fit. Year 178958994 alone is far too large, but its month of -2147483637 takes away 178956970
// years and lands on March 2024. The largest offset, about 1.29e11 seconds, is too many
// nanoseconds for 64 bits and gives 0.
TEST(TimestampParser, MakeTimestampTakesAnyFields) {
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    const struct {
        const char* name;
        // Same order as the parameters of makeTimestamp, since the loop passes them by position.
        int fields[8];  // year, month, day, hour, minute, second, milliseconds, offset
        int64_t expected;
    } cases[] = {
        {"all smallest", {kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin}, 0},
        {"all largest", {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax}, 0},
        {"smallest year", {kMin, 1, 1, 0, 0, 0, 0, 0}, 0},
        {"smallest month", {2024, kMin, 1, 0, 0, 0, 0, 0}, 0},
        {"largest offset", {1970, 1, 1, 0, 0, 0, 0, kMax}, 0},
        {"month 0 is December before", {2024, 0, 1, 0, 0, 0, 0, 0}, int64_t{1701388800} * kSecond},
        {"month 25 is January after next",
         {2024, 25, 1, 0, 0, 0, 0, 0},
         int64_t{1767225600} * kSecond},
        {"months bring a far year back",
         {2024 + 178956970, 3 - 12 * 178956970, 5, 14, 7, 9, 0, 0},
         kBase},
        {"hour -1 is the day before", {2024, 3, 6, -1, 7, 9, 0, 0}, kBase + 9 * 3600 * kSecond},
        {"day 0 is the last of February",
         {2024, 3, 0, 14, 7, 9, 0, 0},
         kBase - 5 * 24 * 3600 * kSecond},
        {"largest milliseconds", {1970, 1, 1, 0, 0, 0, kMax, 0}, int64_t{kMax} * 1'000'000},
        {"before 1970", {1969, 12, 31, 23, 59, 59, 0, 0}, -kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int* f = c.fields;
        EXPECT_EQ(TimestampParser::makeTimestamp(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]),
                  c.expected);
    }
}

TEST(TimestampParser, FileSourceTimestampsItsLines) {
    // Declared before the source, so it is destroyed after it and the directory outlives the open
    // file.
    test::TempDir dir;
    LocalFileSource file;
    ASSERT_TRUE(file.open(dir.write("log", "2024-03-05T14:07:09Z up\n\nno time here\n")));
    file.startIndexing(nullptr, nullptr);
    // Without callbacks, polling is how the test learns that the index is complete; the line
    // numbers below rely on it.
    ASSERT_TRUE(test::waitFor([&] { return file.isIndexComplete(); }));
    EXPECT_EQ(file.getTimestamp(0), kBase);
    EXPECT_EQ(file.getTimestamp(1), std::nullopt);  // empty line
    EXPECT_EQ(file.getTimestamp(2), std::nullopt);
    EXPECT_EQ(file.getTimestamp(3), std::nullopt);  // past the end
}

}  // namespace
}  // namespace ombrix
