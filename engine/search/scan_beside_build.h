// ScanBesideBuild: the check of a scan that reads a local file itself (a search, a filter pass)
// while a build of the file's index runs. The two read the file at different moments, so text
// written over in between may be read by one and not by the other. The source compares the file
// with what its build counted; nothing would compare it with what the scan read. So the scan notes
// what the file holds where the source compares it (its first and last bytes and the blocks its
// index samples: the whole text while it is short) before it reads, and once the build has settled
// asks whether the file still holds that: the scan then read the text the build counted, or it is
// made again.
//
// Confined to the scanning thread. The file source must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/file/block_digest.h"
#include "engine/file/local_file_source.h"

namespace ombrix {

struct CancellationToken;

class ScanBesideBuild {
  public:
    // Notes the source's builds and generation before a scan of `file` reads it, and, while a
    // build has yet to start or settle, what the file holds where the source compares it.
    explicit ScanBesideBuild(LocalFileSource& file);

    // Whether a build was unsettled when the scan began or started since: its result must wait
    // for settle() before it describes the source's text.
    bool ranBesideBuild() const;

    enum class Verdict {
        Kept,     // the file holds what the scan read, as far as the compared bytes tell
        Changed,  // it may hold other text than the scan read: scan again
        Moot,     // the token was set, or the source began another generation meanwhile
    };
    // Once the scan has ended, having read the file up to `scanEnd` (0: not known; the size noted
    // is then taken): waits until the source's builds have settled, polling, then compares. Kept
    // at once when no build ran beside the scan.
    Verdict settle(const CancellationToken& token, uint64_t scanEnd = 0) const;

    // Whether the scan read a file whose index was not built yet, and no build has started since:
    // a result kept meanwhile is compared once a build has settled (checkOnceBuilt).
    bool awaitsBuild() const;
    // For such a scan: none while no build has started since it or the index is incomplete; then,
    // without waiting, whether the file still holds what the scan read.
    std::optional<Verdict> checkOnceBuilt() const;

  private:
    // Compares what was noted with the file, which the scan read up to `scanEnd`.
    Verdict compare(uint64_t scanEnd) const;

    LocalFileSource& file_;
    const uint64_t generation_;
    const LocalFileSource::BuildMark mark_;
    const bool unbuilt_;  // the index was neither built nor being built when the scan began
    uint64_t size_ = 0;   // the file's size as the reader had it, which the scan reads up to
    // What the file held before the scan: none for a stretch it no longer held. Empty when the
    // index was built, and a build that starts during the scan then makes it scan again.
    std::vector<std::optional<BlockDigest>> blocks_;
};

}  // namespace ombrix
