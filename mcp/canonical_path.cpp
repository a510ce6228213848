#include "mcp/canonical_path.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_text.h"
#include "mcp/unique_fd.h"

namespace ombrix::mcp {

namespace {

// As many as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinksFollowed = 40;

std::string homeOf(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    int rc = user.empty()
                 ? getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found)
                 : getpwnam_r(user.c_str(), &entry, scratch.data(), scratch.size(), &found);
    return rc == 0 && found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

// "~" and "~/x" name the home directory, "~user/x" that user's; an unknown user leaves the path
// as it is.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    std::size_t slash = path.find('/');
    std::string home = homeOf(path.substr(1, slash == std::string::npos ? slash : slash - 1));
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string currentDirectory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    return cwd ? cwd.get() : "/";
}

void refuseIfTooLong(std::size_t bytes) {
    if (bytes <= kMaxPathBytes) return;
    throw MCPError(JSONRPC::ErrorCode::invalidParams,
                   "refused a path of " + LogTools::fmt(bytes) +
                       " bytes, longer than the system's limit of " + LogTools::fmt(kMaxPathBytes));
}

// Appends the components of `path` to `pending` in reverse, so that the first is taken first.
void pushComponents(std::string_view path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        std::size_t slash = path.rfind('/', end - 1);
        std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> parts;
    pushComponents(path, parts);
    return {parts.rbegin(), parts.rend()};
}

// Walks an absolute path one component at a time from the root, holding the directory reached so
// far open, so that each step looks up one name: the work stays linear in the path's length
// however many components it has. A symbolic link is replaced by the real path of what it leads
// to when that exists, and kept as written when it does not. Components below one that is
// missing, unreadable or no directory are kept as written, and ".." then removes them.
class PathWalker {
  public:
    std::string resolve(std::string_view absolute) {
        std::vector<std::string> pending;
        pushComponents(absolute, pending);
        jumpTo("/");
        while (!pending.empty()) {
            std::string name = std::move(pending.back());
            pending.pop_back();
            if (name == ".") continue;
            if (name == "..") {
                climb();
            } else if (walked_ < resolved_.size() || !directory_) {
                resolved_.push_back(std::move(name));
            } else {
                step(std::move(name));
            }
        }
        return joined();
    }

  private:
    std::string joined() const {
        std::string out;
        for (const std::string& part : resolved_) out += "/" + part;
        return out.empty() ? "/" : out;
    }

    // Continues from `real`, a path without links.
    void jumpTo(const std::string& real) {
        resolved_ = componentsOf(real);
        walked_ = resolved_.size();
        directory_.reset(::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (directory_) return;
        // A file: the walk stands in its folder.
        std::string folder = real.substr(0, real.rfind('/'));
        directory_.reset(
            ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        walked_ = directory_ && !resolved_.empty() ? resolved_.size() - 1 : 0;
    }

    void climb() {
        if (resolved_.empty()) return;
        if (walked_ == resolved_.size()) {
            // Every component so far is a real directory, so ".." is the lexical parent.
            directory_.reset(::openat(directory_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            --walked_;
        }
        resolved_.pop_back();
    }

    void step(std::string name) {
        struct stat status {};
        const int found = ::fstatat(directory_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
        if (found == 0 && S_ISLNK(status.st_mode) && linksFollowed_ < kMaxLinksFollowed) {
            // Few links are ever followed, so resolving each one whole keeps the walk linear.
            ++linksFollowed_;
            const std::string link = (resolved_.empty() ? "" : joined()) + "/" + name;
            std::unique_ptr<char, decltype(&std::free)> real(realpath(link.c_str(), nullptr),
                                                             &std::free);
            if (real) {
                jumpTo(real.get());
                return;
            }
        }
        if (found == 0 && S_ISDIR(status.st_mode)) {
            UniqueFd next(::openat(directory_.get(), name.c_str(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next) {
                directory_ = std::move(next);
                ++walked_;
            }
        }
        resolved_.push_back(std::move(name));
    }

    std::vector<std::string> resolved_;
    // Leading components of resolved_ that are real directories; directory_ is the last of them.
    std::size_t walked_ = 0;
    UniqueFd directory_;
    int linksFollowed_ = 0;
};

}  // namespace

std::string canonicalPath(const std::string& path) {
    refuseIfTooLong(path.size());
    if (path.find('\0') != std::string::npos) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       "refused a path that contains a NUL byte: " + echoed(path));
    }
    std::string absolute = expandTilde(path);
    if (absolute.empty() || absolute[0] != '/') {
        absolute = currentDirectory() + (absolute.empty() ? "" : "/" + absolute);
    }
    refuseIfTooLong(absolute.size());
    std::string canonical = PathWalker().resolve(absolute);
    refuseIfTooLong(canonical.size());
    return canonical;
}

}  // namespace ombrix::mcp
