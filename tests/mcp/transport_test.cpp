// What the transport writes and how it reads a line, without a process around it.
#include "mcp/mcp_protocol.h"

#include <gtest/gtest.h>

namespace ombrix::mcp {
namespace {

TEST(Transport, SerializesCompactSortedValidJson) {
    json message = {{"result", {{"text", std::string("bad \xFF byte, a/b, caf\xC3\xA9")}}},
                    {"id", 1},
                    {"jsonrpc", "2.0"}};
    EXPECT_EQ(StdioTransport::serialize(message),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"text\":\"bad \xEF\xBF\xBD byte, "
              "a\\/b, caf\xC3\xA9\"}}");
}

TEST(Transport, NumbersBeyondADoubleReadAsNull) {
    struct Case {
        const char* line;
        const char* parsed;  // compact JSON
    } cases[] = {
        {R"({"a":1e400,"b":"1e400","c":-2E+999})", R"({"a":null,"b":"1e400","c":null})"},
        {R"({"s":"quote \" then 1e999","n":1.5e3})", R"({"n":1500.0,"s":"quote \" then 1e999"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        json value = parseMessageLine(c.line);
        ASSERT_FALSE(value.is_discarded());
        EXPECT_EQ(value.dump(), c.parsed);
    }
    EXPECT_TRUE(parseMessageLine("{1e400}").is_discarded());
}

TEST(Transport, ErrorCodesFromIntegers) {
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32601), JSONRPC::ErrorCode::methodNotFound);
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32700), JSONRPC::ErrorCode::parseError);
    EXPECT_EQ(JSONRPC::errorCodeFrom(-32000), std::nullopt);
}

}  // namespace
}  // namespace ombrix::mcp
