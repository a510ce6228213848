// walkPath: the names a path goes through on its way to a file, as the kernel's own walk of it
// finds them: every folder from the root down, and wherever a name is a symbolic link, the names
// of its target in its place.
//
// A plain function of the file system as it is while it runs; any thread.
#pragma once

#include <functional>
#include <string>

namespace ombrix {

// One name on the way: the folder that holds it (a path free of links, `.` and `..`), and the
// name in it.
struct PathEntry {
    std::string folder;
    std::string name;
};

// More links than this on the way to a file is a loop, as for the kernel's own walk.
inline constexpr int kMostPathLinks = 40;
// A walk stops after this many names (links' included), however far it came.
inline constexpr int kMostPathEntries = 128;

// Walks `path` (a relative one from the working folder) name by name and hands each name to
// `visit` before looking at it, so that a change of that name after `visit` returned is seen by
// whoever watches it. A link's target is walked in its place (from the root when absolute, else
// from the link's folder); `..` goes up one folder, at the root it stays. The walk ends at the
// last name; at a name that is missing, or is no folder where one is needed, which is the last
// one that decides what the path names (a creation or replacement there changes it); and after
// kMostPathLinks links, where the kernel gives up too.
// Returns whether every name that decides what the path names now was handed to `visit`: false
// when `visit` returned false for one, a name could not be looked at (a folder that may not be
// searched), or the walk came past kMostPathEntries names.
[[nodiscard]] bool walkPath(const std::string& path,
                            const std::function<bool(const PathEntry&)>& visit);

}  // namespace ombrix
