#include "engine/log_level.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

TEST(LogLevel, DetectsTheFirstLevelWordNearTheStart) {
    struct Case {
        std::string text;
        LogLevel level;
    } cases[] = {
        {"", LogLevel::None},
        {"2024-05-01 12:00:00 [ERROR] disk full", LogLevel::Error},
        {"TRACE enter", LogLevel::Trace},
        {"debug: x", LogLevel::Debug},
        {"Info", LogLevel::Info},
        {"info", LogLevel::Info},
        {"inf", LogLevel::None},
        {"Warnings ahead", LogLevel::Warn},
        {"WARNING: low", LogLevel::Warn},
        {"wArN", LogLevel::Warn},
        {"FATAL", LogLevel::Fatal},
        {"fatal", LogLevel::Fatal},
        // What follows the word is not examined.
        {"ERRORS: 3", LogLevel::Error},
        {"Information", LogLevel::Info},
        {"debugger attached", LogLevel::Debug},
        {"Tracer", LogLevel::Trace},
        // The byte before the word must be no ASCII letter or digit.
        {"xERROR", LogLevel::None},
        {"7ERROR", LogLevel::None},
        {"_ERROR", LogLevel::Error},
        {"::ERROR", LogLevel::Error},
        {"\xC3\xA9"
         "ERROR",
         LogLevel::Error},
        {"NOERROR then WARN", LogLevel::Warn},
        // The first position wins.
        {"error: WARN", LogLevel::Error},
        {"a warn then an error", LogLevel::Warn},
        {"nothing to see", LogLevel::None},
        {"e", LogLevel::None},
        {"ERRO", LogLevel::None},
        // The word must end within the first 100 bytes.
        {std::string(95, ' ') + "ERROR", LogLevel::Error},
        {std::string(96, ' ') + "ERROR", LogLevel::None},
        {std::string(97, ' ') + "ERROR", LogLevel::None},
        {std::string(96, ' ') + "INFO", LogLevel::Info},
        {std::string(200, ' ') + "ERROR", LogLevel::None},
        {std::string("ERR\0R", 5), LogLevel::None},
        {std::string("\0ERROR", 6), LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        EXPECT_EQ(detectLevel(c.text), c.level);
    }
}

TEST(LogLevel, LooksOnlyAtTheBytesItIsGiven) {
    const std::string text = "ERROR";
    // A view that stops before the word ends sees no word.
    EXPECT_EQ(detectLevel(std::string_view(text).substr(0, 4)), LogLevel::None);
}

}  // namespace
}  // namespace ombrix
