// Helpers for the server's tests: a private temporary folder and the real ombrix-mcp executable
// run as a child process.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::mcp::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    // A fresh folder under `base`.
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to path()/name and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

// Where a test that makes and removes thousands of entries keeps them: /dev/shm, held in memory,
// where the system has one (some disks take milliseconds to remove one folder), else $TMPDIR or
// /tmp.
std::string manyEntriesFolder();

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Path of the built ombrix-mcp.
std::string serverExecutable();

// Runs ombrix-mcp with `arguments`, feeding it `input` as its whole standard input, and waits for
// it to end. `workingDirectory` empty keeps the test's own.
ProcessResult runServer(const std::vector<std::string>& arguments, const std::string& input,
                        const std::string& workingDirectory = "");

// Runs ombrix-mcp like runServer, without privileges: when the tests run as root it runs as the
// user nobody, so that file permissions apply to it. Files it must reach need permissions for
// others then (see permissionsFor). Its exit code is 126 when it could not drop privileges.
ProcessResult runServerWithoutPrivileges(const std::vector<std::string>& arguments,
                                         const std::string& input);

// Runs ombrix-mcp like runServer, in a process that first calls `prepare`: it may call only
// async-signal-safe functions, and returns 0 to go on and start the server, or the exit code the
// process ends with instead.
ProcessResult runServerAfter(int (*prepare)(), const std::vector<std::string>& arguments,
                             const std::string& input);

// The mode that gives runServerWithoutPrivileges' server the permissions `bits` (4 read, 2 write,
// 1 search or execute) and nothing else, while the test itself keeps full access.
unsigned permissionsFor(unsigned bits);

// Runs the server over `requests` (one JSON line each) and returns the response lines parsed.
std::vector<nlohmann::json> exchange(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& requests);

// A running server fed through a pipe, for requests that must arrive in pieces.
class ServerSession {
  public:
    explicit ServerSession(const std::vector<std::string>& arguments);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // The server's process id while it runs.
    int pid() const { return pid_; }
    void write(const std::string& bytes);
    // Blocks until the server writes one whole line; empty when its output ended.
    std::string readLine();
    // Closes the server's input and returns its exit status.
    int finish();

  private:
    int pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    std::string pending_;
};

}  // namespace ombrix::mcp::test
