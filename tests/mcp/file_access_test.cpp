// How the tools reach files: the file read is the file checked, even while a link is swapped;
// overlong paths, kernel pseudo-files, files the server may not read and a system without /proc
// are refused with messages that say so.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/allowed_folders.h"
#include "mcp/tool_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// The text of a tool call: the answer, or the message it failed with.
std::string outcome(LogTools& tools, const std::string& tool, const json& arguments) {
    try {
        return tools.call(tool, arguments).text;
    } catch (const MCPError& error) {
        return error.what();
    }
}

struct Call {
    std::string tool;
    json arguments;
};

// A call of each tool that reads a log, every one naming `path`; compare_logs compares `other`
// with it.
std::vector<Call> callsReading(const std::string& path, const std::string& other) {
    return {
        {"summarize_log", {{"path", path}}},
        {"search_log", {{"path", path}, {"pattern", "a"}}},
        {"filter_log", {{"path", path}, {"levels", {"unknown"}}}},
        {"read_lines", {{"path", path}, {"start_line", 1}}},
        {"tail_log", {{"path", path}}},
        {"compare_logs", {{"left_path", other}, {"right_path", path}}},
    };
}

// Swaps two names back and forth with RENAME_EXCHANGE until stopped, so that each name is always
// there and is now one thing, now the other.
class Flipper {
  public:
    Flipper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}
    ~Flipper() { stop(); }

    bool start() {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
            return false;
        }
        thread_ = std::thread([this] {
            while (!stop_) renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
        });
        return true;
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(FileAccess, ALinkSwappedWhileCallingNeverLeadsOutside) {
    TempDir tmp;
    const std::string inside = tmp.path() + "/inside";
    tmp.write("outside/secret.log", "SECRET outside line\n");
    tmp.write("inside/x.log", "inside line\n");
    tmp.write("inside/other.log", "inside line\n");
    tmp.write("inside/d/inside.log", "inside line\n");
    fs::create_symlink(tmp.path() + "/outside/secret.log", inside + "/x.swap");
    fs::create_directory_symlink(tmp.path() + "/outside", inside + "/d.swap");

    LogSourceCache cache(8, {inside});
    LogTools tools(cache);
    Flipper file(inside + "/x.log", inside + "/x.swap");
    Flipper folder(inside + "/d", inside + "/d.swap");
    if (!file.start() || !folder.start()) GTEST_SKIP() << "no RENAME_EXCHANGE here";

    const Call calls[] = {
        {"tail_log", {{"path", inside + "/x.log"}}},
        {"search_log", {{"path", inside + "/x.log"}, {"pattern", "line"}}},
        {"compare_logs", {{"left_path", inside + "/x.log"}, {"right_path", inside + "/other.log"}}},
        {"list_logs", {{"directory", inside + "/d"}}},
    };
    int outsideReads = 0;
    for (int round = 0; round < 600; ++round) {
        for (const Call& call : calls) {
            std::string text = outcome(tools, call.tool, call.arguments);
            if (text.find("SECRET") != std::string::npos ||
                text.find("secret.log  ") != std::string::npos ||
                text.find("/secret.log\n") != std::string::npos) {
                ++outsideReads;
            }
        }
    }
    file.stop();
    folder.stop();
    EXPECT_EQ(outsideReads, 0);
}

TEST(FileAccess, PathsLongerThanTheSystemAllowsAreRefusedAtOnce) {
    TempDir tmp;
    tmp.write("logs/app.log", "x\n");
    std::string components;
    while (components.size() < 40000) components += "/a";
    std::string climbing = tmp.path() + "/logs";
    while (climbing.size() + 16 <= 4095) climbing += "/../logs";
    climbing += "/app.log";
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"40,000 bytes of components", components,
         "refused a path of 40,000 bytes, longer than the system's limit of 4,095"},
        {"100,000 bytes", std::string(100000, 'p'),
         "refused a path of 100,000 bytes, longer than the system's limit of 4,095"},
        {"4,096 bytes", "/" + std::string(4095, 'p'),
         "refused a path of 4,096 bytes, longer than the system's limit of 4,095"},
        {"4,095 bytes", "/" + std::string(4094, 'p'), "no such file: /" + std::string(4094, 'p')},
        {"a thousand components that climb back", climbing,
         "File: " + tmp.path() + "/logs/app.log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(tools, "summarize_log", {{"path", c.path}}).substr(0, c.message.size()),
                  c.message);
    }
}

