// Helpers of the view tests: generated log files, fake-source handles and waits on filter passes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/bridge/bridge_handles.h"
#include "engine/bridge/engine_bridge.h"
#include "engine/view/log_level.h"
#include "tests/engine/fake_source.h"
#include "tests/engine/test_files.h"

namespace ombrix::test {

// One generated log line and what a filter should know about it.
struct GeneratedLine {
    std::string text;
    LogLevel level;
    bool mentionsDisk;  // holds "disk" in some case
};

// Deterministic log lines: levels in an uneven mix, some without level, "disk" in about one line
// of seven in varying case.
inline GeneratedLine generatedLine(uint64_t i) {
    static const char* kLevels[] = {"[TRACE] ", "[DEBUG] ", "[INFO] ", "[WARN] ",
                                    "[ERROR] ", "[FATAL] ", ""};
    static const char* kDisk[] = {" disk usage high", " DISK usage high", " Disk usage high"};
    const uint64_t mix = (i * 2654435761u) >> 7;
    const int level = mix % 11 == 0 ? 6 : static_cast<int>(mix % 6);
    const bool disk = mix % 7 == 3;
    char text[160];
    const int n =
        std::snprintf(text, sizeof text, "2024-05-01T10:%02d:00.000Z %sworker-%d request %llu%s",
                      static_cast<int>(10 + i % 50), kLevels[level], static_cast<int>(i % 13),
                      static_cast<unsigned long long>(i), disk ? kDisk[i % 3] : "");
    return {std::string(text, static_cast<size_t>(n)), static_cast<LogLevel>(level), disk};
}

// The lines a level mask and an optional "disk" pattern keep.
inline std::vector<uint64_t> expectedRows(uint64_t lines, uint8_t mask, bool disk) {
    std::vector<uint64_t> rows;
    for (uint64_t i = 0; i < lines; ++i) {
        const GeneratedLine g = generatedLine(i);
        if ((mask & levelBit(g.level)) && (!disk || g.mentionsDisk)) rows.push_back(i);
    }
    return rows;
}

inline std::string generatedFile(uint64_t lines, const std::string& eol = "\n") {
    std::string bytes;
    for (uint64_t i = 0; i < lines; ++i) bytes += generatedLine(i).text + eol;
    return bytes;
}

// An opened, fully indexed file.
inline ox_source* openIndexed(const std::string& path) {
    ox_source* src = ox_open(path.c_str());
    EXPECT_NE(src, nullptr) << path;
    if (src) {
        EXPECT_TRUE(waitFor([&] { return ox_index_complete(src) == 1; }));
    }
    return src;
}

// A source handle over a FakeSource, for the tests that need appends, truncation or rotation.
struct FakeHandle {
    explicit FakeHandle(std::vector<std::string> lines = {}) {
        auto source = std::make_unique<FakeSource>(std::move(lines));
        fake = source.get();
        handle.source = std::move(source);
    }
    ox_source* get() { return &handle; }

    ox_source handle;
    FakeSource* fake = nullptr;
};

inline bool waitFiltered(ox_view* v) {
    return waitFor([&] { return ox_view_is_filtering(v) == 0; });
}

// Every row's source line, in row order.
inline std::vector<uint64_t> rowsOf(ox_view* v) {
    std::vector<uint64_t> rows;
    const uint64_t count = ox_view_line_count(v);
    for (uint64_t r = 0; r < count; ++r)
        rows.push_back(static_cast<uint64_t>(ox_view_source_line(v, r)));
    return rows;
}

inline std::vector<uint64_t> range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> lines;
    for (uint64_t i = first; i <= last; ++i) lines.push_back(i);
    return lines;
}

}  // namespace ombrix::test
