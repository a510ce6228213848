#include "engine/search/search_scan.h"

#include <string>
#include <string_view>
#include <vector>

#include "engine/file/line_block_reader.h"
#include "engine/file/line_terminators.h"
#include "engine/file/text_conversion.h"
#include "engine/search/line_matcher.h"
#include "engine/search/match_result.h"
#include "engine/search/whole_line.h"

namespace ombrix {
namespace {

using Window = LineBlockReader::Window;

const uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Matching lines wait here and go into the result a batch at a time: a result that will pass
// the list limit then never builds the list, and the buffer's memory is reused from one range
// to the next instead of being faulted in afresh (at most 800 KiB per thread).
thread_local std::vector<uint64_t> pendingLines;

// Scans windows of whole lines; returns the lines each holds.
class WindowScan {
  public:
    WindowScan(TextEncoding encoding, const LineMatcher& matcher, MatchResult& out)
        : encoding_(encoding), matcher_(matcher), out_(out) {
        pendingLines.clear();
    }

    void flush() {
        out_.appendSortedLines(pendingLines.data(), pendingLines.size());
        pendingLines.clear();
    }

    uint64_t wholeLines(std::string_view bytes, uint64_t firstLine) {
        if (encoding_ == TextEncoding::UTF8 && matcher_.canSearchBuffer(bytes)) {
            return searchBuffer(bytes, firstLine);
        }
        return lineByLine(bytes, firstLine);
    }

    void oneLine(std::string_view bytes, uint64_t line) {
        if (matcher_.matchesLine(lineTextAsUtf8(bytes, encoding_, scratch_))) add(line);
    }

    // A line of 1 MiB or more, whose text is [start, end) of the file.
    void longLine(int fd, uint64_t start, uint64_t end, uint64_t line) {
        const LineTest matches = [this](std::string_view text) {
            return matcher_.matchesLine(text);
        };
        if (testFileLine(fd, encoding_, start, end, scratch_, matches)) add(line);
    }

  private:
    void add(uint64_t line) {
        pendingLines.push_back(line);
        if (pendingLines.size() > MatchResult::kListLimit) flush();
    }
    uint64_t lineByLine(std::string_view bytes, uint64_t firstLine);
    uint64_t searchBuffer(std::string_view bytes, uint64_t firstLine);
    bool lineMatchesAround(std::string_view bytes, size_t lineFloor, size_t hit, size_t lineEnd);

    const TextEncoding encoding_;
    const LineMatcher& matcher_;
    MatchResult& out_;
    std::string scratch_;
};

uint64_t WindowScan::lineByLine(std::string_view bytes, uint64_t firstLine) {
    const uint8_t* p = bytesOf(bytes);
    uint64_t line = firstLine;
    for (size_t pos = 0; pos < bytes.size(); ++line) {
        // Every line of the window is terminated, so the search always finds an end.
        const size_t end = pos + lineEndOffset(p + pos, bytes.size() - pos, encoding_);
        oneLine(bytes.substr(pos, end - pos), line);
        pos = end + terminatorLength(p, bytes.size(), end, encoding_);
    }
    return line - firstLine;
}

// The fast path: the matcher finds the next hit anywhere in the buffer, the terminators before it
// give its line number, and the scan resumes at the next line. A hit the matcher cannot vouch for
// (one that spans a line end) is settled by testing its line alone.
uint64_t WindowScan::searchBuffer(std::string_view bytes, uint64_t firstLine) {
    const uint8_t* p = bytesOf(bytes);
    const size_t size = bytes.size();
    uint64_t line = firstLine;
    size_t pos = 0;  // a line start
    while (pos < size) {
        const auto hit = matcher_.findCandidate(bytes, pos);
        // Past the final terminator there is no line, not even an empty one.
        if (!hit || hit->start >= size) break;
        size_t at = hit->start;
        // The LF of a CR LF pair belongs to the line that the CR ends.
        if (at > pos && p[at] == '\n' && p[at - 1] == '\r') --at;
        const auto follow =
            p[at] == '\n' ? terminators::Follow::LineFeedOrEnd : terminators::Follow::Other;
        line += terminators::count(p + pos, at - pos, encoding_, follow);
        const size_t lineEnd = at + lineEndOffset(p + at, size - at, encoding_);
        if (hit->certain || lineMatchesAround(bytes, pos, at, lineEnd)) add(line);
        pos = lineEnd + terminatorLength(p, size, lineEnd, encoding_);
        ++line;
    }
    if (pos < size) {
        line += terminators::count(p + pos, size - pos, encoding_, terminators::Follow::Other);
    }
    return line - firstLine;
}

bool WindowScan::lineMatchesAround(std::string_view bytes, size_t lineFloor, size_t hit,
                                   size_t lineEnd) {
    const size_t before = findLastLineEnd(bytesOf(bytes) + lineFloor, hit - lineFloor, encoding_);
    const size_t lineStart = before == std::string_view::npos ? lineFloor : lineFloor + before + 1;
    return matcher_.matchesLine(bytes.substr(lineStart, lineEnd - lineStart));
}

}  // namespace

RangeScan searchFileRange(int fd, TextEncoding encoding, uint64_t start, uint64_t end,
                          bool endIsFileEnd, const LineMatcher& matcher,
                          const CancellationToken* token, MatchResult& out) {
    RangeScan scan;
    LineBlockReader reader(fd, encoding, start, end, endIsFileEnd);
    WindowScan windows(encoding, matcher, out);
    Window window;
    LineBlockReader::Kind lastKind = LineBlockReader::Kind::WholeLines;
    scan.end = start;
    while (!(token && token->isCancelled()) && reader.next(window)) {
        if (window.kind == LineBlockReader::Kind::WholeLines) {
            scan.lines += windows.wholeLines(window.bytes, scan.lines);
        } else if (window.kind == LineBlockReader::Kind::LongLine) {
            // The window holds the first MiB only; the line is tested whole.
            reader.finishLine();
            windows.longLine(fd, window.offset, reader.longLineEnd(), scan.lines);
            ++scan.lines;
        } else {
            windows.oneLine(window.bytes, scan.lines);
            ++scan.lines;
        }
        lastKind = window.kind;
        scan.end = reader.position();
        if (lastKind != LineBlockReader::Kind::WholeLines) scan.openLineStart = window.offset;
    }
    // A long line is open when the range ended before its terminator.
    scan.endsOpen = lastKind == LineBlockReader::Kind::OpenLine ||
                    (lastKind == LineBlockReader::Kind::LongLine && reader.endedInsideLine());
    scan.cancelled = token && token->isCancelled() && scan.end < end;
    windows.flush();
    out.finalize();
    return scan;
}

}  // namespace ombrix