TEST(FileAccess, KernelPseudoFilesAreRefused) {
    TempDir tmp;
    const std::string plain = tmp.write("plain.log", "a line\n");
    const std::string refused =
        " is a kernel pseudo-file, whose reported size is not its content; copy it to a regular "
        "file to read it";
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    for (std::string pseudo : {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
        if (!fs::exists(pseudo)) continue;
        const std::string real = fs::canonical(pseudo).string();
        for (const Call& call : callsReading(pseudo, plain)) {
            SCOPED_TRACE(pseudo + " with " + call.tool);
            EXPECT_EQ(outcome(tools, call.tool, call.arguments), real + refused);
        }
    }
}

// The refusal of a compressed log: its path, the format, and a command that unpacks it in its
// folder, wherever it is run.
std::string compressedRefusal(const std::string& folder, const std::string& name,
                              const std::string& format, const std::string& command) {
    return folder + "/" + name + " is " + format +
           "-compressed. The server reads log files directly from disk, which is what makes it "
           "fast on very large ones — but that means it cannot read " +
           format + " archives.\n\nDecompress it first, then open the result:\n\n    cd \"" +
           folder + "\" && " + command;
}

// A compressed log would be read as lines of binary noise: every tool that reads a log refuses
// it, told by its first bytes as the application tells it, and names the command that unpacks it.
// A plain file named like an archive is read. A cached log whose file is replaced by an archive
// is refused as well.
TEST(FileAccess, CompressedLogsAreRefusedWithTheCommandThatUnpacksThem) {
    TempDir tmp;
    const std::string d = tmp.path();
    const std::string plain = tmp.write("plain.log", "INFO a line\n");
    const struct {
        const char* name;
        std::string bytes;
        const char* format;
        const char* command;
    } archives[] = {
        {"app.log.1.gz", std::string("\x1F\x8B\x08\x00", 4), "gzip", R"(gunzip -k "app.log.1.gz")"},
        {"app.log.2.zst", "\x28\xB5\x2F\xFD", "zstd", R"(zstd -d "app.log.2.zst")"},
        {"app.log.3", std::string("\xFD\x37\x7A\x58\x5A\x00", 6), "xz", R"(unxz -k "app.log.3")"},
        {"it's.bz2", "\x42\x5A\x68\x39", "bzip2", R"(bunzip2 -k "it's.bz2")"},
        {"logs[1].zip", "\x50\x4B\x03\x04", "zip", R"(python3 -m zipfile -e "logs[1].zip" .)"},
    };
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    for (const auto& archive : archives) {
        const std::string path = tmp.write(archive.name, archive.bytes + "\nERROR not text\n");
        const std::string refusal =
            compressedRefusal(d, archive.name, archive.format, archive.command);
        std::vector<Call> calls = callsReading(path, plain);
        calls.push_back({"compare_logs", {{"left_path", path}, {"right_path", plain}}});
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(archive.name) + " with " + call.tool);
            EXPECT_EQ(outcome(tools, call.tool, call.arguments), refusal);
        }
    }
    const std::string named = tmp.write("plain.gz", "ERROR plain text\n");
    EXPECT_EQ(outcome(tools, "tail_log", {{"path", named}}),
              "Last 1 line of " + named + " (1 total):\n\n  1: ERROR plain text\n");
    tmp.write("plain.gz", std::string("\x1F\x8B\x08\x00", 4));
    EXPECT_EQ(outcome(tools, "tail_log", {{"path", named}}),
              compressedRefusal(d, "plain.gz", "gzip", R"(gunzip -k "plain.gz")"));
    // Listed all the same: the listing reads no file, and opening one gives the refusal.
    EXPECT_NE(outcome(tools, "list_logs", {{"directory", d}}).find("/app.log.1.gz\n"),
              std::string::npos);
}

