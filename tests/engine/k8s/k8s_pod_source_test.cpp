#include "engine/k8s/k8s_pod_source.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "engine/fake_kubectl.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::FakeKubectl;
using test::processRunning;
using test::waitFor;
using Lines = std::vector<std::string>;
using State = K8sPodSource::StreamState;

// Records every notification as a short text: "append g prev new first", "truncate g",
// "rotate g", "error message".
class RecordingObserver : public ISourceObserver {
  public:
    void onAppend(const AppendEvent& e) override {
        add("append " + std::to_string(e.generation) + " " + std::to_string(e.previousEnd) + " " +
            std::to_string(e.newEnd) + " " + std::to_string(e.firstNewLine));
    }
    void onTruncate(uint64_t generation) override { add("truncate " + std::to_string(generation)); }
    void onRotate(uint64_t generation) override { add("rotate " + std::to_string(generation)); }
    void onError(const std::string& message) override { add("error " + message); }

    Lines events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& event) const {
        const Lines all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

  private:
    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    Lines events_;
};

// A pod source with a subscribed recorder; unsubscribes and closes when the test ends.
struct Stream {
    explicit Stream(uint64_t maxLines = K8sPodSource::kDefaultMaxLines,
                    std::chrono::milliseconds delay = 1ms,
                    uint64_t maxBytes = K8sPodSource::kDefaultMaxBytes)
        : source(maxLines, delay, maxBytes) {
        source.subscribe(&observer);
    }
    ~Stream() {
        source.close();
        source.unsubscribe(&observer);
    }
    bool connect(const std::string& name = "web-1", const std::string& container = "") {
        return source.connect({"", "prod", 0, name, container, false});
    }
    Lines lines() {
        Lines all;
        for (uint64_t i = 0; i < source.estimatedLineCount(); ++i) {
            std::string text;
            source.readLine(i, text);
            all.push_back(text);
        }
        return all;
    }
    K8sPodSource source;
    RecordingObserver observer;
};

TEST(K8sPodSource, StreamsLinesUntilACleanEnd) {
    FakeKubectl fake;
    fake.install(
        "echo run >> \"$d/runs\"; printf 'a\\r\\nb\\n\\n2024-03-05T14:07:09Z c\\npartial'");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("error Pod log stream ended"); }));
    EXPECT_EQ(stream.lines(), (Lines{"a", "b", "", "2024-03-05T14:07:09Z c"}));
    EXPECT_EQ(stream.observer.events(), (Lines{"append 1 0 1 0", "append 1 1 2 1", "append 1 2 3 2",
                                               "append 1 3 4 3", "error Pod log stream ended"}));
    EXPECT_EQ(stream.source.streamState(), State::Disconnected);
    EXPECT_FALSE(stream.source.isOpen());
    EXPECT_TRUE(stream.source.isIndexComplete());
    EXPECT_EQ(stream.source.generationId(), 1u);

    EXPECT_EQ(stream.source.getTimestamp(3), int64_t{1709647629} * 1'000'000'000);
    EXPECT_EQ(stream.source.getTimestamp(2), std::nullopt);  // empty line
    EXPECT_EQ(stream.source.getTimestamp(4), std::nullopt);  // no such line
    EXPECT_FALSE(stream.source.getLine(4).exists());
    EXPECT_TRUE(stream.source.getLine(2).exists());
    std::string text = "stale";
    stream.source.readLine(4, text);
    EXPECT_EQ(text, "");

    const SourceState state = stream.source.state();
    EXPECT_EQ(state.identity, "k8s://prod/web-1");
    EXPECT_EQ(state.size, 4u);
    EXPECT_EQ(state.generation, 1u);
    stream.source.close();
    EXPECT_EQ(fake.read("runs"), "run\n");  // a clean end is not restarted
}

TEST(K8sPodSource, SlicesOutliveTheBuffer) {
    FakeKubectl fake;
    fake.install(
        "echo first; while [ ! -e \"$d/go\" ]; do sleep 0.01; done; echo second; exec sleep 600");
    Stream stream(2);
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.source.estimatedLineCount() == 1; }));
    const LineSlice slice = stream.source.getLine(0);
    fake.write("go", "");
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("truncate 2"); }));  // "first" dropped
    EXPECT_EQ(stream.lines(), Lines{"second"});
    EXPECT_EQ(slice.text, "first");
}

