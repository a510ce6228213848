// Canonical paths and the allowed-directory test of the open-log cache.
#include "mcp/log_source_cache.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/mcp_protocol.h"
#include "mcp/mcp_test_support.h"

namespace ombrix::mcp {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the test body in `dir` with HOME set to `home`, restoring both afterwards.
class Environment {
  public:
    // The working folder and HOME belong to the whole process, so both old values are saved before
    // either changes. The initializer list reads the current folder before the body moves away
    // from it.
    Environment(const std::string& dir, const std::string& home) : oldDir_(fs::current_path()) {
        // Copied into a string at once, because setenv may invalidate the pointer that getenv
        // returned. If HOME is unset, oldHome_ stays empty and the destructor unsets it again
        // instead of leaving an empty value.
        if (const char* old = std::getenv("HOME")) oldHome_ = old;
        fs::current_path(dir);
        setenv("HOME", home.c_str(), 1);
    }
    ~Environment() {
        fs::current_path(oldDir_);
        if (oldHome_)
            setenv("HOME", oldHome_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    fs::path oldDir_;
    std::optional<std::string> oldHome_;
};

// The message of the MCPError that `body` throws, or "no error".
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const MCPError& error) {
        // Checks the error code of each refusal here, so callers only compare messages. A wrong
        // code fails the test but still returns the message.
        EXPECT_EQ(error.code, JSONRPC::ErrorCode::invalidParams);
        return error.what();
    }
    return "no error";
}

// Builds a fresh tree of folders, files and links for each test. Expected results are spelled from
// `d`, so they hold only while the temporary folder's own path contains no links.
class Paths : public ::testing::Test {
  protected:
    void SetUp() override {
        d = tmp.path();
        tmp.write("logs/app.log", "a\n");
        tmp.write("allowed/in.log", "a\n");
        // Shares its leading characters with `allowed` without being inside it, so comparing plain
        // string prefixes would wrongly accept it.
        tmp.write("allowed-evil/x.log", "a\n");
        tmp.write("secret/s.log", "a\n");
        fs::create_directories(d + "/home");
        fs::create_directory_symlink(d + "/logs", d + "/link");
        fs::create_directory_symlink(d + "/secret", d + "/allowed/escape");
        fs::create_symlink(d + "/secret/s.log", d + "/allowed/s.log");
        // The target is never created: the link itself exists, but following it finds nothing.
        fs::create_symlink(d + "/nowhere.log", d + "/allowed/dangling.log");
        fs::create_directory_symlink(d + "/allowed", d + "/rootlink");
        // A relative target counts from the folder that holds the link, so `../logs` read from
        // `allowed` is d/logs.
        fs::create_directory_symlink("../logs", d + "/allowed/relative");
        // Points at itself, so following it never ends; the expected canonical form leaves the
        // name as it stands.
        fs::create_symlink("loop", d + "/loop");
    }

    TempDir tmp;
    std::string d;
};

TEST_F(Paths, CanonicalForms) {
    Environment env(d, d + "/home");
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", d},
        {".", d},
        {"logs/app.log", d + "/logs/app.log"},
        {"./logs//app.log/", d + "/logs/app.log"},
        {"logs/../logs/./app.log", d + "/logs/app.log"},
        {d + "/link/app.log", d + "/logs/app.log"},
        {d + "/missing/../logs/app.log", d + "/logs/app.log"},
        {d + "/missing/x/..", d + "/missing"},
        // ".." out of a missing folder lands on a link, which still gets resolved.
        {d + "/missing/../link", d + "/logs"},
        {d + "/allowed/relative/app.log", d + "/logs/app.log"},
        {d + "/allowed/s.log/..", d + "/secret"},
        {d + "/loop/x", d + "/loop/x"},
        {d + "/allowed/dangling.log/../in.log", d + "/allowed/in.log"},
        {"~", d + "/home"},
        {"~/a.log", d + "/home/a.log"},
        {"~no-such-user-ombrix/x", d + "/~no-such-user-ombrix/x"},
        {"/", "/"},
        {"/..", "/"},
        {"//", "/"},
    };
    // Links are followed before ".." applies: `allowed/s.log/..` becomes d/secret/s.log and then
    // d/secret. A dangling link counts as a plain name instead, so `dangling.log/..` leads back to
    // d/allowed.
    for (const Case& c : cases) EXPECT_EQ(canonicalPath(c.in), c.out) << "in: " << c.in;
}

TEST_F(Paths, APathWithANulByteIsRefused) {
    // The length 14 is 5 for "/logs", 1 for the NUL and 8 for "/app.log". Without it the string
    // would end at the NUL. The message shows that byte as a backslash and a zero.
    EXPECT_EQ(refusal([&] { canonicalPath(d + std::string("/logs\0/app.log", 14)); }),
              "refused a path that contains a NUL byte: " + d + "/logs\\0/app.log");
}