// Runs `program` with `arguments` in the folder `folder`, without a shell between; true when it
// ends with 0.
bool ran(const std::string& folder, const std::vector<std::string>& arguments) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The command in the refusal, pasted into bash wherever it runs, unpacks that very file beside
// it, however its folder and name are written, and the server then reads the result.
TEST(FileAccess, TheRefusalsCommandUnpacksTheLogBesideIt) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/it's $HOME";
    const std::string log = tmp.write("it's $HOME/-app\n1.log", "ERROR the real text\n");
    ASSERT_TRUE(ran("/", {"gzip", "--", log}));
    ASSERT_FALSE(fs::exists(log));
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    const std::string refusal = outcome(tools, "tail_log", {{"path", log + ".gz"}});
    const std::string lead = "Decompress it first, then open the result:\n\n    ";
    ASSERT_NE(refusal.find(lead), std::string::npos) << refusal;
    const std::string command = refusal.substr(refusal.find(lead) + lead.size());
    EXPECT_EQ(command.find('\n'), std::string::npos) << command;
    ASSERT_TRUE(ran("/", {"bash", "-c", command})) << command;
    EXPECT_EQ(
        outcome(tools, "tail_log", {{"path", log}}),
        "Last 1 line of " + folder + "/-app\\n1.log (1 total):\n\n  1: ERROR the real text\n");
}

// A minimal container or chroot may have no /proc, through which the server opens every file it
// checked: each tool says that this is why it cannot open a file.
TEST(FileAccess, WithoutProcEveryToolNamesTheCause) {
    TempDir tmp;
    const std::string log = tmp.write("app.log", "INFO a line\n");
    const std::string folder = tmp.path() + "/logs";
    tmp.write("logs/other.log", "INFO a line\n");
    TempDir unmounted;
    test::ProcFolder procFolder(unmounted.path());
    LogSourceCache cache(8, {});
    LogTools tools(cache);
    const std::string cause = ": " + unmounted.path() +
                              " is not mounted, and the server needs it to open files safely "
                              "(mount -t proc proc " +
                              unmounted.path() + ")";
    for (const Call& call : callsReading(log, log)) {
        SCOPED_TRACE(call.tool);
        EXPECT_EQ(outcome(tools, call.tool, call.arguments), "could not open " + log + cause);
    }
    EXPECT_EQ(outcome(tools, "list_logs", {{"directory", folder}}),
              "could not open " + folder + cause);
}

// The requests that make `calls`, one line each, numbered from 1.
std::string requestsFor(const std::vector<Call>& calls) {
    std::string input;
    int id = 0;
    for (const Call& call : calls) {
        input += json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", call.tool}, {"arguments", call.arguments}}}}
                     .dump() +
                 "\n";
    }
    return input;
}

// The responses in a server's output, one line each.
std::vector<json> responsesIn(const std::string& out) {
    std::vector<json> responses;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        responses.push_back(json::parse(out.substr(at, end - at)));
    }
    return responses;
}

// What a process started with namespaces of its own ends with when the system refuses them.
constexpr int kNamespacesRefused = 124;

// Puts the calling process in a mount namespace of its own, whose /proc a child mounts from a new
// PID namespace that the process itself is not in: there /proc/self leads nowhere, as it does for
// a server started from another process's mount namespace. Nothing mounted reaches the test's
// namespace. Async-signal-safe.
int underProcOfAnotherPidNamespace() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        unshare(CLONE_NEWPID) != 0) {
        return kNamespacesRefused;
    }
    const pid_t child = fork();
    if (child < 0) return kNamespacesRefused;
    if (child == 0) {
        _exit(mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 ? 0
                                                                                             : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return kNamespacesRefused;
    }
    return 0;
}

