#include "engine/search/search_engine.h"

#include <re2/re2.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "engine/file/local_file_source.h"
#include "engine/file/log_source.h"
#include "engine/file/mmap_reader.h"
#include "engine/search/ascii_fold.h"
#include "engine/search/line_matcher.h"
#include "engine/search/parallel_line_scan.h"
#include "engine/search/scan_beside_build.h"
#include "engine/search/search_scan.h"

namespace ombrix {
namespace {

constexpr const char* kNoSourceOrPattern = "No source or pattern";
constexpr const char* kCancelled = "Cancelled";
constexpr const char* kAlreadyRunning = "Search already in progress";
constexpr const char* kFailed = "Search failed";
// Lines between two looks at the token, and between two publications of a line-by-line run.
constexpr uint64_t kTokenInterval = 4096;
constexpr uint64_t kPublishInterval = 10000;

class DescriptorGuard {
  public:
    explicit DescriptorGuard(int fd) : fd_(fd) {}
    ~DescriptorGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

// What one run needs; owned by the worker thread (or the caller of searchSync).
struct SearchEngine::Run {
    Run(ILogSource* s, CancellationTokenPtr t, ProgressCallback p, DoneCallback d,
        std::shared_ptr<const LineMatcher> m)
        : source(s),
          token(t ? std::move(t) : std::make_shared<CancellationToken>()),
          progress(std::move(p)),
          done(std::move(d)),
          matcher(std::move(m)) {}

