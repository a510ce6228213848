#pragma once
// SelectionDebug: a trace for chasing selection and scrolling problems in the log view and the
// results pane. It is switched on only by the environment (OX_DEBUG_SELECT=1); then each call
// appends one timestamped record, optionally with the caller's stack, to "ox-select-debug.log" in
// the private per-user folder (PrivateFolder). Off, which is the normal case, a call reads one
// cached flag and builds nothing. Nothing is ever reported: a record that cannot be written is
// lost. GUI thread only.

#include <QString>
#include <QStringList>

#include <type_traits>

class SelectionDebug {
  public:
    SelectionDebug() = delete;

    static constexpr const char* kFileName = "ox-select-debug.log";
    static constexpr int kMaxFrames = 8;

    // Appends a record when tracing is on. `message` is called, only then, for the text, so that
    // the caller's formatting costs nothing otherwise:
    //   SelectionDebug::log([&] { return QStringLiteral("reveal(%1)").arg(line); }, true);
    // With `stack`, the record also lists up to kMaxFrames frames of the caller's stack.
    template <typename MakeMessage>
    requires std::is_invocable_r_v<QString, MakeMessage&>
    [[gnu::always_inline]] static inline void log(MakeMessage&& message, bool stack = false) {
        if (!enabled()) return;
        append(message(), stack);
    }

    // Whether OX_DEBUG_SELECT is exactly "1"; read at the first call and never again.
    static bool enabled();

    // Where records go; empty when there is no private folder.
    static QString logPath();

    // One record: the seconds since the first record, eight wide with three decimals, two spaces,
    // the message, then each frame on a line of its own indented by eleven spaces.
    static QString formatRecordForTest(double seconds, const QString& message,
                                       const QStringList& frames);
    // One frame as backtrace_symbols() gives it, made readable.
    static QString readableFrameForTest(const char* symbol);
    // Forgets the flag and the start time, as a new process would.
    static void resetForTest();

  private:
    // Not inlined, so that the frames it skips are always its own.
    [[gnu::noinline]] static void append(const QString& message, bool stack);
};
