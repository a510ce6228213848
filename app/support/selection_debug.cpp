/*
 * Writes trace records to a log file in the private folder. append() takes the time, gathers the
 * caller's stack if asked, formats the record and hands its bytes to appendToLog(). The cached
 * switch and the start time share one static state, each filled at first use.
 */
#include "app/support/selection_debug.h"

#include "app/support/file_path.h"
#include "app/support/private_folder.h"

#include <QByteArray>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

struct TraceState {
    // Empty means the environment has not been read yet, which differs from a cached false.
    std::optional<bool> enabled;
    std::optional<Clock::time_point> start;  // set by the first record
};

TraceState& state() {
    static TraceState traceState;
    return traceState;
}

// The frames of append() and of the function that collects them.
constexpr int kOwnFrames = 2;
const QString kFrameIndent = QStringLiteral("\n           ");

// 1.5 seconds becomes "1.500" with three spaces in front. A number longer than eight characters is
// not cut, so its record just starts wider.
QString formatRecord(double seconds, const QString& message, const QStringList& frames) {
    QString record =
        QString::number(seconds, 'f', 3).rightJustified(8) + QStringLiteral("  ") + message;
    if (!frames.isEmpty()) record += kFrameIndent + frames.join(kFrameIndent);
    record += u'\n';
    return record;
}

// backtrace_symbols() writes "file(symbol+offset) [address]"; the symbol, demangled, and its offset
// are what a reader wants. A frame without a symbol name (a function the executable does not
// export) stays whole, since its file and offset are all there is.
QString readableFrame(const char* symbol) {
    const QByteArray frame(symbol);
    const qsizetype open = frame.indexOf('(');
    const qsizetype plus = frame.indexOf('+', open + 1);
    const qsizetype close = frame.indexOf(')', open + 1);
    // In "app(_Z3foov+0x1a) [0x55]" the marks are at 3, 11 and 16, which gives "foo() + 0x1a". In
    // "app(+0x1a) [0x55]" the plus directly follows the parenthesis, so there is no name and the
    // frame stays whole. A missing mark is -1 and fails the same tests.
    if (open < 0 || plus <= open + 1 || close < plus) return QString::fromLocal8Bit(frame);
    const QByteArray mangled = frame.mid(open + 1, plus - open - 1);
    const QByteArray offset = frame.mid(plus + 1, close - plus - 1);
    int status = -1;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    // A plain C name such as "main" does not demangle and is shown as it stands.
    const QByteArray name = status == 0 && demangled ? QByteArray(demangled.get()) : mangled;
    return QString::fromLocal8Bit(name + " + " + offset);
}

// Must keep a stack frame of its own and be called directly by append(): the loop below skips
// exactly these two frames, and with one fewer it would drop the real caller.
[[gnu::noinline]] QStringList callerFrames() {
    void* addresses[kOwnFrames + SelectionDebug::kMaxFrames];
    const int count = ::backtrace(addresses, static_cast<int>(std::size(addresses)));
    // The pointers and their texts are one allocated block, so a single free releases them all,
    // and each text has to be copied before that.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, count),
                                                         &std::free);
    QStringList frames;
    if (!symbols) return frames;
    for (int i = kOwnFrames; i < count; ++i) frames.append(readableFrame(symbols.get()[i]));
    return frames;
}

// Opened afresh for every record, appending, and never through a symbolic link.
void appendToLog(const QByteArray& bytes) {
    const QString path = SelectionDebug::logPath();
    if (path.isEmpty()) return;
    // The mode applies only when this call creates the file, giving access to its owner alone.
    const int fd = ::open(FilePath::toBytes(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        // An interrupted write is tried again and a partial one goes on from where it stopped. Any
        // other failure drops the rest of the record.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        data += written;
        left -= written;
    }
    ::close(fd);
}

}  // namespace

bool SelectionDebug::enabled() {
    std::optional<bool>& enabled = state().enabled;
    if (!enabled) enabled = qgetenv("OX_DEBUG_SELECT") == "1";
    return *enabled;
}

QString SelectionDebug::logPath() {
    const QString folder = PrivateFolder::path();
    return folder.isEmpty() ? QString() : folder + u'/' + QLatin1String(kFileName);
}

void SelectionDebug::append(const QString& message, bool stack) {
    // Taken before the stack is gathered, so that work does not shift the record's own time.
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point>& start = state().start;
    // The first record sets the origin and therefore reads 0.000.
    if (!start) start = now;
    const double seconds = std::chrono::duration<double>(now - *start).count();
    const QStringList frames = stack ? callerFrames() : QStringList();
    appendToLog(formatRecord(seconds, message, frames).toUtf8());
}

QString SelectionDebug::formatRecordForTest(double seconds, const QString& message,
                                            const QStringList& frames) {
    return formatRecord(seconds, message, frames);
}

QString SelectionDebug::readableFrameForTest(const char* symbol) {
    return readableFrame(symbol);
}

void SelectionDebug::resetForTest() {
    state() = TraceState{};
}
