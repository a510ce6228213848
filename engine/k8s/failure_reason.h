// failureReason and FailureReasonReader: the reason a command such as kubectl gives for failing,
// taken from what it wrote to standard error, as one short line for people.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

// The longest reason failureReason gives, in bytes.
constexpr size_t kMaxFailureReasonBytes = 300;

// The reason of `standardError` as a whole; see FailureReasonReader::reason. Any thread.
std::string failureReason(std::string_view standardError);

// Reads standard error as it arrives, in pieces of any size, and keeps only what its reason needs:
// a bounded part of the line being read and the sayings of two lines, so that no length of output
// loses the line that says why (Go's crash line before any amount of stacks). One thread at a time.
class FailureReasonReader {
  public:
    // Of a line longer than this, only its start counts.
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    void read(std::string_view piece);

    // The last line that says something (kubectl logs its attempts first and says what went
    // wrong last), or the first line of a Go crash ("panic: ...", "fatal error: ...", which the
    // stacks follow). A line reads as a terminal shows it: its text after the last carriage
    // return that is followed by more of it (progress rewritten in place), without terminal escape
    // sequences (ESC ones, and control sequences begun by the byte 0x9B or by U+009B), the header
    // kubectl's logger puts before a message or surrounding blanks. A last line without a line
    // end counts. Always valid UTF-8 without a NUL: a byte that is not part of UTF-8, and a NUL,
    // read as U+FFFD. Cut to kMaxFailureReasonBytes, before a character that does not fit whole.
    // Other control characters stay. Empty when no line says anything.
    std::string reason() const;

  private:
    // Notes what the line `line` says.
    void take(std::string_view line);

    std::string line_;       // the line being read, since its last rewrite; its start only
    bool returned_ = false;  // a carriage return came last: what follows rewrites the line
    std::string crash_;      // the first crash line's saying, cut
    std::string last_;       // the last saying, cut
};

}  // namespace ombrix
