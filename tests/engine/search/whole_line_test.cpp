// Searches and filters test the whole of a line of 1 MiB or more, while a line handed out stays
// cut at 1 MiB. (The parallel scans of large files are checked in the search engine's and the
// filter scan's tests.)
#include "engine/search/whole_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/file/local_file_source.h"
#include "engine/view/filters.h"
#include "engine/view/log_view.h"
#include "tests/engine/reference_lines.h"
#include "tests/engine/search_test_support.h"
#include "tests/engine/view_test_support.h"

namespace ombrix::test {
namespace {

constexpr uint64_t kLongLine = 1;

// Line 1 holds its marker only past its first MiB.
std::string longLineText() {
    return std::string(kMaxLineLength + 4096, 'a') + " Tail-Marker 42ms";
}

struct Pattern {
    const char* name;
    const char* text;
    int caseSensitive;
    int regex;
};

const Pattern kPatterns[] = {
    {"literal", "Tail-Marker", 1, 0},
    {"folded literal", "tail-MARKER", 0, 0},
    {"expression", "Marker [0-9]+ms$", 1, 1},
    {"folded expression", "tail-marker [0-9]+MS$", 0, 1},
};

std::vector<uint64_t> matchesOf(ox_search* s) {
    std::vector<uint64_t> lines;
    for (uint64_t i = 0; i < ox_search_match_count(s); ++i) {
        lines.push_back(static_cast<uint64_t>(ox_search_match_at(s, i)));
    }
    return lines;
}

TEST(WholeLine, SearchFilterAndFindSeePastTheFirstMebibyte) {
    for (TextEncoding encoding : {TextEncoding::UTF8, TextEncoding::UTF16LE}) {
        SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)));
        TempDir dir;
        Source source(dir.write("long.log",
                                encodeWithMark("head\n" + longLineText() + "\nshort\n", encoding)));
        // What is handed out stays cut.
        std::vector<char> buf(kMaxLineLength + 16);
        const int64_t length = ox_get_line(source.handle, kLongLine, buf.data(), buf.size());
        EXPECT_EQ(length, static_cast<int64_t>(kMaxLineLength));

        ox_view* v = ox_view_create(source.handle);
        LogView& view = *v->view;
        for (const Pattern& p : kPatterns) {
            SCOPED_TRACE(p.name);
            Search search;
            EXPECT_EQ(ox_search_run(search.handle, source.handle, p.text, p.caseSensitive, p.regex),
                      1);
            EXPECT_EQ(matchesOf(search.handle), std::vector<uint64_t>{kLongLine});
            if (p.caseSensitive) {
                EXPECT_EQ(view.findNext(p.text, 0, p.regex), kLongLine);
                EXPECT_EQ(view.findPrev(p.text, 0, p.regex), kLongLine);
            }
            // Filters fold case. A pattern alone is searched for in blocks of lines; with levels,
            // each line is tested.
            if (p.caseSensitive) continue;
            for (unsigned mask : {0x7fu, 0x7eu}) {
                ox_view_set_filters(v, mask, p.text);
                ASSERT_TRUE(waitFiltered(v));
                EXPECT_EQ(rowsOf(v), std::vector<uint64_t>{kLongLine}) << "mask " << mask;
            }
            ox_view_set_filters(v, 0x7f, nullptr);
            // The filters' own walk over a source, too.
            RegexFilter filter(p.text, true, false);
            MatchResult kept;
            filter.filterAll(source.handle->file, kept, nullptr);
            EXPECT_EQ(kept.count(), 1u);
            EXPECT_EQ(kept.at(0), kLongLine);
        }
        ox_view_destroy(v);
    }
}

// A long line appended to a followed file: a search extension and a filtered view test it whole.
TEST(WholeLine, AppendedLinesAreTestedWhole) {
    for (TextEncoding encoding : {TextEncoding::UTF8, TextEncoding::UTF16BE}) {
        SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)));
        TempDir dir;
        const std::string path = dir.write("grow.log", encodeWithMark("head\n", encoding));
        Source source(path);
        Search search;
        ASSERT_EQ(ox_search_run(search.handle, source.handle, "marker [0-9]+ms$", 0, 1), 0);
        ox_view* v = ox_view_create(source.handle);
        ox_view_set_filters(v, 0x7f, "MARKER 42");
        ASSERT_TRUE(waitFiltered(v));

        const std::string more = encodeWithMark(longLineText() + "\n", encoding);
        appendTo(path, more.substr(encoding == TextEncoding::UTF8 ? 0 : 2));
        source.catchUp();
        EXPECT_EQ(rowsOf(v), std::vector<uint64_t>{kLongLine});
        Reports reports;
        ox_search_extend_async(search.handle, source.handle, Reports::callback, &reports);
        EXPECT_EQ(reports.wait(), 1);
        EXPECT_EQ(matchesOf(search.handle), std::vector<uint64_t>{kLongLine});
        ox_view_destroy(v);
    }
}

// A file cut short under a test: the pages past its end read as zeros, and the line is tested
// by what is left of it.
TEST(WholeLine, AShrunkLineIsTestedByWhatIsLeft) {
    TempDir dir;
    const std::string path = dir.write("shrink.log", std::string(3 << 20, 'x') + "zzz\n");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
    std::string scratch;
    std::vector<size_t> seen;
    const bool verdict =
        testFileLine(fd, TextEncoding::UTF8, 0, (3 << 20) + 3, scratch, [&](std::string_view t) {
            seen.push_back(t.size());
            return t.find_first_not_of('x') == std::string_view::npos;
        });
    close(fd);
    EXPECT_TRUE(verdict);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), size_t{1} << 20);
}

}  // namespace
}  // namespace ombrix::test
