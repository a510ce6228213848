#include "mcp/shape_counter.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "mcp/log_tools.h"

namespace ombrix::mcp {

namespace {

constexpr std::size_t kBatchLines = 256;
// A batch stops taking lines past this many bytes, so it holds at most this and one line.
constexpr std::size_t kBatchBytes = 256 << 10;
constexpr std::size_t kBatchRoom = kBatchBytes + ShapeCounter::kLineRoom;
constexpr unsigned kMaxWorkers = 4;

}  // namespace

// Counts by shape, keyed by the shape's digest, in one flat array at most half full (open
// addressing, linear probing): a summary may meet as many shapes as lines, and a table of nodes
// would cost an allocation for each, on the workers, and a free, on the caller. A digest's slot
// comes from a key of the process's own, so that lines made for digests that share their first
// bits cannot pile up in one place.
class ShapeCounter::Table {
  public:
    void add(const Digest256& shape, std::uint64_t line) { add(shape, {1, line}); }
    // Adds the counts of `other`; made room for first, as most shapes of a log's lines may be
    // told apart only by something past their first words.
    void merge(const Table& other) {
        reserve(size_ + other.size_);
        for (const Slot& slot : other.slots_) {
            if (slot.tally.count != 0) add(slot.key, slot.tally);
        }
    }
    std::size_t size() const { return size_; }

    // The `limit` largest counts, highest first and, among equal counts, the earliest first.
    std::vector<Row> top(std::size_t limit) const {
        std::vector<Tally> tallies;
        tallies.reserve(size_);
        for (const Slot& slot : slots_) {
            if (slot.tally.count != 0) tallies.push_back(slot.tally);
        }
        const auto end =
            tallies.begin() + static_cast<std::ptrdiff_t>(std::min(limit, tallies.size()));
        std::partial_sort(tallies.begin(), end, tallies.end(), [](const Tally& a, const Tally& b) {
            return a.count != b.count ? a.count > b.count : a.firstLine < b.firstLine;
        });
        std::vector<Row> rows;
        for (auto it = tallies.begin(); it != end; ++it)
            rows.push_back({"", it->count, it->firstLine});
        return rows;
    }

  private:
    struct Tally {
        std::uint64_t count = 0;  // 0: an empty slot
        std::uint64_t firstLine = 0;
    };
    struct Slot {
        Digest256 key;
        Tally tally;
    };

    // The first slot to look in for `key`, of a table of 2^bits_ slots.
    std::size_t slotOf(const Digest256& key) const {
        static const std::uint64_t processKey = std::random_device()() * 0x9E3779B97F4A7C15ull;
        std::uint64_t word;
        std::memcpy(&word, key.bytes.data(), sizeof word);
        // The high bits of a product depend on every bit of what was multiplied.
        return static_cast<std::size_t>(((word ^ processKey) * 0x9E3779B97F4A7C15ull) >>
                                        (64 - bits_));
    }

    void add(const Digest256& key, const Tally& more) {
        if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slotOf(key);
        while (slots_[i].tally.count != 0 && !(slots_[i].key == key)) i = (i + 1) & mask;
        Slot& slot = slots_[i];
        if (slot.tally.count == 0) {
            slot = {key, more};
            ++size_;
            return;
        }
        slot.tally.count += more.count;
        slot.tally.firstLine = std::min(slot.tally.firstLine, more.firstLine);
    }

    // Makes room for `entries` in a table at most half full.
    void reserve(std::size_t entries) {
        unsigned bits = std::max(bits_, 6u);
        while ((std::size_t{1} << bits) < 2 * entries) ++bits;
        if (bits == bits_) return;
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::size_t{1} << bits));
        bits_ = bits;
        size_ = 0;
        for (const Slot& slot : old) {
            if (slot.tally.count != 0) add(slot.key, slot.tally);
        }
    }

    std::vector<Slot> slots_;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
};

unsigned ShapeCounter::defaultWorkers() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? std::min(threads - 1, kMaxWorkers) : 0;
}

ShapeCounter::ShapeCounter(unsigned workers, LineEncoding encoding, AppendText appendText)
    : encoding_(encoding), appendText_(std::move(appendText)), filling_(newBatch()), tables_(1) {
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

ShapeCounter::Batch ShapeCounter::newBatch() {
    Batch batch;
    batch.bytes = std::make_unique_for_overwrite<char[]>(kBatchRoom);
    return batch;
}

char* ShapeCounter::lineRoom() {
    return filling_.bytes.get() + filling_.size;
}

void ShapeCounter::add(std::uint64_t line, std::size_t size) {
    filling_.size += std::min(size, kLineRoom);
    filling_.lines.emplace_back(filling_.size, line);
    if (workers_.empty()) {
        count(filling_, tables_.front(), scratch_);
        filling_.size = 0;
        filling_.lines.clear();
        return;
    }
    if (filling_.lines.size() == kBatchLines || filling_.size >= kBatchBytes) submit();
}

void ShapeCounter::count(const Batch& batch, Table& table, std::string& scratch) const {
    const std::string_view bytes(batch.bytes.get(), batch.size);
    std::size_t start = 0;
    for (const auto& [end, line] : batch.lines) {
        const std::string_view text =
            decodedLine(bytes.substr(start, end - start), encoding_, scratch);
        table.add(LogTools::shapeDigest(text), line);
        start = end;
    }
}

void ShapeCounter::submit() {
    std::unique_lock lock(mutex_);
    // A few batches in flight keep every worker busy; more would only hold memory.
    taken_.wait(lock, [&] { return failure_ || queue_.size() < 2 * workers_.size(); });
    // After a failure the count is lost anyway: top() reports it.
    if (!failure_) queue_.push_back(std::move(filling_));
    if (spare_.empty()) {
        lock.unlock();
        filling_ = newBatch();
        lock.lock();
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    queued_.notify_one();
}

void ShapeCounter::work() {
    Table table;
    std::string scratch;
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
            count(batch, table, scratch);
            batch.size = 0;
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
    // Into the largest table, which then grows the least.
    Table& all =
        *std::max_element(tables_.begin(), tables_.end(),
                          [](const Table& a, const Table& b) { return a.size() < b.size(); });
    // Each table is let go once merged: the tables of a log whose every line has a shape of its
    // own are as large as the merged one.
    for (Table& table : tables_) {
        if (&table == &all) continue;
        all.merge(table);
        table = Table();
    }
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
