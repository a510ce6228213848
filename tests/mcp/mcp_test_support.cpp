/*
 * Starts the ombrix-mcp executable as a child process and hands its output and exit code to the
 * tests. The one-shot runs put the input in a file inside a TempDir, point the child's descriptors
 * 0 to 2 at files there, wait for it to end and only then read the results, so no full pipe can
 * stall the child. ServerSession keeps a pipe open in each direction instead, and has to close the
 * input before it waits for the exit.
 */
#include "mcp/mcp_test_support.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ombrix::mcp::test {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that is empty or could not be opened yields an empty string: the insertion merely
    // sets a fail flag on the stream.
    text << in.rdbuf();
    return text.str();
}

// Starts the server with `arguments` under `actions`, which it consumes.
pid_t spawnServer(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions) {
    std::vector<std::string> words{serverExecutable()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of `words`, so `words` must be complete before this and outlive
    // the spawn.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ);
    // Destroyed before the result is checked, so the throw below does not leak it.
    posix_spawn_file_actions_destroy(actions);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

// A normal end gives the exit code, and death by a signal gives 128 plus its number, so signal 9
// reads as 137. -1 means waitpid itself failed.
int waitFor(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string temporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace

std::string manyEntriesFolder() {
    return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : temporaryFolder();
}

TempDir::TempDir() : TempDir(temporaryFolder()) {}

TempDir::TempDir(const std::string& base) {
    // mkdtemp writes the chosen name over the X's in place, so it needs this writable copy.
    std::string pattern = base + "/ombrix-mcp-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Tests compare path() with the canonical paths of opened logs, which would differ if $TMPDIR
    // led through a symlink.
    path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    std::string full = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
}

std::string serverExecutable() {
    return OMBRIX_MCP_EXECUTABLE;
}

ProcessResult runServer(const std::vector<std::string>& arguments, const std::string& input,
                        const std::string& workingDirectory) {
    TempDir io;
    std::string in = io.write("stdin", input);
    std::string out = io.path() + "/stdout", err = io.path() + "/stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    pid_t pid = spawnServer(arguments, &actions);

    ProcessResult result;
    result.exitCode = waitFor(pid);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

ProcessResult runServerAfter(int (*prepare)(), const std::vector<std::string>& arguments,
                             const std::string& input) {
    TempDir io;
    std::string in = io.write("stdin", input);
    std::string out = io.path() + "/stdout", err = io.path() + "/stderr";
    // Built before fork() because allocating memory in the child is not async-signal-safe.
    std::vector<std::string> words{serverExecutable()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int fds[3] = {open(in.c_str(), O_RDONLY),
                      open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int i = 0; i < 3; ++i) {
            // 127 marks a child that never became the server. _exit skips the exit handlers and
            // stdio buffers copied from the test process.
            if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(127);
        }
        if (int status = prepare(); status != 0) _exit(status);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProcessResult result;
    result.exitCode = waitFor(pid);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

ProcessResult runServerWithoutPrivileges(const std::vector<std::string>& arguments,
                                         const std::string& input) {
    // Without root there is nothing to drop, and setgroups would fail.
    if (geteuid() != 0) return runServer(arguments, input);
    return runServerAfter(
        [] {
            constexpr uid_t kNobody = 65534;
            // The order matters: after setuid the process may no longer change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                return 126;
            }
            return 0;
        },
        arguments, input);
}

unsigned permissionsFor(unsigned bits) {
    // As root the server runs as another user and gets the bits for others, so 4 gives 0704.
    // Otherwise it runs as the file's owner, and 4 gives 0400.
    return geteuid() == 0 ? 0700 | bits : bits << 6;
}

std::vector<nlohmann::json> exchange(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& request : requests) input += request + "\n";
    ProcessResult result = runServer(arguments, input);
    std::vector<nlohmann::json> responses;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        responses.push_back(nlohmann::json::parse(line));
    }
    return responses;
}

ServerSession::ServerSession(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    // O_CLOEXEC keeps the original pipe ends out of the server. If it inherited in[1], it would
    // hold its own input open and never see the end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    try {
        pid = spawnServer(arguments, &actions);
    } catch (...) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        throw;
    }
    // The child has its own copies. Keeping out[1] open here would stop readLine from ever seeing
    // the end of output.
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    toServer_ = in[1];
    fromServer_ = out[0];
}

ServerSession::~ServerSession() {
    if (pid_ > 0) finish();
    if (fromServer_ >= 0) close(fromServer_);
}

void ServerSession::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop continues from `done`.
        ssize_t n = ::write(toServer_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write to the server failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string ServerSession::readLine() {
    for (;;) {
        // One read may bring several lines, and the rest waits in pending_ for the next call. An
        // unfinished last line is never returned.
        if (std::size_t feed = pending_.find('\n'); feed != std::string::npos) {
            std::string line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            return line;
        }
        char chunk[65536];
        ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
        if (n <= 0) return "";
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

int ServerSession::finish() {
    // End of input is what makes the server exit, so waiting first would block for good.
    if (toServer_ >= 0) close(toServer_);
    toServer_ = -1;
    int status = waitFor(pid_);
    pid_ = -1;
    return status;
}

}  // namespace ombrix::mcp::test
