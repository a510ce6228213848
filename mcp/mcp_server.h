// The ombrix-mcp server: reads MCP requests one at a time, answers the methods it supports and
// turns tool calls into tool results. Confined to the thread that calls run().
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"

namespace ombrix::mcp {

class MCPServer {
  public:
    static constexpr std::string_view serverName = "ombrix";
    static constexpr std::string_view serverVersion = "1.0.5";
    // The first is the one answered when a client asks for any other version.
    static constexpr std::array<std::string_view, 3> supportedProtocolVersions = {
        "2025-06-18", "2025-03-26", "2024-11-05"};
    static constexpr std::size_t kCacheCapacity = 8;

    // Speaks over the given descriptors, which it borrows; reads only files inside
    // `allowedRoots` (every file when it is empty).
    explicit MCPServer(const std::vector<std::string>& allowedRoots, int inputFd = 0,
                       int outputFd = 1, int errorFd = 2);

    // Serves requests until the input ends (or the output can no longer be written).
    void run();

  private:
    // False once the output is gone.
    bool handle(const MCPRequest& request);
    nlohmann::json callTool(const MCPRequest& request);
    nlohmann::json initializeResult(const MCPRequest& request) const;

    StdioTransport transport_;
    LogSourceCache cache_;
    LogTools tools_;
    bool initialized_ = false;
};

}  // namespace ombrix::mcp
