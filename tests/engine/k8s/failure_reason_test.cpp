#include "engine/k8s/failure_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

// Go's report of a panic: the reason comes first, the stack of the goroutine that panicked after.
constexpr const char* kGoPanic =
    "panic: runtime error: invalid memory address or nil pointer dereference\n"
    "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x1c5a2f0]\n"
    "\n"
    "goroutine 1 [running]:\n"
    "k8s.io/kubectl/pkg/cmd/logs.(*LogsOptions).RunLogs(0xc0003a2000)\n"
    "\t/go/src/k8s.io/kubectl/pkg/cmd/logs/logs.go:380 +0x1d0\n"
    "main.main()\n"
    "\t/go/src/k8s.io/kubectl/cmd/kubectl/kubectl.go:32 +0x1e\n";

TEST(FailureReason, TakesTheLineThatSaysWhy) {
    const std::string longWord(kMaxFailureReasonBytes, 'x');
    const struct {
        const char* name;
        std::string standardError;
        std::string reason;
    } cases[] = {
        {"last line that says something", "I0101 retrying\nerror: you must be logged in\n \n",
         "error: you must be logged in"},
        {"without the logger's header", "E1217 08:39:37.831180    3492 memcache.go:265] boom\n",
         "boom"},
        {"nothing said", " \n\t\n", ""},
        {"cut at the limit", longWord + "yz", longWord},
        // Terminal escapes colour the text or set the window title: they are no part of it.
        {"colours and a title", "\033[31merror:\033[0m you must be logged in \033]0;TITLE\007\n",
         "error: you must be logged in"},
        {"a link ended by the string terminator",
         "see \033]8;;http://e\033\\the docs\033]8;;\033\\ now", "see the docs now"},
        {"other escapes", "\033(B\033[1;31;4mred\033[K\033=\033M", "red"},
        {"escapes alone say nothing", "error: denied\n\033[0m\033]0;x\007\n", "error: denied"},
        {"a coloured logger's header", "\033[31mE1217 08:39:37.8 12 x.go:1]\033[0m boom", "boom"},
        {"an escape cut short at the line's end", "bad\033[31\nworse\033]0;never ended", "worse"},
        {"other controls stay, for whoever shows them", "a\007b\x01", "a\007b\x01"},
        // Go reports a crash before the stack it was in.
        {"a Go panic", std::string(kGoPanic) + "exit status 2\n",
         "panic: runtime error: invalid memory address or nil pointer dereference"},
        {"a Go panic after the logger's lines",
         "E1217 08:39:37.831180 3492 round_trippers.go:1] retrying\npanic: boom\n\n"
         "goroutine 7 [running]:\nmain.f()\n\t/x.go:3 +0x1\n",
         "panic: boom"},
        {"a panic during a panic: the first", "panic: first [recovered]\n\tpanic: second\n",
         "panic: first [recovered]"},
        {"a fatal error of Go's runtime",
         "fatal error: concurrent map writes\n\ngoroutine 5 [running]:\nmain.g()\n",
         "fatal error: concurrent map writes"},
        {"a panic that is only mentioned", "error: the server said panic: no\nerror: last",
         "error: last"},
        // A line rewritten with CR reads as a terminal shows it: its text after the last CR.
        {"progress rewritten, then the error",
         "Refreshing token   5%\rRefreshing token  50%\r"
         "error: You must be logged in to the server (Unauthorized)\n",
         "error: You must be logged in to the server (Unauthorized)"},
        {"a CR LF line end", "error: denied\r\nRefreshing 5%\r\r\n", "Refreshing 5%"},
        {"progress erased by an escape", "Refreshing 5%\r\033[2K\r\033[31mpanic: boom\033[0m\n",
         "panic: boom"},
        {"rewritten with blanks", "error: first\nworking\r       \n", "error: first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureReason(c.standardError), c.reason);
    }
}

// The reason is shown and handed across the C interface: it is valid UTF-8 that holds no NUL, and
// the 8-bit form of a terminal's control sequences goes as the ESC form does.
TEST(FailureReason, IsValidUtf8WithoutANulOrAnEightBitEscape) {
    const std::string replaced = "\uFFFD";
    const struct {
        const char* name;
        std::string standardError;
        std::string reason;
    } cases[] = {
        {"control sequences begun by the byte 0x9B",
         "\x9b"
         "31merror:\x9b"
         "0m denied\x9b"
         "2K",
         "error: denied"},
        {"control sequences begun by U+009B",
         "\xc2\x9b"
         "1;31merror:\xc2\x9b"
         "0m denied",
         "error: denied"},
        {"one cut short at the line's end",
         "error: denied\x9b"
         "31",
         "error: denied"},
        {"a 0x9B inside a character stays", "error: p\xc4\x9bt", "error: p\xc4\x9bt"},
        {"a 0x9B inside an invalid sequence is part of it",
         "error: \xe2\x9b"
         "A",
         "error: " + replaced + "A"},
        {"bytes that are not UTF-8", "error: \xff\xfe bad \xc0\xaf",
         "error: " + replaced + replaced + " bad " + replaced + replaced},
        {"a surrogate", "error: \xed\xa0\x80!", "error: " + replaced + replaced + replaced + "!"},
        {"a character cut short at the end", "error: caf\xc3", "error: caf" + replaced},
        {"a NUL ends nothing", std::string("error: a\0b\0", 11),
         "error: a" + replaced + "b" + replaced},
        {"a line that holds only a NUL says something", std::string("error: x\n\0\n", 11),
         replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = failureReason(c.standardError);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(reason.find('\0'), std::string::npos);
    }
}

// Standard error read as it arrives, in pieces of any size, gives the reason the whole text gives;
// what it keeps is bounded however long its lines run.
TEST(FailureReason, ReadInPiecesAsWhole) {
    const std::string stacks(100 * 1024, 'f');  // longer than a line is kept
    const struct {
        const char* name;
        std::string standardError;
        std::string reason;
    } cases[] = {
        {"a CR LF end split between pieces", "error: denied\r\nx\r", "x"},
        {"a Go panic before a long line of stacks", "panic: boom\n\t" + stacks + "\n",
         "panic: boom"},
        {"a long line rewritten with CR", stacks + "\rerror: expired\n", "error: expired"},
        {"a long line is read from its start", "error: x" + stacks + "\n",
         "error: x" + stacks.substr(0, kMaxFailureReasonBytes - 8)},
        {"the last line without a line end", "error: one\nerror: two", "error: two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureReason(c.standardError), c.reason);
        for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(piece);
            FailureReasonReader reader;
            const std::string_view text = c.standardError;
            for (size_t at = 0; at < text.size(); at += piece) reader.read(text.substr(at, piece));
            EXPECT_EQ(reader.reason(), c.reason);
        }
    }
}

// A cut never falls inside a character: the reason stays UTF-8 that is whole.
TEST(FailureReason, IsCutBeforeACharacterItCannotHoldWhole) {
    const size_t limit = kMaxFailureReasonBytes;
    const struct {
        const char* name;
        size_t before;  // ASCII bytes before the character
        std::string character;
        size_t kept;
    } cases[] = {
        {"two bytes across the limit", limit - 1, "\u00e9", limit - 1},
        {"three bytes, two of them past the limit", limit - 1, "\u20ac", limit - 1},
        {"three bytes, one of them past the limit", limit - 2, "\u20ac", limit - 2},
        {"four bytes", limit - 3, "\U0001F600", limit - 3},
        {"ending at the limit", limit - 2, "\u00e9", limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(c.before, 'a') + c.character + "tail";
        EXPECT_EQ(failureReason(text), text.substr(0, c.kept));
    }
}

}  // namespace
}  // namespace ombrix
