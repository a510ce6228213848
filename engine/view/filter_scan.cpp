#include "engine/view/filter_scan.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/file/line_block_reader.h"
#include "engine/file/line_terminators.h"
#include "engine/file/local_file_source.h"
#include "engine/file/text_conversion.h"
#include "engine/search/line_matcher.h"
#include "engine/search/match_result.h"
#include "engine/search/parallel_line_scan.h"
#include "engine/search/search_scan.h"
#include "engine/search/whole_line.h"
#include "engine/view/filters.h"
#include "engine/view/line_gaps.h"

namespace ombrix {
namespace {

using Clock = std::chrono::steady_clock;

// Lines between two looks at the token on the line-by-line path.
constexpr uint64_t kTokenInterval = 4096;

// What a filter asks of each line, flattened from the filter tree so that a scan tests the
// common filters without a virtual call per line. A filter it cannot express is asked itself.
struct LineRule {
    uint8_t levelMask = kAllLevelsMask;
    const LineMatcher* matcher = nullptr;  // the pattern's matcher, when there is one
    bool include = true;                   // keep the lines the matcher matches
    IFilter* other = nullptr;

    static LineRule of(IFilter& filter) {
        LineRule rule;
        if (!rule.add(filter)) {
            rule = LineRule{};
            rule.other = &filter;
        }
        return rule;
    }

    // Only a valid pattern decides: the scan can search whole blocks for its hits.
    bool patternOnly() const { return !other && matcher && levelMask == kAllLevelsMask; }
    bool keepsAll() const { return !other && !matcher && levelMask == kAllLevelsMask; }
    bool hidesAll() const { return !other && levelMask == 0; }
    // Whether a verdict may depend on more of a line than its first bytes: levels are found
    // near the start, patterns anywhere.
    bool testsWholeLine() const { return other || (matcher && !hidesAll()); }

    bool keeps(std::string_view text) const {
        if (other) return !other->hidesText(text);
        if (levelMask != kAllLevelsMask && (levelMask & levelBit(detectLevel(text))) == 0) {
            return false;
        }
        return !matcher || matcher->matchesLine(text) == include;
    }

  private:
    bool add(IFilter& filter) {
        if (auto* level = dynamic_cast<LevelFilter*>(&filter)) {
            levelMask &= level->enabledLevels();
            return true;
        }
        if (auto* regex = dynamic_cast<RegexFilter*>(&filter)) {
            if (regex->pattern().empty()) return true;
            if (!regex->isValid()) {
                // Including by an invalid pattern hides every line, as enabling no level does
                // (on every path, the lines tested one at a time too); excluding by it, none.
                if (regex->include()) levelMask = 0;
                return true;
            }
            if (matcher) return false;
            matcher = regex->matcher();
            include = regex->include();
            return true;
        }
        if (auto* both = dynamic_cast<CompositeFilter*>(&filter)) {
            return add(both->first()) && add(both->second());
        }
        return false;
    }
};

// The first CR or LF in [p, end), which must hold one. Log lines are short: one vector loop
// for both bytes finds their end sooner than two library calls built for long runs.
const uint8_t* findLineEndByte(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    while (*p != '\n' && *p != '\r') ++p;
    return p;
}

// Tests the lines of one window of whole lines, numbered from `firstLine`; returns how many it
// held.
class WindowFilter {
  public:
    WindowFilter(TextEncoding encoding, const LineRule& rule, MatchResult& out)
        : encoding_(encoding), rule_(rule), out_(out) {}

    uint64_t wholeLines(std::string_view bytes, uint64_t firstLine) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        if (rule_.keepsAll() || rule_.hidesAll()) {
            const uint64_t count =
                terminators::count(p, bytes.size(), encoding_, terminators::Follow::Other);
            if (count > 0 && rule_.keepsAll()) out_.addRange(firstLine, firstLine + count - 1);
            return count;
        }
        if (encoding_ == TextEncoding::UTF8) return utf8Lines(p, bytes.size(), firstLine);
        return anyLines(p, bytes.size(), firstLine);
    }

    void oneLine(std::string_view bytes, uint64_t line) {
        if (rule_.keeps(lineTextAsUtf8(bytes, encoding_, scratch_))) keep(line);
    }

