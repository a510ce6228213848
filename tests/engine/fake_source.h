// FakeSource: an in-memory line source for the view tests, which can append, truncate and
// rotate on demand and hold a reader at a chosen line.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/file/log_source.h"

namespace ombrix::test {

// Thread-safe: lines are read under one mutex, observers are notified under another (as a real
// source holds its observer lock).
class FakeSource : public ILogSource {
  public:
    explicit FakeSource(std::vector<std::string> lines = {}) : lines_(std::move(lines)) {}

    // Claims `count` lines; line i reads as text(i). Nothing is stored.
    void setVirtualLines(uint64_t count, std::function<std::string(uint64_t)> text) {
        std::lock_guard<std::mutex> lock(mutex_);
        virtualCount_ = count;
        virtualText_ = std::move(text);
    }

    // Holds the first reader of `line` until release(line); later readers pass.
    void holdAt(uint64_t line) {
        std::lock_guard<std::mutex> lock(gateMutex_);
        gates_[line] = Gate{};
    }
    // Waits until the first reader of `line` is being held.
    void waitUntilHeld(uint64_t line) {
        std::unique_lock<std::mutex> lock(gateMutex_);
        gate_.wait(lock, [&] { return gates_[line].holding; });
    }
    void release(uint64_t line) {
        std::lock_guard<std::mutex> lock(gateMutex_);
        gates_[line].released = true;
        gate_.notify_all();
    }
    // How often `line` was read since holdAt(line).
    void waitForReads(uint64_t line, int reads) {
        std::unique_lock<std::mutex> lock(gateMutex_);
        gate_.wait(lock, [&] { return gates_[line].reads >= reads; });
    }

    void append(const std::vector<std::string>& more) {
        uint64_t first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = lines_.size();
            lines_.insert(lines_.end(), more.begin(), more.end());
        }
        notifyAppend(first);
    }
    // Tells the observers about an append that starts at `firstNewLine`, as it is.
    void notifyAppend(uint64_t firstNewLine) {
        std::lock_guard<std::mutex> lock(observerMutex_);
        const AppendEvent event{generation_, 0, 0, firstNewLine};
        for (ISourceObserver* o : observers_) o->onAppend(event);
    }
    void truncate(std::vector<std::string> lines) { replace(std::move(lines), false); }
    void rotate(std::vector<std::string> lines) { replace(std::move(lines), true); }

    LineSlice getLine(uint64_t line) override {
        passGate(line);
        auto text = std::make_shared<std::string>();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (line < lines_.size()) {
                *text = lines_[line];
            } else if (line < virtualCount_) {
                *text = virtualText_(line);
            } else {
                return {};
            }
        }
        return {*text, text};
    }
    void readLine(uint64_t line, std::string& text) override {
        const LineSlice slice = getLine(line);
        text.assign(slice.text);
    }
    uint64_t estimatedLineCount() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::max<uint64_t>(lines_.size(), virtualCount_);
    }
    bool isIndexComplete() const override { return true; }
    std::optional<int64_t> getTimestamp(uint64_t) override { return std::nullopt; }
    uint32_t sourceId() const override { return 1000; }
    SourceState state() const override { return {"fake", 0, 0, generation_}; }
    uint64_t generationId() const override { return generation_; }
    void subscribe(ISourceObserver* observer) override {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observers_.push_back(observer);
    }
    void unsubscribe(ISourceObserver* observer) override {
        std::lock_guard<std::mutex> lock(observerMutex_);
        std::erase(observers_, observer);
    }
    void close() override {}
    bool isOpen() const override { return true; }

  private:
    struct Gate {
        bool holding = false;
        bool released = false;
        int reads = 0;
    };

    void passGate(uint64_t line) {
        std::unique_lock<std::mutex> lock(gateMutex_);
        auto it = gates_.find(line);
        if (it == gates_.end()) return;
        Gate& gate = it->second;
        gate.reads++;
        gate_.notify_all();
        if (gate.holding) return;
        gate.holding = true;
        gate_.wait(lock, [&] { return gate.released; });
    }

    void replace(std::vector<std::string> lines, bool rotation) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_ = std::move(lines);
            virtualCount_ = 0;
        }
        std::lock_guard<std::mutex> lock(observerMutex_);
        const uint64_t generation = ++generation_;
        for (ISourceObserver* o : observers_) {
            if (rotation) {
                o->onRotate(generation);
            } else {
                o->onTruncate(generation);
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    uint64_t virtualCount_ = 0;
    std::function<std::string(uint64_t)> virtualText_;

    std::mutex observerMutex_;
    std::vector<ISourceObserver*> observers_;
    std::atomic<uint64_t> generation_{1};

    std::mutex gateMutex_;
    std::condition_variable gate_;
    std::map<uint64_t, Gate> gates_;
};

}  // namespace ombrix::test
