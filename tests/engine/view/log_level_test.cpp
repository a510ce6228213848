#include "engine/view/log_level.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <utility>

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

// A plain restatement of the rule, to hold the vectorised detection against.
LogLevel referenceLevel(const std::string& text) {
    static const std::pair<const char*, LogLevel> kWords[] = {
        {"trace", LogLevel::Trace}, {"debug", LogLevel::Debug}, {"info", LogLevel::Info},
        {"warn", LogLevel::Warn},   {"error", LogLevel::Error}, {"fatal", LogLevel::Fatal}};
    const std::string head = text.substr(0, 100);
    for (size_t p = 0; p < head.size(); ++p) {
        if (p > 0 && std::isalnum(static_cast<unsigned char>(head[p - 1]))) continue;
        for (const auto& [word, level] : kWords) {
            const std::string w = word;
            if (p + w.size() > head.size()) continue;
            bool same = true;
            for (size_t i = 0; i < w.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(head[p + i])) == w[i];
            }
            if (same) return level;
        }
    }
    return LogLevel::None;
}

TEST(LogLevel, AgreesWithThePlainRuleOnRandomText) {
    // Mostly first letters and boundaries, so that near-words and words at every offset and
    // across every 16-byte edge turn up.
    const std::string alphabet = "tTdDiIwWeEfFrRoOnNaAcCgGlLuUbB _:[]0\x80";
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 130, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        if (random() % 2) {
            static const char* kPlanted[] = {"ERROR", "warn", "Info", "fAtAl", "TRACE", "debug"};
            const std::string word = kPlanted[random() % 6];
            const size_t at = random() % (text.size() + 1);
            text.insert(at, word);
        }
        ASSERT_EQ(detectLevel(text), referenceLevel(text)) << "text: \"" << text << "\"";
    }
}

TEST(LogLevel, LooksOnlyAtTheBytesItIsGiven) {
    const std::string text = "ERROR";
    // A view that stops before the word ends sees no word.
    EXPECT_EQ(detectLevel(std::string_view(text).substr(0, 4)), LogLevel::None);
}

}  // namespace
}  // namespace ombrix