    ILogSource* source = nullptr;
    CancellationTokenPtr token;
    ProgressCallback progress;
    DoneCallback done;
    std::shared_ptr<const LineMatcher> matcher;
    uint64_t fromLine = 0;  // an extension's resume point
    uint64_t fromByte = 0;
};

SearchEngine::SearchEngine() {
    rebuildLiteral();
}

SearchEngine::~SearchEngine() {
    cancel();
    std::lock_guard<std::mutex> lock(runMutex_);
    joinWorker();
}

void SearchEngine::setPattern(std::string_view pattern) {
    pattern_ = std::string(pattern);
    lowerPattern_ = foldAscii(pattern);
    compiled_ = false;
    rebuildLiteral();
}

void SearchEngine::setUseRegex(bool useRegex) {
    useRegex_ = useRegex;
    compiled_ = false;
}

void SearchEngine::setCaseSensitive(bool caseSensitive) {
    caseSensitive_ = caseSensitive;
    compiled_ = false;
    rebuildLiteral();
}

void SearchEngine::rebuildLiteral() {
    literal_ = std::make_unique<LiteralFinder>(pattern_, !caseSensitive_);
}

bool SearchEngine::isLiteralPattern(std::string_view text) {
    return ombrix::isLiteralPattern(text);
}

bool SearchEngine::compilePattern() {
    if (pattern_.empty()) {
        compiled_ = false;
        errorText_ = "Empty pattern";
        return false;
    }
    if (!useRegex_) {
        literalMode_ = true;
        matcher_ = LineMatcher::create(pattern_, false, caseSensitive_);
        compiled_ = true;
        return true;
    }
    // An expression folds case as RE2 does: the literal matcher stands in for it only where it
    // finds the same lines.
    literalMode_ =
        isLiteralPattern(pattern_) && literalFindsWhatRegexFinds(pattern_, caseSensitive_);
    regex_ = compileSearchRegex(pattern_, caseSensitive_);
    std::string error;
    std::unique_ptr<LineMatcher> matcher;
    if (regex_->ok()) matcher = LineMatcher::create(pattern_, true, caseSensitive_, &error);
    if (!matcher) {
        compiled_ = false;
        errorText_ = regex_->ok() ? error : regex_->error();
        return false;
    }
    matcher_ = std::move(matcher);
    compiled_ = true;
    errorText_.clear();
    return true;
}

std::unique_ptr<re2::RE2> SearchEngine::buildRegex() const {
    auto re = compileSearchRegex(pattern_, caseSensitive_);
    if (!re->ok()) return nullptr;
    return re;
}

bool SearchEngine::isPatternValid() const {
    if (pattern_.empty()) return false;
    if (!useRegex_) return true;
    // RE2's default options, whose smaller memory budget refuses some patterns a search would
    // accept; only its error logging is off, as the engine writes nothing to standard error.
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 re(caseSensitive_ ? pattern_ : "(?i)" + pattern_, options);
    return re.ok();
}

void SearchEngine::cancel() {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    if (cancelToken_) cancelToken_->cancel();
}

CancellationTokenPtr SearchEngine::swapToken(CancellationTokenPtr token) {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    std::swap(cancelToken_, token);
    return token;
}

void SearchEngine::waitForCompletion() {
    std::lock_guard<std::mutex> lock(runMutex_);
    joinWorker();
}

void SearchEngine::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

void SearchEngine::searchAsync(ILogSource* source, CancellationTokenPtr token,
                               ProgressCallback progress, DoneCallback done) {
    cancel();
    std::lock_guard<std::mutex> lock(runMutex_);
    joinWorker();
    startSearch(source, std::move(token), std::move(progress), std::move(done));
}

void SearchEngine::searchAsyncAtomic(ILogSource* source, std::string_view pattern, bool useRegex,
                                     bool caseSensitive, ProgressCallback progress,
                                     DoneCallback done) {
    cancel();
    std::lock_guard<std::mutex> lock(runMutex_);
    joinWorker();
    setPattern(pattern);
    setUseRegex(useRegex);
    setCaseSensitive(caseSensitive);
    startSearch(source, nullptr, std::move(progress), std::move(done));
}

void SearchEngine::startSearch(ILogSource* source, CancellationTokenPtr token,
                               ProgressCallback progress, DoneCallback done) {
    if (!source || pattern_.empty()) {
        if (done) done(false, kNoSourceOrPattern);
        return;
    }
    if (!compileOrRefuse(done)) return;
    clearResult();
    startWorker(std::make_unique<Run>(source, std::move(token), std::move(progress),
                                      std::move(done), matcher_),
                false);
}

bool SearchEngine::compileOrRefuse(const DoneCallback& done) {
    if (compilePattern()) return true;
    const std::string error = errorText_;
    if (done) done(false, error.c_str());
    return false;
}

void SearchEngine::searchSync(ILogSource* source, CancellationTokenPtr token) {
    if (!source || pattern_.empty() || !compilePattern()) return;
    clearResult();
    Run run(source, std::move(token), nullptr, nullptr, matcher_);
    searchWorker(run);
}

void SearchEngine::searchIncrementalAsync(ILogSource* source, ProgressCallback progress,
                                          DoneCallback done) {
    if (running_.load(std::memory_order_acquire)) {
        if (done) done(false, kAlreadyRunning);
        return;
    }
    std::lock_guard<std::mutex> lock(runMutex_);
    joinWorker();
    if (!source || pattern_.empty()) {
        if (done) done(false, kNoSourceOrPattern);
        return;
    }
    if (source->generationId() != resultGeneration_.load(std::memory_order_acquire)) {
        // The lines the result numbers may be gone (the file truncated or replaced, a stream's
        // buffer halved), and the counters point into another text: the source is searched
        // afresh instead.
        startSearch(source, nullptr, std::move(progress), std::move(done));
        return;
    }
    if (source->estimatedLineCount() <= linesScanned()) {
        if (done) done(true, nullptr);
        return;
    }
    if (!compileOrRefuse(done)) return;
    auto run =
        std::make_unique<Run>(source, nullptr, std::move(progress), std::move(done), matcher_);
    run->fromLine = linesScanned();
    run->fromByte = bytesScanned();
    startWorker(std::move(run), true);
}

void SearchEngine::startWorker(std::unique_ptr<Run> run, bool incremental) {
    running_.store(true, std::memory_order_release);
    swapToken(run->token);
    worker_ = std::thread([this, incremental, run = std::move(run)] {
        try {
            if (incremental) {
                extendWorker(*run);
            } else {
                searchWorker(*run);
            }
        } catch (...) {
            // Out of memory: the run ends as a failure rather than taking the process down.
            finish(*run, false, kFailed);
        }
    });
}

void SearchEngine::finish(Run& run, bool ok, const char* error) {
    running_.store(false, std::memory_order_release);
    if (ok && run.progress) run.progress(1.0f, matchCount());
    if (run.done) run.done(ok, ok ? nullptr : error);
}

void SearchEngine::clearResult() {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_.clear();
}

// ---- Full search ----

void SearchEngine::searchWorker(Run& run) {
    // Read before any line is: a generation that begins while the search runs is searched
    // afresh by the next extension.
    resultGeneration_.store(run.source->generationId(), std::memory_order_release);
    if (auto* file = dynamic_cast<LocalFileSource*>(run.source)) {
        searchFile(run, *file);
        return;
    }
    searchLineByLine(run);
}

void SearchEngine::searchFile(Run& run, LocalFileSource& file) {
    while (true) {
        // Noted before the scan reads the file.
        const ScanBesideBuild beside(file);
        std::optional<FileScan> scan = searchFileInParallel(run, file);
        if (!scan) scan = searchFileSequentially(run, file);
        if (scan->complete && beside.ranBesideBuild()) {
            // The result describes the text the index counted only once its build has settled;
            // the search runs on until then. A file found changed is searched again; a new
            // generation is searched afresh by the next extension.
            const ScanBesideBuild::Verdict verdict = beside.settle(*run.token, scan->end);
            if (verdict == ScanBesideBuild::Verdict::Changed) {
                clearResult();
                continue;
            }
            scan->complete = !run.token->isCancelled();
        }
        finish(run, scan->complete, kCancelled);
        return;
    }
}

// Nothing when the parallel scan could not run, with the result empty again for the sequential
// scan.
std::optional<SearchEngine::FileScan> SearchEngine::searchFileInParallel(Run& run,
                                                                         LocalFileSource& file) {
    MMapReader& reader = file.reader();
    const uint64_t size = reader.size();
    const unsigned workers = ParallelLineScan::plan(size);
    if (workers == 0) return std::nullopt;
    // Literal matchers are shared; expressions get one copy per worker, as RE2 serialises its
    // lazily built automaton.
    std::vector<std::shared_ptr<const LineMatcher>> matchers;
    for (unsigned w = 0; w < workers; ++w) {
        std::shared_ptr<const LineMatcher> m = run.matcher;
        if (!m->isLiteral()) m = m->clone();
        if (!m) return std::nullopt;
        matchers.push_back(std::move(m));
    }
    const TextEncoding encoding = reader.encoding();
    // Written by the worker of the file's last chunk, read after run() joined it.
    std::atomic<uint64_t> openLineStart{MatchResult::kNone};
    auto chunk = [&](unsigned w, MMapReader& own, uint64_t start, uint64_t end,
                     MatchResult& local) {
        const RangeScan scan = searchFileRange(own.descriptor(), encoding, start, end, end == size,
                                               *matchers[w], run.token.get(), local);
        if (scan.endsOpen) openLineStart.store(scan.openLineStart, std::memory_order_relaxed);
        return scan.lines;
    };
    auto merged = [&](const MatchResult& out, uint64_t, uint64_t mergedEnd) {
        if (run.progress) run.progress(static_cast<float>(mergedEnd) / size, out.count());
    };
    ParallelLineScan::Options options;
    options.outputGuard = &resultMutex_;
    uint64_t lines = 0;
    uint64_t bytes = 0;
    const bool complete = ParallelLineScan::run(&reader, workers, result_, run.token, chunk, merged,
                                                &lines, &bytes, options);
    if (!complete && !run.token->isCancelled()) {
        clearResult();
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.finalize();
    }
    const uint64_t open = openLineStart.load(std::memory_order_relaxed);
    if (complete && open != MatchResult::kNone) {
        // The last line is still being written: an extension tests it again once complete.
        linesScanned_.store(lines - 1);
        bytesScanned_.store(open);
    } else {
        linesScanned_.store(lines);
        bytesScanned_.store(bytes);
    }
    return FileScan{complete, bytes};
}

SearchEngine::FileScan SearchEngine::searchFileSequentially(Run& run, LocalFileSource& file) {
    MMapReader& reader = file.reader();
    const uint64_t size = reader.size();
    const DescriptorGuard fd(reader.duplicateDescriptor());
    MatchResult local;
    RangeScan scan;
    if (fd.get() >= 0) {
        scan = searchFileRange(fd.get(), reader.encoding(), reader.bomLength(), size, true,
                               *run.matcher, run.token.get(), local);
    }
    if (run.token->isCancelled()) {
        linesScanned_.store(0);
        bytesScanned_.store(0);
        return FileScan{false, 0};
    }
    {
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.append(local);
        result_.finalize();
    }
    const bool open = scan.endsOpen;
    linesScanned_.store(open ? scan.lines - 1 : scan.lines);
    bytesScanned_.store(open ? scan.openLineStart : std::max(scan.end, reader.bomLength()));
    return FileScan{true, scan.end};
}

// Any source other than a local file (a pod stream): line by line through the interface, adding
// each batch of matches to the result as it is found.
void SearchEngine::searchLineByLine(Run& run) {
    const uint64_t count = run.source->estimatedLineCount();
    MatchResult batch;
    auto publish = [&] {
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.append(batch);
        batch.clear();
    };
    for (uint64_t line = 0; line < count; ++line) {
        if (run.token->isCancelled()) {
            publish();
            linesScanned_.store(line);
            bytesScanned_.store(0);
            finish(run, false, kCancelled);
            return;
        }
        const LineSlice slice = run.source->getLine(line);
        if (slice.exists() && run.matcher->matchesLine(slice.text)) batch.addMatch(line);
        if (line % kPublishInterval == 0) {
            publish();
            if (run.progress) run.progress(static_cast<float>(line) / count, matchCount());
        }
    }
    publish();
    linesScanned_.store(count);
    bytesScanned_.store(0);
    finish(run, true, nullptr);
}

// ---- Extension ----

void SearchEngine::extendWorker(Run& run) {
    if (auto* file = dynamic_cast<LocalFileSource*>(run.source)) {
        extendFile(run, *file);
    } else {
        extendLineByLine(run);
    }
}

void SearchEngine::extendFile(Run& run, LocalFileSource& file) {
    MMapReader& reader = file.reader();
    const uint64_t end = reader.size();
    const uint64_t from = std::max(run.fromByte, reader.bomLength());
    const DescriptorGuard fd(reader.duplicateDescriptor());
    MatchResult local;
    RangeScan scan;
    scan.end = from;
    if (fd.get() >= 0 && from < end) {
        scan = searchFileRange(fd.get(), reader.encoding(), from, end, true, *run.matcher,
                               run.token.get(), local);
    }
    {
        // A line that was still open when the result was last extended is tested again now;
        // its old verdict goes, whatever the new one is.
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.dropFrom(run.fromLine);
        result_.append(local, run.fromLine);
        result_.finalize();
    }
    const bool open = scan.endsOpen;
    linesScanned_.store(run.fromLine + (open ? scan.lines - 1 : scan.lines));
    bytesScanned_.store(open ? scan.openLineStart : scan.end);
    finish(run, !scan.cancelled, kCancelled);
}

void SearchEngine::extendLineByLine(Run& run) {
    const uint64_t count = run.source->estimatedLineCount();
    MatchResult batch;
    uint64_t line = run.fromLine;
    bool cancelled = false;
    for (; line < count; ++line) {
        if ((line - run.fromLine) % kTokenInterval == 0 && run.token->isCancelled()) {
            cancelled = true;
            break;
        }
        const LineSlice slice = run.source->getLine(line);
        if (slice.exists() && run.matcher->matchesLine(slice.text)) batch.addMatch(line);
    }
    {
        std::lock_guard<std::mutex> lock(resultMutex_);
        result_.append(batch);
        result_.finalize();
    }
    linesScanned_.store(line);
    finish(run, !cancelled, kCancelled);
}

// ---- Line tests ----

bool SearchEngine::matchesLineWith(std::string_view text, const re2::RE2* re) const {
    if (pattern_.empty()) return false;
    // A literal pattern, or a search not compiled yet in literal mode.
    if (literalMode_ || !useRegex_) return literalMatch(text);
    if (!re || !re->ok()) return false;
    return re2::RE2::PartialMatch(text, *re);
}

bool SearchEngine::literalMatch(std::string_view text) const {
    if (pattern_.empty() || text.size() < pattern_.size()) return false;
    return literal_->occursIn(text);
}

std::vector<SearchMatch> SearchEngine::getLineMatches(uint64_t, std::string_view text) const {
    std::vector<SearchMatch> spans;
    if (pattern_.empty()) return spans;
    if (useRegex_) {
        if (!regex_ || !regex_->ok()) return spans;
        size_t pos = 0;
        re2::StringPiece hit;
        while (pos < text.size() &&
               regex_->Match(text, pos, text.size(), re2::RE2::UNANCHORED, &hit, 1)) {
            const size_t start = static_cast<size_t>(hit.data() - text.data());
            spans.push_back({start, hit.size()});
            // An empty hit moves on by one byte, so the loop always advances.
            pos = start + hit.size() + (hit.empty() ? 1 : 0);
        }
        return spans;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = literal_->find(bytes, text.size()); at != LiteralFinder::npos;
         at = literal_->find(bytes, text.size(), at + pattern_.size())) {
        spans.push_back({at, pattern_.size()});
    }
    return spans;
}

// ---- Result ----

uint64_t SearchEngine::matchCount() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_.count();
}

uint64_t SearchEngine::matchAt(uint64_t ordinal) const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_.at(ordinal);
}

int64_t SearchEngine::ordinalOf(uint64_t line) const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_.indexOf(line);
}

bool SearchEngine::containsLine(uint64_t line) const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_.contains(line);
}

MatchResult SearchEngine::resultCopy() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_;
}

}  // namespace ombrix