TEST(K8sPodSource, RestartsAFailedStreamWithAnEmptyBuffer) {
    FakeKubectl fake;
    fake.install(
        "n=$(($(cat \"$d/runs\" 2>/dev/null || echo 0) + 1)); echo $n > \"$d/runs\"\n"
        "echo \"run $n\"\n"
        "[ $n -ge 2 ] || exit 1\n"
        "exec sleep 600");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("append 2 0 1 0"); }));
    EXPECT_EQ(stream.lines(), Lines{"run 2"});
    EXPECT_EQ(stream.source.generationId(), 2u);
    EXPECT_EQ(stream.source.streamState(), State::Streaming);
    EXPECT_TRUE(stream.source.isOpen());
    EXPECT_FALSE(stream.source.isIndexComplete());
    EXPECT_EQ(stream.observer.events(), (Lines{"append 1 0 1 0", "rotate 2", "append 2 0 1 0"}));
}

TEST(K8sPodSource, KeepsRestartingWhileKubectlFails) {
    FakeKubectl fake;
    fake.install("echo 'error: pods \"web-1\" not found'; exit 1");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("rotate 4"); }));
    stream.source.close();
    EXPECT_EQ(stream.source.streamState(), State::Disconnected);
    const uint64_t generation = stream.source.generationId();
    EXPECT_LE(stream.source.estimatedLineCount(), 1u);
    EXPECT_EQ(stream.source.generationId(), generation);  // nothing restarts after close
}

TEST(K8sPodSource, CloseCutsTheReconnectWaitShort) {
    FakeKubectl fake;
    fake.install("echo only; exit 1");
    Stream stream(K8sPodSource::kDefaultMaxLines, std::chrono::hours(1));
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.source.streamState() == State::Reconnecting; }));
    stream.source.close();  // would hang for an hour if the wait did not wake
    EXPECT_EQ(stream.source.streamState(), State::Disconnected);
    EXPECT_EQ(stream.source.generationId(), 1u);
    EXPECT_EQ(stream.lines(), Lines{"only"});
    EXPECT_EQ(stream.observer.events(), Lines{"append 1 0 1 0"});
}

TEST(K8sPodSource, HalvesTheBufferWhenItFills) {
    FakeKubectl fake;
    fake.install("seq 1 12; exec sleep 600");
    Stream stream(10);
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.observer.events().size() == 12; }));
    // The tenth line fills the buffer: lines 1 to 5 go, and the rest are renumbered.
    EXPECT_EQ(stream.lines(), (Lines{"6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_EQ(stream.source.generationId(), 2u);
    Lines expected;
    for (int i = 0; i < 9; ++i) {
        expected.push_back("append 1 " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                           std::to_string(i));
    }
    expected.insert(expected.end(), {"truncate 2", "append 2 5 6 5", "append 2 6 7 6"});
    EXPECT_EQ(stream.observer.events(), expected);
}

// Every line that leaves the front of the buffer is counted, so that a line number of an earlier
// generation still names its line, or is known to name none.
TEST(K8sPodSource, CountsTheLinesThatLeaveTheFrontOfItsBuffer) {
    FakeKubectl fake;
    fake.install(
        "n=$(($(cat \"$d/runs\" 2>/dev/null || echo 0) + 1)); echo $n > \"$d/runs\"\n"
        "[ $n -ge 2 ] && { echo \"run $n\"; exec sleep 600; }\n"
        "seq 1 12; while [ ! -e \"$d/fail\" ]; do sleep 0.02; done; exit 1");
    Stream stream(10);
    uint64_t generation = 0;
    EXPECT_EQ(stream.source.linesDropped(&generation), 0u);
    EXPECT_EQ(generation, 1u);
    ASSERT_TRUE(stream.connect());
    // The buffer holds 7 lines on the way to its halving too: the twelfth line's append is waited
    // for.
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("append 2 6 7 6"); }));
    // The tenth line dropped lines 1 to 5: "6", line 0 now, is the stream's line 5.
    EXPECT_EQ(stream.source.linesDropped(&generation), 5u);
    EXPECT_EQ(generation, 2u);
    EXPECT_EQ(stream.lines().front(), "6");

    fake.write("fail", "");
    ASSERT_TRUE(waitFor([&] { return stream.observer.saw("append 3 0 1 0"); }));
    // The restart emptied the buffer of its 7 lines: "run 2" is the stream's line 12.
    EXPECT_EQ(stream.source.linesDropped(&generation), 12u);
    EXPECT_EQ(generation, 3u);
    EXPECT_EQ(stream.source.linesDropped(), 12u);
    EXPECT_EQ(stream.lines(), Lines{"run 2"});
}

