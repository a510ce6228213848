#include "mcp/shape_counter.h"

#include <algorithm>
#include <unordered_map>

#include "mcp/log_tools.h"

namespace ombrix::mcp {

namespace {

constexpr std::size_t kBatchLines = 256;
// A batch stops taking lines past this many bytes, so it holds at most this and one line.
constexpr std::size_t kBatchBytes = 256 << 10;
constexpr unsigned kMaxWorkers = 4;

}  // namespace

// Counts by shape, keyed by the shape's digest.
class ShapeCounter::Table {
  public:
    void add(const Digest256& shape, std::uint64_t line) { add(shape, {1, line}); }
    void merge(const Table& other) {
        for (const auto& [key, tally] : other.tallies_) add(key, tally);
    }

    // The `limit` largest counts, highest first and, among equal counts, the earliest first.
    std::vector<Row> top(std::size_t limit) const {
        std::vector<Row> rows;
        rows.reserve(tallies_.size());
        for (const auto& [key, tally] : tallies_)
            rows.push_back({"", tally.count, tally.firstLine});
        const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(limit, rows.size()));
        std::partial_sort(rows.begin(), end, rows.end(), [](const Row& a, const Row& b) {
            return a.count != b.count ? a.count > b.count : a.firstLine < b.firstLine;
        });
        rows.erase(end, rows.end());
        return rows;
    }

  private:
    struct Tally {
        std::uint64_t count = 0;
        std::uint64_t firstLine = 0;
    };

    void add(const Digest256& key, const Tally& more) {
        auto [it, added] = tallies_.try_emplace(key, Tally{0, more.firstLine});
        it->second.count += more.count;
        it->second.firstLine = std::min(it->second.firstLine, more.firstLine);
    }

    std::unordered_map<Digest256, Tally> tallies_;
};

unsigned ShapeCounter::defaultWorkers() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? std::min(threads - 1, kMaxWorkers) : 0;
}

ShapeCounter::ShapeCounter(unsigned workers, AppendText appendText)
    : appendText_(std::move(appendText)), tables_(1) {
    try {
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

ShapeCounter::~ShapeCounter() {
    stop();
}

void ShapeCounter::add(std::uint64_t line) {
    if (workers_.empty()) {
        filling_.text.clear();
        appendText_(line, filling_.text);
        tables_.front().add(LogTools::shapeDigest(filling_.text), line);
        return;
    }
    // Read straight into the batch: a line's text is copied once on this thread.
    appendText_(line, filling_.text);
    filling_.lines.emplace_back(filling_.text.size(), line);
    if (filling_.lines.size() == kBatchLines || filling_.text.size() >= kBatchBytes) submit();
}

void ShapeCounter::submit() {
    std::unique_lock lock(mutex_);
    // A few batches in flight keep every worker busy; more would only hold memory.
    taken_.wait(lock, [&] { return failure_ || queue_.size() < 2 * workers_.size(); });
    // After a failure the count is lost anyway: top() reports it.
    if (!failure_) queue_.push_back(std::move(filling_));
    filling_ = Batch();
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    queued_.notify_one();
}

void ShapeCounter::work() {
    Table table;
    try {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) break;
                batch = std::move(queue_.front());
                queue_.pop_front();
                taken_.notify_one();
            }
            const std::string_view text = batch.text;
            std::size_t start = 0;
            for (const auto& [end, line] : batch.lines) {
                table.add(LogTools::shapeDigest(text.substr(start, end - start)), line);
                start = end;
            }
            batch.text.clear();
            batch.lines.clear();
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(batch));
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        taken_.notify_all();
    }
    std::lock_guard lock(mutex_);
    tables_.push_back(std::move(table));
}

void ShapeCounter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

std::vector<ShapeCounter::Row> ShapeCounter::top(std::size_t limit) {
    if (!filling_.lines.empty()) submit();
    stop();
    if (failure_) std::rethrow_exception(failure_);
    Table& all = tables_.front();
    for (std::size_t i = 1; i < tables_.size(); ++i) all.merge(tables_[i]);
    std::vector<Row> rows = all.top(limit);
    std::string text;
    for (Row& row : rows) {
        text.clear();
        appendText_(row.firstLine, text);
        row.shape = LogTools::shownShape(text);
    }
    return rows;
}

}  // namespace ombrix::mcp
