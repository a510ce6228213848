// Looking at an unwatched file on demand: growth is indexed before the call returns, without a
// new generation; a shrink indexes the file afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/engine/search_test_support.h"

namespace ombrix::test {
namespace {

std::string lineOf(ox_source* src, uint64_t line) {
    char buffer[64];
    return ox_get_line(src, line, buffer, sizeof buffer) < 0 ? "(none)" : std::string(buffer);
}

TEST(SourcePoll, IndexesGrowthBeforeItReturns) {
    TempDir dir;
    const std::string path = dir.write("app.log", "one\ntwo\n");
    Source source(path);
    ox_view* view = ox_view_create(source.handle);
    ASSERT_EQ(ox_line_count(source.handle), 2u);

    appendTo(path, "three\nfour\n");
    EXPECT_EQ(ox_line_count(source.handle), 2u) << "nothing watches the file";
    ox_source_poll(source.handle);
    EXPECT_EQ(ox_line_count(source.handle), 4u);
    EXPECT_EQ(ox_index_complete(source.handle), 1);
    EXPECT_EQ(ox_file_size(source.handle), 19u);
    EXPECT_EQ(ox_source_generation(source.handle), 1u);
    EXPECT_EQ(lineOf(source.handle, 3), "four");
    EXPECT_EQ(ox_view_line_count(view), 4u);

    ox_source_poll(source.handle);  // nothing new
    EXPECT_EQ(ox_line_count(source.handle), 4u);

    std::filesystem::resize_file(path, 4);
    ox_source_poll(source.handle);
    EXPECT_EQ(ox_source_generation(source.handle), 2u);
    ASSERT_TRUE(waitFor([&] { return ox_index_complete(source.handle) == 1; }));
    EXPECT_EQ(ox_line_count(source.handle), 1u);
    EXPECT_EQ(lineOf(source.handle, 0), "one");
    // A file's new generation says nothing of where its old lines went.
    uint64_t generation = 0;
    EXPECT_EQ(ox_source_lines_dropped(source.handle, &generation), 0u);
    EXPECT_EQ(generation, 2u);
    ox_view_destroy(view);
    ox_source_poll(nullptr);
}

}  // namespace
}  // namespace ombrix::test