// Long lines (JSON records, stack traces) fill memory long before the line limit: the bytes the
// buffer holds have a budget too, and passing it drops the oldest lines down to half of it.
TEST(K8sPodSource, HalvesTheBufferWhenItsBytesPassTheBudget) {
    const std::string ten(10, 's');  // a line of 10 bytes
    const std::string long120(120, 'L');
    const struct {
        const char* name;
        Lines printed;
        Lines kept;
        Lines events;
    } cases[] = {
        {"the eleventh line of 10 bytes passes 100: six go, leaving 50 bytes",
         {"01-------a", "02-------a", "03-------a", "04-------a", "05-------a", "06-------a",
          "07-------a", "08-------a", "09-------a", "10-------a", "11-------a", "12-------a"},
         {"07-------a", "08-------a", "09-------a", "10-------a", "11-------a", "12-------a"},
         {"append 1 0 1 0", "append 1 1 2 1", "append 1 2 3 2", "append 1 3 4 3", "append 1 4 5 4",
          "append 1 5 6 5", "append 1 6 7 6", "append 1 7 8 7", "append 1 8 9 8", "append 1 9 10 9",
          "truncate 2", "append 2 5 6 5"}},
        {"a line longer than half the budget stays alone, until the next one",
         {ten, ten, ten, long120, ten},
         {ten},
         {"append 1 0 1 0", "append 1 1 2 1", "append 1 2 3 2", "truncate 2", "truncate 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKubectl fake;
        std::string body;
        for (const std::string& line : c.printed) body += "echo '" + line + "'; ";
        fake.install(body + "exec sleep 600");
        Stream stream(K8sPodSource::kDefaultMaxLines, 1ms, 100);
        ASSERT_TRUE(stream.connect());
        ASSERT_TRUE(waitFor([&] { return stream.observer.events().size() == c.events.size(); }));
        EXPECT_EQ(stream.lines(), c.kept);
        EXPECT_EQ(stream.observer.events(), c.events);
        EXPECT_EQ(stream.source.linesDropped(), c.printed.size() - c.kept.size());
    }
}

TEST(K8sPodSource, CutsLinesAtOneMebibyte) {
    FakeKubectl fake;
    fake.install(
        "head -c 1048600 /dev/zero | tr '\\0' x; printf '\\r\\nnext\\n'\n"
        "head -c 1048575 /dev/zero | tr '\\0' y; printf '\\r\\n'");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.source.streamState() == State::Disconnected; }));
    const Lines lines = stream.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(1 << 20, 'x'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(lines[2], std::string((1 << 20) - 1, 'y'));  // its CR is still removed
}

TEST(K8sPodSource, CloseEndsTheWholeProcessGroup) {
    FakeKubectl fake;
    fake.install("sleep 600 & echo $! > \"$d/child\"; echo ready; wait");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.lines() == Lines{"ready"}; }));
    const std::string child = fake.read("child");
    EXPECT_TRUE(processRunning(child));
    stream.source.close();
    EXPECT_EQ(stream.source.streamState(), State::Disconnected);
    EXPECT_TRUE(waitFor([&] { return !processRunning(child); }));
    EXPECT_FALSE(stream.observer.saw("error Pod log stream ended"));  // a stop is no end
}

