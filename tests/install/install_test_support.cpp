/*
 * Runs programs for the install tests and gives back their exit code and output. A run sends the
 * child's output to a file in a temporary folder of its own, waits for the child to end, and only
 * then reads the file, so a child that prints a lot never blocks on a full pipe. The folder goes
 * when the run returns, which leaves the text in the result as the only copy.
 */
#include "install/install_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ombrix::install::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ombrix-install-XXXXXX";
    // `mkdtemp` writes the name it chose over the X's in place, so `pattern` holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing a filesystem error out of
    // the destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// The process environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Changed names are left out here and added below, so no name occurs twice with the old
        // value first.
        if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into `texts`, which must outlive them unchanged; the closing null is how the
// spawn call finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

RunResult run(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment) {
    const TempDir scratch;
    const std::string output = (scratch.path() / "output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // This must follow the opening of 1: both descriptors then share one file offset, and neither
    // stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = environmentWith(environment);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr,
                                    pointers(argv).data(), pointers(envp).data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (failed != 0) {
        result.output = "could not start " + argv.front();
        // The exit code stays -1 here, which no program that ran can give.
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is told as shells do: signal 11 gives 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(output);
    return result;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace ombrix::install::test
