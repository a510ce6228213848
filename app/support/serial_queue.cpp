#include "app/support/serial_queue.h"

#include <QThreadPool>

#include <deque>
#include <mutex>

namespace {

// Tasks may block on outside work (a kubectl listing), so the pool allows more threads than
// cores; idle pool threads expire after the pool's timeout. Destroyed at exit, after it ran the
// tasks still queued.
QThreadPool& queuePool() {
    static QThreadPool pool;
    static std::once_flag configured;
    std::call_once(configured, [] {
        pool.setMaxThreadCount(std::max(16, 2 * QThread::idealThreadCount()));
        pool.setObjectName(QStringLiteral("SerialQueue pool"));
    });
    return pool;
}

}  // namespace

struct SerialQueue::State {
    std::mutex mutex;
    // Guarded by `mutex`.
    std::deque<std::function<void()>> tasks;
    // Guarded by `mutex`: a pool task is draining `tasks`; at most one at a time, which keeps the
    // tasks serial.
    bool draining = false;
};

SerialQueue::SerialQueue(QString label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        if (state_->draining) return;
        state_->draining = true;
    }
    queuePool().start([state = state_] { drain(state); });
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->tasks.empty()) {
                state->draining = false;
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
    }
}

int SerialQueue::maxThreadsForTest() {
    return queuePool().maxThreadCount();
}
