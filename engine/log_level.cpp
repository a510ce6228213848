#include "engine/log_level.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ombrix {
namespace {

struct LevelWord {
    const char* lower;
    size_t length;
    LogLevel level;
};

// WARNING needs no entry of its own: every WARNING begins with WARN.
constexpr LevelWord kWords[] = {
    {"", 0, LogLevel::None},       {"trace", 5, LogLevel::Trace}, {"debug", 5, LogLevel::Debug},
    {"info", 4, LogLevel::Info},   {"warn", 4, LogLevel::Warn},   {"error", 5, LogLevel::Error},
    {"fatal", 5, LogLevel::Fatal},
};

// kStarts[b]: the index in kWords of the word whose first letter is b in either case, else 0.
// kWordByte[b]: b is an ASCII letter or digit, which may not stand right before a level word.
struct ByteTables {
    std::array<uint8_t, 256> starts{};
    std::array<bool, 256> wordByte{};
};

constexpr ByteTables kTables = [] {
    ByteTables t;
    for (uint8_t w = 1; w < std::size(kWords); ++w) {
        const char first = kWords[w].lower[0];
        t.starts[static_cast<uint8_t>(first)] = w;
        t.starts[static_cast<uint8_t>(first - ('a' - 'A'))] = w;
    }
    for (int b = 0; b < 256; ++b) {
        t.wordByte[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    }
    return t;
}();

// Whether the letters at p spell the (lower-case) word in any case. OR-ing 0x20 lowers a letter
// and turns no other byte into a lower-case letter, so the comparison is exact for letters.
bool spellsWord(const uint8_t* p, const LevelWord& word) {
    for (size_t i = 1; i < word.length; ++i) {
        if ((p[i] | 0x20) != static_cast<uint8_t>(word.lower[i])) return false;
    }
    return true;
}

}  // namespace

LogLevel detectLevel(std::string_view text) {
    const size_t width = std::min(text.size(), kLevelSearchWidth);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    bool afterWordByte = false;
    for (size_t p = 0; p < width; ++p) {
        const uint8_t b = bytes[p];
        const uint8_t w = kTables.starts[b];
        if (w != 0 && !afterWordByte) {
            const LevelWord& word = kWords[w];
            if (p + word.length <= width && spellsWord(bytes + p, word)) return word.level;
        }
        afterWordByte = kTables.wordByte[b];
    }
    return LogLevel::None;
}

}  // namespace ombrix
