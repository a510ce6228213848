// runListing: runs one shell command to its end for what it prints, within a time limit and a cap
// on its output, the way the engine runs its kubectl listings.
//
// The command runs as a shell child in a process group of its own (see shell_child.h). When the
// time runs out, the output passes its cap, or the listing is cancelled, the whole group is asked
// to stop (SIGTERM). Whatever is left of the group when the command ends, or has not stopped after
// a short wait, is killed before runListing returns. The command ends the listing when it ends,
// even when something it left behind holds its output. Any thread; listings on several threads
// run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrix {

// kubectl itself waits up to 30 s to connect to a server; a listing of a reachable cluster, even a
// slow one, answers well within that, and one that has not answered by then is not going to.
constexpr std::chrono::milliseconds kDefaultListingTimeout{30'000};
// Names and a status per object: a few MiB hold tens of thousands of them.
constexpr size_t kDefaultMaxListingOutput = size_t{4} << 20;

struct ListingLimits {
    std::chrono::milliseconds timeout = kDefaultListingTimeout;
    size_t maxOutputBytes = kDefaultMaxListingOutput;
};

// Why a listing came to nothing (the numbers are those of ox_k8s_last_failure).
enum class ListingFailure : int32_t {
    None = 0,
    NotFound = 1,       // the shell found no such command (status 127)
    Failed = 2,         // it ended with another status, or by a signal, or said nothing usable
    TimedOut = 3,       // the time limit ran out
    TooMuchOutput = 4,  // it printed more than the cap
    Cancelled = 5,      // cancelRunningListings, or the process is exiting
    RefusedName = 6,    // a name was refused before anything started
    NotStarted = 7,     // no process could be started
};

struct ListingError {
    ListingFailure failure = ListingFailure::None;
    // A short English sentence fragment naming the command ("kubectl did not answer within
    // 30 s"); empty for None.
    std::string message;

    explicit operator bool() const { return failure != ListingFailure::None; }
};

struct ListingResult {
    // Standard output as printed. Kept when the command ran to its end whatever its status
    // (NotFound, Failed), empty after any other failure.
    std::string output;
    ListingError error;
};

// Runs `command` through /bin/sh; `program` names it in messages ("kubectl"). Standard error is
// read apart from the output and only the reason it gives (see failureReason) is used, in the
// message of a failure.
ListingResult runListing(const std::string& command, const std::string& program,
                         const ListingLimits& limits = {});

// Ends every listing running in the process at the time of the call: each returns with
// Cancelled, its process group ended. Listings started later run as usual. Returns at once; the
// listings' own threads end their processes.
void cancelRunningListings();

}  // namespace ombrix
