#include "engine/format/timestamp_parser.h"

#include <ctime>
#include <limits>

namespace ombrix {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;

// Wide enough for any combination of int calendar fields in nanoseconds.
using Wide = __int128;

Wide floorDiv(Wide a, Wide b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

Wide floorMod(Wide a, Wide b) {
    return a - floorDiv(a, b) * b;
}

// Days from 1970-01-01 to the first of a month of the proleptic Gregorian calendar, with months
// counted from March (0 March ... 11 February of the next year) so that leap days come last.
Wide daysFromCivil(Wide yearOfMarch, Wide monthFromMarch) {
    const Wide era = floorDiv(yearOfMarch, 400);
    const Wide yearOfEra = yearOfMarch - era * 400;         // 0 to 399
    const Wide dayOfYear = (153 * monthFromMarch + 2) / 5;  // 0 to 336
    const Wide dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

// ASCII digits only: bytes of 0x80 and above are never digits, whatever the locale says.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool digitsAt(std::string_view text, size_t pos, size_t count) {
    if (pos + count > text.size()) return false;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(text[i])) return false;
    }
    return true;
}

// The value of `count` digits at `pos`; the caller has checked them with digitsAt.
int numberAt(std::string_view text, size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// 1 to 12 for an exact English month abbreviation at `pos`, else 0.
int monthAt(std::string_view text, size_t pos) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (pos + 3 > text.size()) return 0;
    const std::string_view candidate = text.substr(pos, 3);
    for (int i = 0; i < 12; ++i) {
        if (candidate == kMonths[i]) return i + 1;
    }
    return 0;
}

bool timeInRange(int day, int hour, int minute, int second) {
    return day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
}

bool yearInRange(int year) {
    return year >= 1970 && year <= 2100;
}

// "hh:mm:ss" at `pos`: false unless the layout holds; the values are not range-checked.
bool clockAt(std::string_view text, size_t pos, int& hour, int& minute, int& second) {
    if (!digitsAt(text, pos, 2) || pos + 8 > text.size() || text[pos + 2] != ':' ||
        !digitsAt(text, pos + 3, 2) || text[pos + 5] != ':' || !digitsAt(text, pos + 6, 2)) {
        return false;
    }
    hour = numberAt(text, pos, 2);
    minute = numberAt(text, pos + 3, 2);
    second = numberAt(text, pos + 6, 2);
    return true;
}

// The largest zone offset in use anywhere, in minutes (UTC-12:00 to UTC+14:00, with room).
constexpr int kMaxOffsetMinutes = 18 * 60;

// The zone offset in minutes at `pos`, where the time (and fraction) ended: a sign, two digits of
// hours and, optionally after a colon, two digits of minutes ("+05", "+0530", "+05:30"). Anything
// else, a cut-off sign and the end of the text all mean UTC; so does an offset no zone can have
// (minutes of 60 or more, beyond 18 hours), which is some other number after the time.
int isoOffsetAt(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    const char sign = text[pos];
    if (sign != '+' && sign != '-') return 0;
    // Five bytes from the sign at least: "+0530", "+05:30", or hours with more text after them.
    if (text.size() - pos < 5 || !digitsAt(text, pos + 1, 2)) return 0;
    const int hours = numberAt(text, pos + 1, 2);
    int minutes = 0;
    size_t minutePos = pos + 3;
    if (minutePos < text.size() && text[minutePos] == ':') ++minutePos;
    if (digitsAt(text, minutePos, 2)) minutes = numberAt(text, minutePos, 2);
    const int offset = hours * 60 + minutes;
    if (minutes >= 60 || offset > kMaxOffsetMinutes) return 0;
    return sign == '-' ? -offset : offset;
}

std::optional<int64_t> isoAt(std::string_view text, size_t s) {
    if (!digitsAt(text, s, 4) || text[s + 4] != '-' || !digitsAt(text, s + 5, 2) ||
        text[s + 7] != '-' || !digitsAt(text, s + 8, 2) ||
        (text[s + 10] != 'T' && text[s + 10] != ' ')) {
        return std::nullopt;
    }
    int hour, minute, second;
    if (!clockAt(text, s + 11, hour, minute, second)) return std::nullopt;
    const int year = numberAt(text, s, 4);
    const int month = numberAt(text, s + 5, 2);
    const int day = numberAt(text, s + 8, 2);
    if (!yearInRange(year) || month < 1 || month > 12 || !timeInRange(day, hour, minute, second)) {
        return std::nullopt;
    }
    size_t pos = s + 19;
    int millis = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',') && digitsAt(text, pos + 1, 3)) {
        millis = numberAt(text, pos + 1, 3);
        // Microseconds and nanoseconds are finer than a timestamp keeps, but the zone follows them.
        for (pos += 4; pos < text.size() && isDigit(text[pos]);) ++pos;
    }
    return TimestampParser::makeTimestamp(year, month, day, hour, minute, second, millis,
                                          isoOffsetAt(text, pos));
}

