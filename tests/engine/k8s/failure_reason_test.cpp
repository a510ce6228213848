#include "engine/k8s/failure_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureReason(c.standardError), c.reason);
    }
}

}  // namespace
}  // namespace ombrix
