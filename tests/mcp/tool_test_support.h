// A tool layer over a private temporary folder, for the tests of the individual tools.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_test_support.h"

namespace ombrix::mcp::test {

class ToolTest : public ::testing::Test {
  protected:
    // The answer's text; fails the test when the tool throws.
    std::string answer(const std::string& tool, const nlohmann::json& arguments) {
        try {
            ToolResult result = tools.call(tool, arguments);
            EXPECT_FALSE(result.isError);
            return result.text;
        } catch (const MCPError& error) {
            ADD_FAILURE() << tool << " failed: " << error.what();
            return "";
        }
    }

    // The message the tool fails with; "no error" when it answers.
    std::string failure(const std::string& tool, const nlohmann::json& arguments) {
        try {
            tools.call(tool, arguments);
        } catch (const MCPError& error) {
            return error.what();
        }
        return "no error";
    }

    // `count` lines made by `line(i)` for i from 1, each ended by a line feed.
    template <typename Line>
    static std::string lines(int count, Line line) {
        std::string out;
        for (int i = 1; i <= count; ++i) out += line(i) + "\n";
        return out;
    }

    TempDir tmp;
    LogSourceCache cache{8, {}};
    LogTools tools{cache};
};

// Makes the server reach its descriptors through another folder than /proc while it lives.
class ProcFolder {
  public:
    explicit ProcFolder(const std::string& folder) { setProcFolderForTest(folder); }
    ~ProcFolder() { setProcFolderForTest("/proc"); }
    ProcFolder(const ProcFolder&) = delete;
    ProcFolder& operator=(const ProcFolder&) = delete;
};

// Number of times `piece` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

}  // namespace ombrix::mcp::test