    // A line of 1 MiB or more, whose text is [start, end) of the file.
    void longLine(int fd, uint64_t start, uint64_t end, uint64_t line) {
        const LineTest keeps = [this](std::string_view text) { return rule_.keeps(text); };
        if (testFileLine(fd, encoding_, start, end, scratch_, keeps)) keep(line);
    }

  private:
    // Lines arrive in ascending order: the range form takes them without sorting a list first,
    // and a run of kept lines costs one entry.
    void keep(uint64_t line) { out_.addToRanges(line); }

    // The common case: UTF-8 lines, tested as they are.
    uint64_t utf8Lines(const uint8_t* p, size_t size, uint64_t firstLine) {
        const uint8_t* const end = p + size;
        uint64_t line = firstLine;
        while (p < end) {
            const uint8_t* lineEnd = findLineEndByte(p, end);
            const std::string_view text(reinterpret_cast<const char*>(p), lineEnd - p);
            if (rule_.keeps(text)) keep(line);
            ++line;
            // CR LF is one terminator; a lone CR or LF is one too.
            p = lineEnd + (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
        }
        return line - firstLine;
    }

    uint64_t anyLines(const uint8_t* p, size_t size, uint64_t firstLine) {
        uint64_t line = firstLine;
        for (size_t pos = 0; pos < size; ++line) {
            // Every line of the window is terminated, so the search always finds an end.
            const size_t end = pos + lineEndOffset(p + pos, size - pos, encoding_);
            oneLine(std::string_view(reinterpret_cast<const char*>(p + pos), end - pos), line);
            pos = end + terminatorLength(p, size, end, encoding_);
        }
        return line - firstLine;
    }

    const TextEncoding encoding_;
    const LineRule& rule_;
    MatchResult& out_;
    std::string scratch_;
};

// Tests every line that starts in [start, end) of the file open as `fd` and adds the kept ones,
// counted from 0 at `start`, to `out`, which it finalises. Returns the number of lines read. The
// token is looked at before every block of lines.
uint64_t filterFileRange(int fd, TextEncoding encoding, uint64_t start, uint64_t end,
                         bool endIsFileEnd, const LineRule& rule, const CancellationToken& token,
                         MatchResult& out) {
    if (rule.patternOnly()) {
        // The search's block scan finds the lines the pattern matches without looking at the
        // others; an exclude filter keeps the runs between them.
        if (rule.include) {
            return searchFileRange(fd, encoding, start, end, endIsFileEnd, *rule.matcher, &token,
                                   out)
                .lines;
        }
        MatchResult hits;
        const RangeScan scan =
            searchFileRange(fd, encoding, start, end, endIsFileEnd, *rule.matcher, &token, hits);
        if (scan.lines > 0) {
            forEachGap(hits, 0, scan.lines - 1,
                       [&out](uint64_t first, uint64_t last) { out.addRange(first, last); });
        }
        out.finalize();
        return scan.lines;
    }
    LineBlockReader reader(fd, encoding, start, end, endIsFileEnd);
    WindowFilter windows(encoding, rule, out);
    LineBlockReader::Window window;
    uint64_t lines = 0;
    while (!token.isCancelled() && reader.next(window)) {
        if (window.kind == LineBlockReader::Kind::WholeLines) {
            lines += windows.wholeLines(window.bytes, lines);
        } else if (window.kind == LineBlockReader::Kind::LongLine && rule.testsWholeLine()) {
            // The window holds the first MiB only; the pattern tests the line whole.
            reader.finishLine();
            windows.longLine(fd, window.offset, reader.longLineEnd(), lines);
            ++lines;
        } else {
            windows.oneLine(window.bytes, lines);
            ++lines;
            reader.finishLine();
        }
    }
    out.finalize();
    return lines;
}

// Hands partial results on at a pace a reader can follow: at most every 0.75 s, and once they
// are large only after they grew by a quarter or 3 s passed.
class ProgressPacer {
  public:
    explicit ProgressPacer(const FilterScan::Progress& progress)
        : progress_(progress), last_(Clock::now()) {}

