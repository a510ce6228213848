// Counts the shapes of summarize_log's error lines. Shaping is most of a summary's work while
// reading lines is not to be spread (the engine reads a log fastest in order), so the reading
// thread only copies each line's bytes, once, straight into a batch; worker threads of the
// counter's own decode and shape them, and are all joined before the counter goes away. A shape
// is counted by a digest of the whole shape, not by its text: a summary's memory grows with the
// number of shapes it meets, whatever their lengths, and the few shapes it shows are made again
// from the lines where they first appeared. Lines wait for a worker in batches bounded in bytes
// as well as in lines, so long lines do not make the waiting ones take more memory. lineRoom(),
// add() and top() are called from one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/tool_text.h"

namespace ombrix::mcp {

class ShapeCounter {
  public:
    // A count of lines with one shape.
    struct Row {
        std::string shape;
        std::uint64_t count = 0;
        std::uint64_t firstLine = 0;  // where the shape first appeared
    };

    // Appends the whole text of a source line to a string. Called from the thread that calls
    // add() and top() only.
    using AppendText = std::function<void(std::uint64_t line, std::string& out)>;

    // Most bytes of a line that add() counts.
    static constexpr std::size_t kLineRoom = 65536;

    // Counts the shapes of lines whose bytes, in `encoding`, are handed in, on up to `workers`
    // threads; with none, on the calling thread. `appendText` gives the texts of the lines whose
    // shapes top() shows.
    ShapeCounter(unsigned workers, LineEncoding encoding, AppendText appendText);
    ~ShapeCounter();
    ShapeCounter(const ShapeCounter&) = delete;
    ShapeCounter& operator=(const ShapeCounter&) = delete;

    // Where the bytes of the next line may be written: kLineRoom bytes, valid until the next
    // add().
    char* lineRoom();
    // Counts the shape of source line `line` (LogTools::shape of its whole text), whose first
    // `size` bytes (at most kLineRoom) were written at lineRoom(): they are decoded as
    // decodeLine does.
    void add(std::uint64_t line, std::size_t size);

    // Waits for every line added to be counted and returns the `limit` most frequent shapes,
    // highest count first and, among equal counts, the one that appeared first first. Each shape
    // is made as a summary shows it (LogTools::shownShape) from the text of the line where it
    // first appeared. Rethrows what shaping threw.
    // Nothing may be added afterwards.
    std::vector<Row> top(std::size_t limit);

    // The workers a summary uses on this machine: the hardware threads but one (the reader's),
    // at most four.
    static unsigned defaultWorkers();

  private:
    // Lines for a worker: their bytes one after another, and where each ends with its source
    // line. Batches go back and forth between the caller and the workers and are filled again:
    // nothing is allocated on one thread and freed on another, where the allocator's locks would
    // make the threads wait for each other.
    struct Batch {
        std::unique_ptr<char[]> bytes;  // kBatchRoom of them
        std::size_t size = 0;
        std::vector<std::pair<std::size_t, std::uint64_t>> lines;
    };
    class Table;

    static Batch newBatch();
    // Counts the lines of `batch` into `table`, decoding them with `scratch`.
    void count(const Batch& batch, Table& table, std::string& scratch) const;
    void submit();
    void work();
    void stop();

    // Constant after construction.
    const LineEncoding encoding_;

    // Caller's thread only.
    const AppendText appendText_;
    Batch filling_;        // the batch being filled
    std::string scratch_;  // for decoding without workers

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable queued_;  // a batch was queued, or the counter stops
    std::condition_variable taken_;   // a batch was taken off the queue
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;   // shaped, to be filled again
    std::vector<Table> tables_;  // one per worker that ended, and the caller's
    std::exception_ptr failure_;
    bool stopping_ = false;

    // Started by the constructor, joined by stop().
    std::vector<std::thread> workers_;
};

}  // namespace ombrix::mcp
