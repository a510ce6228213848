// Helpers of the engine tests: a private temporary folder and files written into it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrix-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes `bytes` to a new file `name` and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to the file at `path`, created or emptied first.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void appendTo(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `done` holds, up to a generous deadline; false when it never did.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` on a thread of its own and waits up to `deadline` for it to return; false when it
// did not. A thread that never returns cannot be joined: it is left behind, detached, so that a
// hang fails its test instead of hanging the whole run. `body` must not touch the caller's
// stack then: it gets what it needs by value or through shared state.
inline bool finishesWithin(std::chrono::milliseconds deadline, std::function<void()> body) {
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    std::thread thread([state, body = std::move(body)] {
        body();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->signal.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (!state->signal.wait_for(lock, deadline, [&] { return state->done; })) {
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

// UTF-16 bytes of ASCII text, with each unit in the given byte order.
inline std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) {
            out += '\0';
            out += c;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
}

}  // namespace ombrix::test