    void offer(const MatchResult& partial) {
        if (!progress_) return;
        const Clock::time_point now = Clock::now();
        const auto waited = now - last_;
        if (waited < std::chrono::milliseconds(750)) return;
        const uint64_t count = partial.count();
        if (count < 200000 || count >= lastCount_ + lastCount_ / 4 ||
            waited >= std::chrono::seconds(3)) {
            progress_(partial);
            last_ = now;
            lastCount_ = count;
        }
    }

  private:
    const FilterScan::Progress& progress_;
    Clock::time_point last_;
    uint64_t lastCount_ = 0;
};

enum class ScanEnd { Finished, Cancelled, Failed };

// A local file, read straight from the file: in parallel chunks with one filter clone per
// worker when it is large, else in one chunk on one worker.
ScanEnd scanFile(LocalFileSource& file, const IFilter& filter, MatchResult& out,
                 const CancellationTokenPtr& token, const FilterScan::Progress& onProgress,
                 uint64_t* linesScanned) {
    MMapReader& reader = file.reader();
    const uint64_t size = reader.size();
    const unsigned planned = std::max(1u, ParallelLineScan::plan(size));
    std::vector<std::unique_ptr<IFilter>> clones;
    for (unsigned w = 0; w < planned; ++w) {
        clones.push_back(filter.clone());
        if (!clones.back()) {
            // Scan with a single clone instead.
            clones.clear();
            clones.push_back(filter.clone());
            if (!clones.back()) return ScanEnd::Failed;
            break;
        }
    }
    std::vector<LineRule> rules;
    for (const auto& clone : clones) rules.push_back(LineRule::of(*clone));
    const TextEncoding encoding = reader.encoding();
    auto chunk = [&](unsigned w, MMapReader& own, uint64_t start, uint64_t end,
                     MatchResult& local) {
        return filterFileRange(own.descriptor(), encoding, start, end, end == size, rules[w],
                               *token, local);
    };
    ProgressPacer pacer(onProgress);
    auto merged = [&pacer](const MatchResult& soFar, uint64_t, uint64_t) { pacer.offer(soFar); };
    uint64_t lines = 0;
    if (ParallelLineScan::run(&reader, static_cast<unsigned>(clones.size()), out, token, chunk,
                              merged, &lines, nullptr)) {
        out.finalize();
        if (linesScanned) *linesScanned = lines;
        return ScanEnd::Finished;
    }
    return token->isCancelled() ? ScanEnd::Cancelled : ScanEnd::Failed;
}

// Any source, line by line through ILogSource.
bool scanLines(ILogSource& source, IFilter& filter, MatchResult& out,
               const CancellationToken& token, uint64_t* linesScanned) {
    const LineTest keeps = [&filter](std::string_view text) { return !filter.hidesText(text); };
    std::string scratch;
    const uint64_t count = source.estimatedLineCount();
    for (uint64_t line = 0; line < count; ++line) {
        if (line % kTokenInterval == 0 && token.isCancelled()) return false;
        const LineSlice slice = source.getLine(line);
        if (!slice.exists()) continue;
        if (testSourceLine(source, line, slice, scratch, keeps)) out.addMatch(line);
    }
    out.finalize();
    if (linesScanned) *linesScanned = count;
    return true;
}

}  // namespace

bool FilterScan::run(ILogSource* source, IFilter* filter, MatchResult& out,
                     const CancellationTokenPtr& token, const Progress& onProgress,
                     uint64_t* linesScanned) {
    if (linesScanned) *linesScanned = 0;
    if (!source || !filter) return true;
    const CancellationTokenPtr live = token ? token : std::make_shared<CancellationToken>();
    out.clear();
    if (auto* file = dynamic_cast<LocalFileSource*>(source)) {
        const ScanEnd end = scanFile(*file, *filter, out, live, onProgress, linesScanned);
        if (end != ScanEnd::Failed) return end == ScanEnd::Finished;
        // The file could not be read on its own (it is gone, or was replaced): read what the
        // source still has, line by line.
        out.clear();
    }
    return scanLines(*source, *filter, out, *live, linesScanned);
}

}  // namespace ombrix
