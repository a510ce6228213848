// FilterScan: applies one filter to a whole source and collects the lines that stay visible.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/util/cancellation_token.h"

namespace ombrix {

class IFilter;
class ILogSource;
class MatchResult;

// A stateless driver. A local file is read straight from the file, in parallel chunks (one filter
// clone per worker) when it is large; any other source line by line through ILogSource. Lines are
// tested whole, also past the 1 MiB handed out, and those of UTF-16 files as UTF-8 text. Runs on
// the calling thread; `filter` is used only there.
class FilterScan {
  public:
    // Receives the partial result on the calling thread, at most about every 0.75 s.
    using Progress = std::function<void(const MatchResult& partial)>;

    // Fills `out` (emptied first) with the source lines that `filter` does not hide, ascending,
    // and finalises it. True when the scan ran to its end, and also, doing nothing, when `source`
    // or `filter` is null. False when the token (may be null) stopped it; `out` is then
    // unfinished and to be discarded. `linesScanned` (optional) receives the number of lines the
    // scan tested: every line below it has had its verdict.
    static bool run(ILogSource* source, IFilter* filter, MatchResult& out,
                    const CancellationTokenPtr& token, const Progress& onProgress,
                    uint64_t* linesScanned = nullptr);
};

}  // namespace ombrix
