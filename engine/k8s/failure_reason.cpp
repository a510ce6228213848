#include "engine/k8s/failure_reason.h"

#include <re2/re2.h>

namespace ombrix {
namespace {

// A line without the header kubectl's logger (klog) puts before its messages,
// "E1217 08:39:37.831180    3492 memcache.go:265] ": severity and date, time, thread id, source
// file and line. Another line is returned as it is.
std::string_view withoutLoggerHeader(std::string_view line) {
    static const RE2 header(R"([IWEF]\d{4} \d{2}:\d{2}:\d{2}(?:\.\d+)? +\d+ [^ \]]+:\d+\] ?)");
    re2::StringPiece rest(line.data(), line.size());
    if (!RE2::Consume(&rest, header)) return line;
    return {rest.data(), rest.size()};
}

}  // namespace

std::string failureReason(std::string_view standardError) {
    constexpr std::string_view kBlanks = " \t\r";
    size_t end = standardError.size();
    while (end > 0) {
        const size_t newline = standardError.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = standardError.substr(start, end - start);
        end = start == 0 ? 0 : start - 1;
        const size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) continue;
        line = withoutLoggerHeader(line.substr(first, line.find_last_not_of(kBlanks) + 1 - first));
        if (!line.empty()) return std::string(line.substr(0, kMaxFailureReasonBytes));
    }
    return {};
}

}  // namespace ombrix
