#include "mcp/shape_counter.h"

#include <algorithm>
#include <unordered_map>

#include "mcp/log_tools.h"

namespace ombrix::mcp {

namespace {

constexpr std::size_t kBatchLines = 256;
constexpr unsigned kMaxWorkers = 4;

}  // namespace

// Counts by shape, in the order the shapes were first met.
class ShapeCounter::Table {
  public:
    void add(std::string shape, std::uint64_t count, std::uint64_t line) {
        auto [it, added] = index_.try_emplace(shape, rows_.size());
        if (added) rows_.push_back({std::move(shape), 0, line});
        Row& row = rows_[it->second];
        row.count += count;
        row.firstLine = std::min(row.firstLine, line);
    }
    void merge(Table& other) {
        for (Row& row : other.rows_) add(std::move(row.shape), row.count, row.firstLine);
    }
    std::vector<Row>& rows() { return rows_; }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Row> rows_;
};

unsigned ShapeCounter::defaultWorkers() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? std::min(threads - 1, kMaxWorkers) : 0;
}

ShapeCounter::ShapeCounter(unsigned workers) : tables_(1) {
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

void ShapeCounter::add(std::string_view text, std::uint64_t line) {
    if (workers_.empty()) {
        tables_.front().add(LogTools::shape(text), 1, line);
        return;
    }
    if (filling_.used == filling_.lines.size()) filling_.lines.emplace_back();
    auto& [slot, number] = filling_.lines[filling_.used++];
    slot.assign(text);
    number = line;
    if (filling_.used == kBatchLines) submit();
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
            for (std::size_t i = 0; i < batch.used; ++i) {
                table.add(LogTools::shape(batch.lines[i].first), 1, batch.lines[i].second);
            }
            batch.used = 0;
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
    if (filling_.used > 0) submit();
    stop();
    if (failure_) std::rethrow_exception(failure_);
    Table& all = tables_.front();
    for (std::size_t i = 1; i < tables_.size(); ++i) all.merge(tables_[i]);
    std::vector<Row> rows = std::move(all.rows());
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.count != b.count ? a.count > b.count : a.firstLine < b.firstLine;
    });
    if (rows.size() > limit) rows.resize(limit);
    return rows;
}

}  // namespace ombrix::mcp