TEST(K8sPodSource, CloseKillsAGroupMemberThatIgnoresTerm) {
    FakeKubectl fake;
    fake.install("trap '' TERM; echo $$ > \"$d/pid\"; echo ready; while :; do sleep 1; done");
    Stream stream;
    ASSERT_TRUE(stream.connect());
    ASSERT_TRUE(waitFor([&] { return stream.lines() == Lines{"ready"}; }));
    const std::string shell = fake.read("pid");
    stream.source.close();
    EXPECT_TRUE(waitFor([&] { return !processRunning(shell); }));
}

// Closing a handle only asks kubectl to stop. One that ignores SIGTERM is killed when its grace
// period ends; whoever closes streams (the GUI thread) waits for none of that, let alone once per
// stream. Each kubectl still ends.
TEST(K8sPodSource, ClosingHandlesWaitsForNoKubectl) {
    FakeKubectl fake;
    fake.install(
        "trap '' TERM; echo $$ > \"$d/$2.tmp\"; mv \"$d/$2.tmp\" \"$d/$2\"; echo ready; "
        "exec sleep 600");
    std::vector<ox_source*> handles;
    std::vector<std::string> kubectls;
    for (const char* name : {"web-1", "web-2", "web-3"}) {
        handles.push_back(ox_k8s_open("prod", 0, name, nullptr, 0, nullptr));
        ASSERT_NE(handles.back(), nullptr);
        ASSERT_TRUE(waitFor([&] { return ox_line_count(handles.back()) == 1; }));
        kubectls.push_back(fake.read(name));
    }
    for (ox_source* handle : handles) ox_close(handle);
    // A close that had waited for its kubectl to be reaped would have left it gone.
    for (const std::string& kubectl : kubectls) EXPECT_TRUE(processRunning(kubectl)) << kubectl;
    for (const std::string& kubectl : kubectls) {
        EXPECT_TRUE(waitFor([&] { return !processRunning(kubectl); })) << kubectl;
    }
}

// Stands in for a loaded machine, where a fork can take seconds: while `on` is set, each fork of
// this process waits kDelay before it forks.
struct SlowForks {
    static constexpr auto kDelay = 2s;
    static inline std::atomic<bool> on{false};
    static inline std::atomic<int> started{0};  // forks slowed so far
    static inline std::atomic<int> done{0};     // of those, the ones that have forked
    static inline thread_local bool slowing = false;

    // False when the handlers cannot be registered.
    static bool install() {
        static const int registered = pthread_atfork(
            [] {
                slowing = on.load();
                if (!slowing) return;
                ++started;
                std::this_thread::sleep_for(kDelay);
            },
            [] {
                if (slowing) ++done;
            },
            nullptr);
        return registered == 0;
    }
};

// The processes this process started that have not been reaped, zombies included.
std::vector<pid_t> unreapedChildren() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        const std::string stat = test::readProcFile(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const size_t nameEnd = stat.rfind(") ");
        if (nameEnd == std::string::npos) continue;
        std::istringstream rest(stat.substr(nameEnd + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid()) children.push_back(pid);
    }
    return children;
}

// Whoever closes a stream (the GUI thread) waits for no fork, however long one takes while a
// reconnect starts kubectl again; the kubectl that fork makes still ends, with its group.
TEST(K8sPodSource, ClosingDuringAReconnectWaitsForNoFork) {
    ASSERT_TRUE(SlowForks::install());
    FakeKubectl fake;
    fake.install(
        "n=$(($(cat \"$d/runs\" 2>/dev/null || echo 0) + 1)); echo $n > \"$d/runs\"\n"
        "[ $n -ge 2 ] && { leave_child; exec sleep 600; }\n"
        "while [ ! -e \"$d/fail\" ]; do sleep 0.01; done; exit 1");
    ox_source* src = ox_k8s_open("prod", 0, "web-1", nullptr, 0, nullptr);
    ASSERT_NE(src, nullptr);
    SlowForks::started = 0;
    SlowForks::done = 0;
    SlowForks::on = true;
    fake.write("fail", "");
    // The reconnect forks once its delay is over.
    ASSERT_TRUE(waitFor([] { return SlowForks::started > 0; }));
    const auto start = std::chrono::steady_clock::now();
    ox_close(src);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    SlowForks::on = false;
    EXPECT_LT(took.count(), 500) << "ox_close took " << took.count() << " ms";
    EXPECT_TRUE(waitFor([&] {
        return SlowForks::done == SlowForks::started && unreapedChildren().empty() &&
               fake.leftovers().empty();
    }));
}

