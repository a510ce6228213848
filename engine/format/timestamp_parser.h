// TimestampParser: finds the first recognisable date and time in a log line.
//
// Stateless; every member is static and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix {

class TimestampParser {
  public:
    // Nanoseconds since 1970-01-01T00:00:00 UTC of the first timestamp in `line`, trying ISO 8601,
    // then the access-log layout, then the system-log layout; none when no layout matches.
    static std::optional<int64_t> parse(std::string_view line);

    // "2024-03-05T14:07:09.123+02:00" and its variants: a space for the "T", "," for the ".",
    // no fraction, "Z", "+hh", "+hhmm". Only three fraction digits are read.
    static std::optional<int64_t> parseISO8601(std::string_view line);
    // "05/Mar/2024:14:07:09" of a web server's access log; the zone after it is not read (UTC).
    static std::optional<int64_t> parseCommonLog(std::string_view line);
    // "Mar  5 14:07:09" of the classic system log, in the current local year, taken as UTC.
    static std::optional<int64_t> parseSyslog(std::string_view line);

    // The calendar fields taken as UTC (an out-of-range day rolls into the next month), less the
    // zone offset, in nanoseconds; 0 when the time cannot be represented.
    static int64_t makeTimestamp(int year, int month, int day, int hour, int minute, int second,
                                 int milliseconds, int offsetMinutes);
};

}  // namespace ombrix
