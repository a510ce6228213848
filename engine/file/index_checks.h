// OMBRIX_INDEX_CHECK: asserts an invariant of the state a line index keeps between calls (its
// checkpoints, a remembered walk). On in the sanitizer builds (OMBRIX_INDEX_CHECKS, which CMake
// defines with OMBRIX_SANITIZE), where a broken step then stops the run where it happened instead
// of as a wrong line far downstream; off elsewhere, where the condition is not even evaluated.
//
// Conditions must not depend on the file's bytes as they are now: a file may be written over at
// any moment, which the source finds at its next look, so only what the index itself counted can
// be asserted.
#pragma once

#if defined(OMBRIX_INDEX_CHECKS) && OMBRIX_INDEX_CHECKS
#include <cstdio>
#include <cstdlib>

namespace ombrix::detail {
[[noreturn]] inline void indexCheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: line index invariant broken: %s\n", file, line, condition);
    std::abort();
}
}  // namespace ombrix::detail

#define OMBRIX_INDEX_CHECKS_ON 1
#define OMBRIX_INDEX_CHECK(condition)   \
    ((condition) ? static_cast<void>(0) \
                 : ::ombrix::detail::indexCheckFailed(#condition, __FILE__, __LINE__))
#else
#define OMBRIX_INDEX_CHECKS_ON 0
// Unevaluated: the condition costs nothing, and what it names still counts as used.
#define OMBRIX_INDEX_CHECK(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
