// The command line of the real ombrix-mcp executable: messages, exit codes, and that standard
// output stays untouched.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_test_support.h"

namespace ombrix::mcp::test {
namespace {

// Starts the server executable once for each row of a table, hands it a single ping request, and
// compares the exit code, standard error and standard output with the exact expected text. usage()
// rebuilds the help text, which rows for help and for unknown options share. Standard output
// carries only the answer to the ping, so a row that expects it empty also shows that the server
// ended without serving.
std::string usage() {
    // The help text prints the executable's own path twice, so the expected text depends on where
    // the build lies. canonical() makes the path absolute with symlinks resolved, and throws if
    // the executable does not exist.
    std::string path = std::filesystem::canonical(serverExecutable()).string();
    return "ombrix-mcp 1.0.5 — read huge log files from an AI assistant\n"
           "\n"
           "Usage:\n"
           "  ombrix-mcp [--allow DIR]...\n"
           "\n"
           "Options:\n"
           "  --allow DIR   Restrict reading to DIR and its subdirectories. May be\n"
           "                repeated. With no --allow, any readable file is fair\n"
           "                game — the server runs with your own permissions, so\n"
           "                scope it if the client is autonomous.\n"
           "  --help        This message.\n"
           "\n"
           "Configure in Claude Desktop (claude_desktop_config.json):\n"
           "\n"
           "  {\n"
           "    \"mcpServers\": {\n"
           "      \"ombrix\": {\n"
           "        \"command\": \"" +
           path +
           "\",\n"
           "        \"args\": [\"--allow\", \"/var/log\"]\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "\n"
           "Prefer a short, stable path — one that survives moving the app, and\n"
           "reads better in a config file? Symlink it once:\n"
           "\n"
           "  sudo ln -sf \"" +
           path +
           "\" /usr/local/bin/ombrix-mcp\n"
           "\n"
           "and then use /usr/local/bin/ombrix-mcp as the command.\n";
}

TEST(CommandLine, MessagesAndExitCodes) {
    // The line feed ending the message is a separate literal because a raw string would keep the
    // backslash and the n as two characters.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n";
    // The comparison is byte for byte, so the key order counts: the answer has "id" before
    // "jsonrpc", unlike the request.
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                             "\n";
    // The rows fix a left-to-right reading that stops at the first deciding argument: "--help"
    // before "--bogus" exits with 0, while "--bogus" before "--help" exits with 2.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        // Help and version text is expected here too, even with exit code 0, since standard output
        // is kept for protocol messages.
        std::string err;
        std::string out;  // the server answers the ping only when it started
    } cases[] = {
        {"no arguments serve", {}, 0, "", pong},
        {"roots in order, as typed",
         {"--allow", "/var/log", "--allow", "~/logs"},
         0,
         "[ombrix-mcp] restricted to: /var/log, ~/logs\n",
         pong},
        {"--help after --allow is a root",
         {"--allow", "--help"},
         0,
         "[ombrix-mcp] restricted to: --help\n",
         pong},
        {"empty root is kept", {"--allow", ""}, 0, "[ombrix-mcp] restricted to: \n", pong},
        {"--help", {"--help"}, 0, usage(), ""},
        {"-h", {"-h"}, 0, usage(), ""},
        {"--help ends parsing", {"--allow", "/x", "--help", "--bogus"}, 0, usage(), ""},
        {"--version", {"--version"}, 0, "1.0.5\n", ""},
        {"--version ends parsing", {"--version", "--bogus"}, 0, "1.0.5\n", ""},
        {"--allow last", {"--allow"}, 2, "--allow needs a directory\n", ""},
        {"second --allow last", {"--allow", "/a", "--allow"}, 2, "--allow needs a directory\n", ""},
        {"joined form",
         {"--allow=/var/log"},
         2,
         "unknown option: --allow=/var/log\n" + usage(),
         ""},
        {"unknown before --help",
         {"--bogus", "--help"},
         2,
         "unknown option: --bogus\n" + usage(),
         ""},
        {"case matters", {"-H"}, 2, "unknown option: -H\n" + usage(), ""},
        {"combined short options", {"-hh"}, 2, "unknown option: -hh\n" + usage(), ""},
        {"empty argument", {""}, 2, "unknown option: \n" + usage(), ""},
    };
    for (const Case& c : cases) {
        // Puts the row's name in a failure's message. The EXPECT checks below do not stop the
        // loop, so one run reports every row that differs.
        SCOPED_TRACE(c.name);
        ProcessResult result = runServer(c.arguments, ping);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
    }
}

}  // namespace
}  // namespace ombrix::mcp::test
