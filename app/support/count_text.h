#pragma once
// CountText: a count shown with its noun, as people read it: a count of one takes the singular
// ("1 line"), every other count the plural ("0 lines", "12,345 lines"). Numbers are in the
// locale's decimal style with grouping. Any thread.

#include <QString>

#include <cstdint>

class CountText {
  public:
    CountText() = delete;

    // The count, grouped, a blank and its noun: "1 line", "12,345 lines".
    static QString grouped(std::uint64_t count, const QString& singular, const QString& plural);
    // The noun alone, for a text that puts words between the count and its noun ("0 of 1 line").
    static QString noun(std::uint64_t count, const QString& singular, const QString& plural);
    // A size in bytes in the locale's SI style ("41 bytes", "2.1 GB"), "1 byte" for one.
    static QString fileSize(std::uint64_t bytes);
};