TEST_F(Paths, AllowedRoots) {
    Environment env(d, d + "/home");
    const std::string outside = " is outside the directories this server is allowed to read";
    // The trailing slash must not matter: the first case asks for the root without it.
    LogSourceCache cache(8, {d + "/allowed/"});
    struct Case {
        const char* name;
        std::string in;
        std::string result;  // canonical path, or the refusal
    } cases[] = {
        {"the root itself", d + "/allowed", d + "/allowed"},
        {"inside", d + "/allowed/in.log", d + "/allowed/in.log"},
        {"missing but inside", d + "/allowed/later.log", d + "/allowed/later.log"},
        {"relative", "allowed/in.log", d + "/allowed/in.log"},
        {"a sibling sharing the prefix", d + "/allowed-evil/x.log",
         d + "/allowed-evil/x.log" + outside},
        {".. climbing out", d + "/allowed/../secret/s.log", d + "/secret/s.log" + outside},
        {"relative .. climbing out", "allowed/../secret/s.log", d + "/secret/s.log" + outside},
        {"file link pointing out names its target", d + "/allowed/s.log",
         d + "/secret/s.log" + outside},
        {"folder link pointing out", d + "/allowed/escape/s.log", d + "/secret/s.log" + outside},
        {"reached through a link to the root", d + "/rootlink/in.log", d + "/allowed/in.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        std::string message = refusal([&] { got = cache.resolve(c.in); });
        // `got` is assigned only when resolve returns, so each case compares either the canonical
        // path or the refusal text.
        EXPECT_EQ(message == "no error" ? got : message, c.result);
    }
}

TEST_F(Paths, RootsOfEveryKind) {
    Environment env(d + "/allowed", d + "/home");
    // An empty root is the current folder, never everything.
    LogSourceCache here(8, {""});
    EXPECT_EQ(here.resolve("in.log"), d + "/allowed/in.log");
    EXPECT_NE(refusal([&] { here.resolve(d + "/secret/s.log"); }), "no error");

    // Adding a separator to this root would give "//", which no canonical path starts with, so it
    // tests a case of its own.
    LogSourceCache everything(8, {"/"});
    EXPECT_EQ(everything.resolve(d + "/secret/s.log"), d + "/secret/s.log");

    // An empty list lifts the restriction, unlike the list above that holds one empty string.
    LogSourceCache unrestricted(8, {});
    EXPECT_EQ(unrestricted.resolve(d + "/secret/s.log"), d + "/secret/s.log");

    // Roots are canonicalized like paths and keep their order: `rootlink` becomes d/allowed, and
    // `~/../logs` goes from d/home up to d and then to d/logs.
    LogSourceCache viaLink(8, {d + "/rootlink", "~/../logs"});
    EXPECT_EQ(viaLink.allowedRoots(), (std::vector<std::string>{d + "/allowed", d + "/logs"}));
    EXPECT_EQ(viaLink.resolve(d + "/logs/app.log"), d + "/logs/app.log");
}

// Unlike resolve, which accepts a missing path inside a root, resolveLogFile also demands an
// existing regular file.
TEST_F(Paths, OnlyRegularFilesAreLogFiles) {
    LogSourceCache cache(8, {d + "/allowed"});
    ASSERT_EQ(mkfifo((d + "/allowed/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string in;
        std::string result;
    } cases[] = {
        {"a regular file", d + "/allowed/in.log", d + "/allowed/in.log"},
        {"missing", d + "/allowed/none.log", "no such file: " + d + "/allowed/none.log"},
        {"the root, a directory", d + "/allowed", d + "/allowed is a directory, not a log file"},
        // Opening a FIFO would block until a writer came.
        {"a FIFO", d + "/allowed/fifo", d + "/allowed/fifo is not a regular file"},
        {"a dangling link", d + "/allowed/dangling.log",
         "no such file: " + d + "/allowed/dangling.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        std::string message = refusal([&] { got = cache.resolveLogFile(c.in); });
        EXPECT_EQ(message == "no error" ? got : message, c.result);
    }
    // With no roots to check, the refusal of this character device can only come from its file
    // type.
    LogSourceCache unrestricted(8, {});
    EXPECT_EQ(refusal([&] { unrestricted.resolveLogFile("/dev/null"); }),
              "/dev/null is not a regular file");
}

TEST_F(Paths, StandardInputOverAPipeIsNoLogFile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Keeps the real standard input open under another number while descriptor 0 is the pipe's
    // read end.
    int savedInput = dup(0);
    dup2(fds[0], 0);
    LogSourceCache unrestricted(8, {});
    std::string message = refusal([&] { unrestricted.resolveLogFile("/dev/stdin"); });
    // Restored before the expectation, so later tests get the original input back whatever the
    // message was.
    dup2(savedInput, 0);
    close(savedInput);
    close(fds[0]);
    close(fds[1]);
    // Only the ending is compared, because the name a pipe resolves to can differ from run to run.
    EXPECT_TRUE(message.ends_with(" is not a regular file")) << message;
}

}  // namespace
}  // namespace ombrix::mcp
