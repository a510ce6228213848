// Entry of ombrix-mcp: reads the command line, then serves MCP over standard input and output
// until the input ends. Standard output belongs to the protocol; everything printed here goes to
// standard error in one write per message.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "mcp/mcp_protocol.h"
#include "mcp/mcp_server.h"

namespace {

using ombrix::mcp::MCPServer;

// The process arguments without the program name, consumed from the front while parsing.
std::vector<std::string> arguments;
// The --allow directories in command-line order, exactly as typed.
std::vector<std::string> allowedRoots;

// Where this executable really is, so the configuration snippet can be pasted as shown.
std::string installedPath() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "ombrix-mcp";
    path.resize(static_cast<std::size_t>(n));
    return path;
}

void writeError(const std::string& text) {
    (void)ombrix::mcp::writeAll(STDERR_FILENO, text);
}

std::string usageText() {
    const std::string path = installedPath();
    return "ombrix-mcp " + std::string(MCPServer::serverVersion) +
           " — read huge log files from an AI assistant\n"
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

void printUsage() {
    writeError(usageText());
}

void parseCommandLine() {
    while (!arguments.empty()) {
        std::string argument = arguments.front();
        arguments.erase(arguments.begin());
        if (argument == "--allow") {
            if (arguments.empty()) {
                writeError("--allow needs a directory\n");
                std::exit(2);
            }
            allowedRoots.push_back(arguments.front());
            arguments.erase(arguments.begin());
        } else if (argument == "--help" || argument == "-h") {
            printUsage();
            std::exit(0);
        } else if (argument == "--version") {
            writeError(std::string(MCPServer::serverVersion) + "\n");
            std::exit(0);
        } else {
            writeError("unknown option: " + argument + "\n");
            printUsage();
            std::exit(2);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A client that closes its end of the pipe must not kill the server mid-write; the failed
    // write ends the loop instead.
    std::signal(SIGPIPE, SIG_IGN);
    arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    parseCommandLine();
    if (!allowedRoots.empty()) {
        std::string notice = "[ombrix-mcp] restricted to: ";
        for (std::size_t i = 0; i < allowedRoots.size(); ++i) {
            notice += (i ? ", " : "") + allowedRoots[i];
        }
        writeError(notice + "\n");
    }
    MCPServer server(allowedRoots);
    server.run();
    return 0;
}
