// failureReason: the reason a command such as kubectl gives for failing, taken from what it wrote
// to standard error, as one short line for people. A free function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

// The longest reason failureReason gives, in bytes.
constexpr size_t kMaxFailureReasonBytes = 300;

// The last line of `standardError` that says something (kubectl logs its attempts first and says
// what went wrong last), or the first line of a Go crash ("panic: ...", "fatal error: ...", which
// the stacks follow), without terminal escape sequences, the header kubectl's logger puts before
// a message or surrounding blanks; cut to kMaxFailureReasonBytes, before a UTF-8 character that
// does not fit whole. Other control characters stay. Empty when no line says anything.
std::string failureReason(std::string_view standardError);

}  // namespace ombrix