// A /proc mounted from another PID namespace is a proc file system all right, but it has no entry
// for the server: each tool says that this is why it cannot open a file.
TEST(FileAccess, WithProcOfAnotherPidNamespaceEveryToolNamesTheCause) {
    TempDir tmp;
    const std::string log = tmp.write("app.log", "INFO a line\n");
    const std::string folder = tmp.path() + "/logs";
    tmp.write("logs/other.log", "INFO a line\n");
    std::vector<Call> calls = callsReading(log, log);
    calls.push_back({"list_logs", {{"directory", folder}}});
    const test::ProcessResult result =
        test::runServerAfter(&underProcOfAnotherPidNamespace, {}, requestsFor(calls));
    if (result.exitCode == kNamespacesRefused) {
        GTEST_SKIP() << "this system does not let the test make mount and PID namespaces (they "
                        "need CAP_SYS_ADMIN)";
    }
    const std::vector<json> responses = responsesIn(result.out);
    const std::string cause =
        ": /proc/self/fd does not lead to the server's descriptors, as /proc was mounted from "
        "another PID namespace, and the server needs it to open files safely (mount -t proc proc "
        "/proc in the server's PID namespace)";
    ASSERT_EQ(responses.size(), 7u);
    for (std::size_t i = 0; i + 1 < responses.size(); ++i) {
        EXPECT_EQ(responses[i]["result"]["content"][0]["text"], "could not open " + log + cause)
            << i;
    }
    EXPECT_EQ(responses.back()["result"]["content"][0]["text"], "could not open " + folder + cause);
}

TEST(FileAccess, WhatTheServerMayNotReadIsReportedAsNotReadable) {
    TempDir tmp;
    const std::string d = tmp.path();
    for (const char* name : {"locked", "readonly", "searchonly"}) {
        tmp.write(std::string(name) + "/app.log", "INFO a line\n");
    }
    const std::string unreadable = tmp.write("unreadable.log", "INFO a line\n");
    struct Mode {
        std::string path;
        unsigned bits;
    } modes[] = {{d, 5}, {d + "/locked", 0}, {d + "/readonly", 4}, {d + "/searchonly", 1}};
    for (const Mode& m : modes) ASSERT_EQ(chmod(m.path.c_str(), test::permissionsFor(m.bits)), 0);
    ASSERT_EQ(chmod(unreadable.c_str(), geteuid() == 0 ? 0600 : 0), 0);

    const std::string denied = " is not readable: permission denied";
    struct Case {
        const char* tool;
        json arguments;
        std::string text;
    } cases[] = {
        {"tail_log", {{"path", d + "/locked/app.log"}}, d + "/locked/app.log" + denied},
        {"list_logs", {{"directory", d + "/locked"}}, d + "/locked" + denied},
        {"list_logs", {{"directory", d + "/readonly"}}, d + "/readonly" + denied},
        {"list_logs", {{"directory", d + "/searchonly"}}, d + "/searchonly" + denied},
        {"tail_log",
         {{"path", d + "/searchonly/app.log"}},
         "Last 1 line of " + d + "/searchonly/app.log (1 total):\n\n  1: INFO a line\n"},
        {"tail_log", {{"path", unreadable}}, "could not open " + unreadable},
    };
    std::vector<Call> calls;
    for (const Case& c : cases) calls.push_back({c.tool, c.arguments});
    test::ProcessResult result = test::runServerWithoutPrivileges({}, requestsFor(calls));
    for (const Mode& m : modes) chmod(m.path.c_str(), 0700);
    if (result.exitCode == 126) GTEST_SKIP() << "cannot drop privileges here";
    const std::vector<json> responses = responsesIn(result.out);
    ASSERT_EQ(responses.size(), std::size(cases));
    for (std::size_t i = 0; i < responses.size(); ++i) {
        SCOPED_TRACE(cases[i].tool + (" " + cases[i].arguments.dump()));
        EXPECT_EQ(responses[i]["result"]["content"][0]["text"], cases[i].text);
    }
}

}  // namespace
}  // namespace ombrix::mcp
