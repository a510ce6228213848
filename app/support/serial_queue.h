#pragma once
// A serial queue: tasks run one at a time, in the order they were queued, on threads of a pool that
// all queues share. A queue with nothing to do holds no thread. Destroying a queue never blocks the
// caller: the tasks already queued still run, after the queue object is gone, so a task must own
// (or hold weakly) whatever it touches. Thread-safe.

#include <QString>

#include <functional>
#include <memory>

class SerialQueue {
  public:
    // `label` names the queue in diagnostics ("ombrix.shared-search", "ombrix.kubectl").
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `task` after every task queued before it; returns at once. A task may queue further
    // tasks on its own queue.
    void async(std::function<void()> task);

    const QString& label() const { return label_; }

    // The most threads the queues run on at once, whatever their number.
    static int maxThreadsForTest();

  private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);

    // Constant after construction.
    QString label_;
    // Shared with the pool task that drains the queue, so that it outlives a dropped queue.
    std::shared_ptr<State> state_;
};
