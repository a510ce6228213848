#include "engine/watch/path_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace ombrix {
namespace {

// The names of `path` in order, without the empty ones that a leading, trailing or repeated slash
// makes.
std::vector<std::string> namesOf(std::string_view path) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string folderOf(const std::vector<std::string>& folders) {
    if (folders.empty()) return "/";
    std::string folder;
    for (const std::string& name : folders) folder += "/" + name;
    return folder;
}

// Whether a look at a name failed because the name went, or a folder before it is no folder now:
// changes made after the name was visited, which whoever watches it sees.
bool changedSince(int error) {
    return error == ENOENT || error == ENOTDIR || error == EINVAL;
}

}  // namespace

bool walkPath(const std::string& path, const std::function<bool(const PathEntry&)>& visit) {
    if (path.empty()) return true;  // names nothing, whatever changes
    std::deque<std::string> names;
    if (path.front() != '/') {
        std::error_code failed;
        const std::filesystem::path here = std::filesystem::current_path(failed);
        if (failed) return false;
        for (std::string& name : namesOf(here.native())) names.push_back(std::move(name));
    }
    for (std::string& name : namesOf(path)) names.push_back(std::move(name));

    std::vector<std::string> folders;  // the folder reached, from the root; never a link
    int links = 0;
    int entries = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            if (!folders.empty()) folders.pop_back();
            continue;
        }
        if (++entries > kMostPathEntries) return false;
        const PathEntry entry{folderOf(folders), name};
        if (!visit(entry)) return false;
        const std::string at = (folders.empty() ? "" : entry.folder) + "/" + name;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return changedSince(errno);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMostPathLinks) return true;
            std::error_code failed;
            const std::filesystem::path target = std::filesystem::read_symlink(at, failed);
            if (failed) return changedSince(failed.value());
            // A link to nothing names nothing, whatever follows it.
            if (target.empty()) return true;
            const std::vector<std::string> targetNames = namesOf(target.native());
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (target.is_absolute()) folders.clear();
            continue;
        }
        // The last name, or one that no further name can be in: nothing beyond it decides.
        if (names.empty() || !S_ISDIR(st.st_mode)) return true;
        folders.push_back(std::move(name));
    }
    return true;
}

}  // namespace ombrix