// A stop asked for while kubectl is being started (a window closing during a slow fork) finds no
// child to end: the kubectl that fork makes is ended as soon as it is there, not only once the
// stream is closed, so that streams stopped together end side by side.
TEST(K8sPodSource, AStopDuringAStartEndsTheKubectlItStarts) {
    ASSERT_TRUE(SlowForks::install());
    FakeKubectl fake;
    fake.install("exec sleep 600");
    Stream stream;
    SlowForks::started = 0;
    SlowForks::done = 0;
    SlowForks::on = true;
    std::atomic<bool> connected{false};
    std::thread connecting([&] { connected = stream.connect(); });
    ASSERT_TRUE(waitFor([] { return SlowForks::started > 0; }));
    stream.source.requestStop();
    SlowForks::on = false;
    connecting.join();
    EXPECT_TRUE(connected.load());
    EXPECT_TRUE(waitFor([] { return unreapedChildren().empty(); }, 10s))
        << "the kubectl started still runs";
}

TEST(K8sPodSource, NumbersSourcesAndNamesTheirTargets) {
    FakeKubectl fake;
    fake.install("exec sleep 600");
    Stream first, second;
    EXPECT_GE(first.source.sourceId(), 1000u);
    EXPECT_EQ(second.source.sourceId(), first.source.sourceId() + 1);
    ASSERT_TRUE(first.connect("web-1", "app"));
    ASSERT_TRUE(second.connect("web-2"));
    EXPECT_EQ(first.source.state().identity, "k8s://prod/web-1/app");
    EXPECT_EQ(second.source.state().identity, "k8s://prod/web-2");
    EXPECT_EQ(first.source.state().id, first.source.sourceId());
    // Reconnecting to another target keeps the buffer and generation, and renames the source.
    ASSERT_TRUE(first.connect("web-3"));
    EXPECT_EQ(first.source.state().identity, "k8s://prod/web-3");
    EXPECT_TRUE(first.source.isOpen());
}

TEST(K8sPodSource, PodHandleAnswersTheSourceCalls) {
    FakeKubectl fake;
    fake.install("record_args \"$@\"; printf 'one\\ntwo\\n'; exec sleep 600");
    EXPECT_EQ(ox_k8s_open(nullptr, 0, "web-1", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(ox_k8s_open("prod", 0, nullptr, nullptr, 0, nullptr), nullptr);

    ox_source* src = ox_k8s_open("prod", 1, "api", "ignored", 1, "/tmp/k b");
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(waitFor([&] { return ox_line_count(src) == 2; }));
    EXPECT_EQ(ox_source_is_k8s(src), 1);
    EXPECT_EQ(ox_index_complete(src), 1);
    EXPECT_EQ(ox_file_size(src), 2u);
    EXPECT_EQ(ox_source_encoding(src), 0);
    EXPECT_EQ(ox_source_file_id(src), 0u);
    EXPECT_EQ(ox_source_generation(src), 1u);
    uint64_t generation = 0;
    EXPECT_EQ(ox_source_lines_dropped(src, &generation), 0u);
    EXPECT_EQ(generation, 1u);
    EXPECT_EQ(ox_source_index_progress(src), 1.0f);
    char buffer[8];
    EXPECT_EQ(ox_get_line(src, 1, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "two");
    EXPECT_EQ(ox_get_line(src, 2, buffer, sizeof buffer), -1);
    ox_close(src);
    EXPECT_EQ(fake.recordedArgs(),
              (std::vector<std::string>{"--kubeconfig=/tmp/k b", "logs", "deployment/api", "-n",
                                        "prod", "-f", "--all-pods=true", "--prefix=true"}));
}

}  // namespace
}  // namespace ombrix
