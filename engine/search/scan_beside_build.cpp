#include "engine/search/scan_beside_build.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/file/line_index.h"
#include "engine/util/cancellation_token.h"

namespace ombrix {
namespace {

// How often a scan that ended looks whether the build beside it has settled; a filter pass's
// merger and the server wait at this pace too.
constexpr auto kSettlePoll = std::chrono::milliseconds(1);

// The stretches of a text ending at `size` that its index compares with the file: the first and
// the last bytes, and the sampled blocks between.
std::vector<std::pair<uint64_t, uint64_t>> comparedStretches(uint64_t size) {
    const uint64_t edge = std::min(size, SparseLineIndex::kDigestBytes);
    std::vector<std::pair<uint64_t, uint64_t>> stretches = {{0, edge}, {size - edge, size}};
    for (const uint64_t end : SparseLineIndex::sampleEnds(size)) {
        stretches.emplace_back(end - SparseLineIndex::kDigestBytes, end);
    }
    return stretches;
}

}  // namespace

ScanBesideBuild::ScanBesideBuild(LocalFileSource& file)
    : file_(file),
      generation_(file.generationId()),
      mark_(file.buildMark()),
      // A file opened whose build has not started yet: the build to come counts the file as it
      // is then, which is compared with what the scan read once that build settled.
      unbuilt_(mark_.settled && !file.isIndexComplete()) {
    // The common case, a file whose build settled before the scan began, reads nothing here.
    if (mark_.settled && !unbuilt_) return;
    MMapReader& reader = file_.reader();
    size_ = reader.size();
    for (const auto& [begin, end] : comparedStretches(size_)) {
        blocks_.push_back(BlockDigest::read(reader, begin, end));
    }
}

bool ScanBesideBuild::ranBesideBuild() const {
    return !mark_.settled || file_.buildMark().started != mark_.started;
}

ScanBesideBuild::Verdict ScanBesideBuild::settle(const CancellationToken& token,
                                                 uint64_t scanEnd) const {
    if (!ranBesideBuild()) return Verdict::Kept;
    while (!file_.buildMark().settled) {
        if (token.isCancelled() || file_.generationId() != generation_) return Verdict::Moot;
        std::this_thread::sleep_for(kSettlePoll);
    }
    if (token.isCancelled()) return Verdict::Moot;
    return compare(scanEnd);
}

bool ScanBesideBuild::awaitsBuild() const {
    return unbuilt_ && file_.buildMark().started == mark_.started;
}

std::optional<ScanBesideBuild::Verdict> ScanBesideBuild::checkOnceBuilt() const {
    if (file_.generationId() != generation_) return Verdict::Moot;
    if (awaitsBuild() || !file_.isIndexComplete()) return std::nullopt;
    return compare(0);
}

ScanBesideBuild::Verdict ScanBesideBuild::compare(uint64_t scanEnd) const {
    if (file_.generationId() != generation_) return Verdict::Moot;
    // What the scan read is known only where it was noted: not when the build started once the
    // scan was under way, nor past the size noted.
    if (blocks_.empty() || scanEnd > size_) return Verdict::Changed;
    // Before it settled, the build's catch-up compared the file with what the build counted, and
    // the source compares it again at each later change: the same bytes now as before the scan
    // mean the scan read the text the source holds.
    for (const std::optional<BlockDigest>& block : blocks_) {
        if (!block || !block->matches(file_.reader())) return Verdict::Changed;
    }
    return Verdict::Kept;
}

}  // namespace ombrix
