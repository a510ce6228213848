// The canonical form of a path a client sent: the form in which the server compares it with the
// allowed folders, keys its cache and names it in messages. Stateless; any thread.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

namespace ombrix::mcp {

// The longest path the system accepts, in bytes.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;

// A leading tilde expanded, made absolute against the current directory, symbolic links resolved
// as far as the path exists, "." and ".." and repeated separators removed, no trailing separator
// (except the root itself). An empty path is the current directory. Time and memory are linear
// in the path's length. Throws MCPError (invalidParams) for a path holding a NUL byte and for one
// longer than kMaxPathBytes, before or after it is resolved.
std::string canonicalPath(const std::string& path);

}  // namespace ombrix::mcp
