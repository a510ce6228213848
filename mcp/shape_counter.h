// Counts the shapes of summarize_log's error lines. Shaping is most of a summary's work while
// reading lines is not to be spread (the engine reads a log fastest in order), so lines handed in
// by the reading thread are shaped on worker threads of the counter's own, all joined before the
// counter goes away. A shape is counted by a digest of the whole shape, not by its text: a
// summary's memory grows with the number of shapes it meets, whatever their lengths, and the few
// shapes it shows are made again from the lines where they first appeared. Lines wait for a
// worker in batches bounded in bytes as well as in lines, so long lines do not make the waiting
// ones take more memory. add() and top() are called from one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    // Counts the shapes of lines whose texts `appendText` gives, on up to `workers` threads;
    // with none, on the calling thread.
    ShapeCounter(unsigned workers, AppendText appendText);
    ~ShapeCounter();
    ShapeCounter(const ShapeCounter&) = delete;
    ShapeCounter& operator=(const ShapeCounter&) = delete;

    // Counts the shape of source line `line` (LogTools::shape of its whole text).
    void add(std::uint64_t line);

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
    // Lines for a worker: their texts one after another, and where each ends with its source
    // line. Batches go back and forth between the caller and the workers and are filled again:
    // nothing is allocated on one thread and freed on another, where the allocator's locks would
    // make the threads wait for each other.
    struct Batch {
        std::string text;
        std::vector<std::pair<std::size_t, std::uint64_t>> lines;
    };
    class Table;

    void submit();
    void work();
    void stop();

    // Caller's thread only.
    const AppendText appendText_;
    Batch filling_;  // the batch being filled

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