std::optional<int64_t> commonLogAt(std::string_view text, size_t s) {
    const int month = monthAt(text, s + 3);
    if (!digitsAt(text, s, 2) || text[s + 2] != '/' || month == 0 || text[s + 6] != '/' ||
        !digitsAt(text, s + 7, 4) || text[s + 11] != ':') {
        return std::nullopt;
    }
    int hour, minute, second;
    if (!clockAt(text, s + 12, hour, minute, second)) return std::nullopt;
    const int day = numberAt(text, s, 2);
    const int year = numberAt(text, s + 7, 4);
    if (!yearInRange(year) || !timeInRange(day, hour, minute, second)) return std::nullopt;
    return TimestampParser::makeTimestamp(year, month, day, hour, minute, second, 0, 0);
}

int currentLocalYear() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) return 1970;
    return local.tm_year + 1900;
}

std::optional<int64_t> syslogAt(std::string_view text, size_t s, int year) {
    const int month = monthAt(text, s);
    if (month == 0 || text[s + 3] != ' ') return std::nullopt;
    int day;
    if (text[s + 4] == ' ' && isDigit(text[s + 5])) {
        day = text[s + 5] - '0';
    } else if (digitsAt(text, s + 4, 2)) {
        day = numberAt(text, s + 4, 2);
    } else {
        return std::nullopt;
    }
    int hour, minute, second;
    if (text[s + 6] != ' ' || !clockAt(text, s + 7, hour, minute, second) ||
        !timeInRange(day, hour, minute, second)) {
        return std::nullopt;
    }
    return TimestampParser::makeTimestamp(year, month, day, hour, minute, second, 0, 0);
}

}  // namespace

std::optional<int64_t> TimestampParser::parse(std::string_view line) {
    if (auto iso = parseISO8601(line)) return iso;
    if (auto common = parseCommonLog(line)) return common;
    return parseSyslog(line);
}

std::optional<int64_t> TimestampParser::parseISO8601(std::string_view line) {
    for (size_t s = 0; s + 19 <= line.size(); ++s) {
        if (auto found = isoAt(line, s)) return found;
    }
    return std::nullopt;
}

std::optional<int64_t> TimestampParser::parseCommonLog(std::string_view line) {
    for (size_t s = 0; s + 20 <= line.size(); ++s) {
        if (auto found = commonLogAt(line, s)) return found;
    }
    return std::nullopt;
}

std::optional<int64_t> TimestampParser::parseSyslog(std::string_view line) {
    if (line.size() < 15) return std::nullopt;
    const int year = currentLocalYear();
    for (size_t s = 0; s + 15 <= line.size(); ++s) {
        if (auto found = syslogAt(line, s, year)) return found;
    }
    return std::nullopt;
}

int64_t TimestampParser::makeTimestamp(int year, int month, int day, int hour, int minute,
                                       int second, int milliseconds, int offsetMinutes) {
    // Every field may be far out of range: the arithmetic is done in 128 bits, where no int
    // input can overflow it, and only the final result is checked against 64 bits.
    const Wide monthsFromMarch = Wide(month) - 3;
    const Wide days =
        daysFromCivil(Wide(year) + floorDiv(monthsFromMarch, 12), floorMod(monthsFromMarch, 12)) +
        (Wide(day) - 1);
    const Wide seconds =
        days * 86'400 + Wide(hour) * 3'600 + Wide(minute) * 60 + second - Wide(offsetMinutes) * 60;
    const Wide nanos = seconds * kNanosPerSecond + Wide(milliseconds) * kNanosPerMilli;
    if (nanos < std::numeric_limits<int64_t>::min() ||
        nanos > std::numeric_limits<int64_t>::max()) {
        return 0;
    }
    return static_cast<int64_t>(nanos);
}

}  // namespace ombrix
