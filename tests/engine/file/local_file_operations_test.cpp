// Random sequences of what writers, tools and the viewer do to a followed log, from fixed seeds:
// appending, truncating, writing over it in place, replacing it by rename, writing a byte-order
// mark, pointing a symbolic link on the path at another file, pointing a folder link on the path
// at another folder, moving a folder above the log away and making it again, removing the file
// and creating it again long after, pausing and resuming watching, polling. Once the file
// settles, the index and a filtered view equal the file at the path, whether it is watched or
// polled; while the path names no file, they keep the last file's lines.
//
// Each seed keeps its logs in a folder two down, reached by its names (base/logs) or through a
// release link at a middle name (release -> pods/uid0, the logs in release/c), and opens the log
// by its own name, through a symbolic link, or through a link to a link.
//
// A source compares the bytes at both ends of the text it indexed and a sample of blocks between
// (the whole text while it is short), and the modification time of a file whose size did not
// change. Text written over elsewhere at the same size is a change made alone, and the file
// settles before the next. Text written over in the middle and grown right after is found where
// the sample covers it, also where the growth drops the block from the sample: such changes, made
// there, each alone, end every seed.
//
// Two changes are made alone, each with a viewer reading the first two lines meanwhile: a log
// opened with a filtered view and a search at once, written into (a line feed in an error line the
// source compares) and grown a moment later; and the followed log truncated and refilled with
// 50,000 lines a moment later, an error line written over where the source compares it and a line
// appended during the filter pass that follows. Both end with the index, the view and the search
// equal to the file.
//
// The default run is short. To run longer, set OMBRIX_FILE_OPS_SEEDS to the number of seeds (and
// OMBRIX_FILE_OPS_FIRST_SEED to the first of them, 1 by default); a failure names its seed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"
#include "engine/file_index_check.h"
#include "engine/search/search_engine.h"
#include "engine/test_files.h"
#include "engine/view/filters.h"
#include "engine/view/log_view.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

constexpr int kDefaultSeeds = 3;
constexpr int kBatches = 25;                // settles per seed
constexpr int kRewriteBatches = 10;         // and then of text written over and grown
constexpr int kMostOpsPerBatch = 4;         // changes made before the file settles
constexpr uint64_t kRoundBytes = 16 << 10;  // builds of many rounds, so changes land inside
// Text this close to either end of the file is among the bytes a source compares.
constexpr uint64_t kNearAnEnd = 2 << 10;
// The resolver's pause between looks at a changed path, and the failed looks after which it gives
// up until the path changes again: a file removed stays away well beyond that.
constexpr auto kSettle = 5ms;
constexpr int kMostFailures = 3;

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

enum class Follow { Watched, Polled };

// One followed log and the changes made to it, drawn from one seed.
class FileOperations {
  public:
    FileOperations(uint32_t seed, Follow follow) : random_(seed), follow_(follow) {}

    // Makes batches of changes, each followed by a settle; "" or what differed, and after which
    // changes.
    std::string run() {
        if (pick(2) == 0) {
            std::filesystem::create_directories(dir_.file("pods/uid0/c"));
            if (symlink("pods/uid0", dir_.file("release").c_str()) != 0) return "cannot link";
            folder_ = dir_.file("release/c");
            releases_ = 1;
        } else {
            std::filesystem::create_directories(dir_.file("base/logs"));
            folder_ = dir_.file("base/logs");
        }
        path_ = folder_ + "/" + nextName();
        test::writeFile(path_, text(TextEncoding::UTF8, 200));
        // Each link of the chain points at the next by its absolute path, the last at the file.
        const int links = pick(3);
        std::filesystem::create_directory(dir_.file("links"));
        for (int i = links; i > 0; --i) {
            const std::string link = dir_.file(i == 1 ? "current" : "links/mid");
            if (symlink(path_.c_str(), link.c_str()) != 0) return "cannot link " + link;
            chain_.insert(chain_.begin(), link);
            path_ = link;
        }
        if (!source_.open(path_)) return "cannot open " + path_;
        source_.setIndexingForTest(2, kRoundBytes);
        source_.setRotationTimingForTest(kSettle, kMostFailures);
        view_ = std::make_unique<LogView>(&source_);
        view_->setFilter(std::make_unique<RegexFilter>("ERROR", true, true));
        source_.startIndexing(nullptr, nullptr);
        if (follow_ == Follow::Watched) source_.startWatching();
        std::string difference;
        for (int batch = 0; batch < kBatches && difference.empty(); ++batch) {
            log_.clear();
            const int alone = pick(14);
            if (alone == 0 && overwriteInside()) {
            } else if (alone == 1) {
                difference = removeAndCreateLate();
            } else if (alone == 2) {
                difference = openSearchAndWriteAMomentLater();
            } else if (alone == 3) {
                difference = refillAndWriteDuringThePass();
            } else {
                for (int n = 1 + pick(kMostOpsPerBatch); n > 0; --n) change();
            }
            if (difference.empty()) difference = settle();
            if (!difference.empty())
                difference = "batch " + std::to_string(batch) + " (" + log_ + "): " + difference;
        }
        // Then text written over in the middle and grown right after, each alone, on what the
        // batches above left.
        for (int batch = 0; batch < kRewriteBatches && difference.empty(); ++batch) {
            log_.clear();
            if (!overwriteInsideAndGrow()) {
                note("append");
                test::appendTo(path_, text(encoding(), mostLines()));
            }
            difference = settle();
            if (!difference.empty()) {
                difference =
                    "rewrite batch " + std::to_string(batch) + " (" + log_ + "): " + difference;
            }
        }
        source_.quiesce();
        view_.reset();
        source_.close();
        return difference;
    }

  private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    uint64_t size() const { return std::filesystem::file_size(path_); }
    // The file the path names now, through its links.
    std::string file() const { return std::filesystem::canonical(path_).string(); }
    std::string nextName() { return "app-" + std::to_string(files_++) + ".log"; }
    // The encoding the file's mark names now: what a writer appends in.
    TextEncoding encoding() const { return test::textOf(test::readAll(path_)).encoding; }
    // An offset or size a writer of `encoding` may use: whole units.
    static uint64_t aligned(uint64_t offset, TextEncoding encoding) {
        return offset - offset % codeUnitSize(encoding);
    }

    // Up to `most` lines, some of them errors, ended in every way, the last maybe unfinished.
    std::string text(TextEncoding encoding, int most) {
        static const char* const kWords[] = {"ERROR", "INFO", "WARN", "request", "done", "x"};
        static const char* const kEnds[] = {"\n", "\n", "\n", "\r\n", "\r", ""};
        std::string ascii;
        for (int n = pick(most) + 1; n > 0; --n) {
            for (int words = pick(8); words > 0; --words) {
                ascii += kWords[pick(6)];
                ascii += ' ';
            }
            ascii += std::to_string(random_() % 100000);
            ascii += kEnds[pick(n == 1 ? 6 : 5)];
        }
        return encoded(ascii, encoding);
    }
    TextEncoding anyEncoding() {
        static const TextEncoding kAll[] = {TextEncoding::UTF8, TextEncoding::UTF16LE,
                                            TextEncoding::UTF16BE};
        return kAll[pick(3)];
    }
    // Long texts make builds that run while the next changes are made.
    int mostLines() { return pick(6) == 0 ? 20000 : 300; }

    void change() {
        const TextEncoding now = encoding();
        switch (pick(follow_ == Follow::Watched ? 11 : 10)) {
            case 0:
            case 1:
                note("append");
                test::appendTo(path_, text(now, mostLines()));
                return;
            case 2: {
                const uint64_t to = aligned(random_() % (size() + 1), now);
                note("truncate " + std::to_string(to));
                ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(to)), 0);
                return;
            }
            case 3: {
                // Within the first or the last few KiB, which the source compares.
                const uint64_t near = std::min<uint64_t>(size(), kNearAnEnd);
                const uint64_t at = aligned(
                    pick(2) ? random_() % (near + 1) : size() - random_() % (near + 1), now);
                note("overwrite at " + std::to_string(at));
                test::overwriteInPlace(path_, text(now, 20), at);
                return;
            }
            case 4:
                note("replace by rename");
                test::replaceByRename(file(), markedText(anyEncoding()));
                return;
            case 5:
                if (pick(3) == 0) {
                    note("write a mark in place");
                    test::overwriteInPlace(path_, markedText(anyEncoding()).substr(0, 3 - pick(2)));
                } else {
                    note("write a marked text");
                    test::replaceContents(path_, markedText(anyEncoding()));
                }
                return;
            case 6:
                if (follow_ == Follow::Polled) {
                    note("poll");
                    source_.pollForChanges();
                } else {
                    note("append");
                    test::appendTo(path_, text(now, mostLines()));
                }
                return;
            case 7:
                if (chain_.empty()) {
                    note("append");
                    test::appendTo(path_, text(now, mostLines()));
                } else {
                    retarget();
                }
                return;
            case 8:
                if (releases_ == 0) {
                    note("append");
                    test::appendTo(path_, text(now, mostLines()));
                } else {
                    retargetRelease();
                }
                return;
            case 9:
                replaceFolderAbove();
                return;
            default:
                if (source_.isWatching()) {
                    note("pause");
                    source_.stopWatching();
                } else {
                    note("resume");
                    source_.startWatching();
                }
                return;
        }
    }
    // Writes over text away from both ends of the file, keeping its size; false when the file is
    // too short to have such text.
    bool overwriteInside() {
        const TextEncoding now = encoding();
        const std::string bytes = text(now, 20);
        if (size() < 2 * kNearAnEnd + bytes.size() + 1) return false;
        const uint64_t room = size() - 2 * kNearAnEnd - bytes.size();
        const uint64_t at = aligned(kNearAnEnd + random_() % room, now);
        note("overwrite inside at " + std::to_string(at));
        test::overwriteInPlace(path_, bytes, at);
        return true;
    }
    // Points the link that names the file at a new file, or, through a link to a link, the
    // first link at a new middle link: made again (`ln -sfn`) or a new link renamed over it.
    void retarget() {
        const std::string next = folder_ + "/" + nextName();
        test::writeFile(next, markedText(anyEncoding()));
        std::string link = chain_.back();
        std::string target = next;
        if (chain_.size() == 2 && pick(2) == 0) {
            const std::string middle = dir_.file("links/mid-" + std::to_string(files_));
            ASSERT_EQ(symlink(next.c_str(), middle.c_str()), 0);
            link = chain_.front();
            target = middle;
            chain_.back() = middle;
        }
        const bool byRename = pick(2) == 0;
        note(std::string(byRename ? "rename a link over " : "relink ") +
             std::filesystem::path(link).filename().string() + " to " +
             std::filesystem::path(target).filename().string());
        if (byRename) {
            const std::string fresh = link + ".next";
            ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
            ASSERT_EQ(std::rename(fresh.c_str(), link.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(link.c_str()), 0);
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        }
    }
    // Points the release link on the path at a new release folder that holds a log of the name the
    // path reaches, as a deploy does: made again (`ln -sfn`) or a new link renamed over it
    // (`mv -T`).
    void retargetRelease() {
        const std::string name = std::filesystem::path(file()).filename().string();
        const std::string release = "pods/uid" + std::to_string(releases_++);
        std::filesystem::create_directories(dir_.file(release + "/c"));
        test::writeFile(dir_.file(release + "/c/" + name), newLog());
        const std::string link = dir_.file("release");
        const bool byRename = pick(2) == 0;
        note(std::string(byRename ? "rename a release link over release to "
                                  : "relink release to ") +
             release);
        if (byRename) {
            ASSERT_EQ(symlink(release.c_str(), (link + ".next").c_str()), 0);
            ASSERT_EQ(std::rename((link + ".next").c_str(), link.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(link.c_str()), 0);
            ASSERT_EQ(symlink(release.c_str(), link.c_str()), 0);
        }
    }
    // Moves the folder above the log's own away (the release folder the path leads to, or base)
    // and makes the path again with a new log at it.
    void replaceFolderAbove() {
        const std::filesystem::path named = file();
        const std::filesystem::path above = named.parent_path().parent_path();
        note("move " + above.filename().string() + " away, make it again");
        const std::string away = above.string() + ".old-" + std::to_string(foldersMoved_++);
        ASSERT_EQ(std::rename(above.c_str(), away.c_str()), 0);
        std::filesystem::create_directories(named.parent_path());
        test::writeFile(named.string(), newLog());
    }
    // A log as a service starts it: with a byte-order mark or without.
    std::string newLog() {
        return pick(2) ? markedText(anyEncoding()) : text(TextEncoding::UTF8, mostLines());
    }
    // Once the file settled: removes the file the path names, leaves the path without one (or with
    // a folder or a FIFO there) until the resolver gave up, checks that the last lines are kept,
    // and creates a file there again. "" or what differed.
    std::string removeAndCreateLate() {
        std::string difference = settle();
        if (!difference.empty()) return "before the removal: " + difference;
        const std::string gone = file();
        const std::string kept = test::readAll(gone);
        const int attempts = source_.rotationAttemptsForTest();
        const uint64_t generationBefore = source_.generationId();
        const int standIn = pick(4);
        note(standIn == 1   ? "remove, a folder there"
             : standIn == 2 ? "remove, a FIFO there"
                            : "remove");
        if (unlink(gone.c_str()) != 0) return "cannot remove " + gone;
        if (standIn == 1 && mkdir(gone.c_str(), 0700) != 0) return "cannot make a folder";
        if (standIn == 2 && mkfifo(gone.c_str(), 0600) != 0) return "cannot make a FIFO";
        if (follow_ == Follow::Polled) source_.pollForChanges();
        // Watched: the resolver looks at the path left empty, and gives up a few pauses later
        // (a series under way may have used some of its tries already). The file comes back
        // well after that.
        if (source_.isWatching() &&
            !test::waitFor([&] { return source_.rotationAttemptsForTest() > attempts; })) {
            return "the resolver never looked at the path left empty";
        }
        std::this_thread::sleep_for(kSettle * kMostFailures * 4);
        // The view may still be filtering the text it had: waited for, then both compared.
        test::waitFor(
            [&] {
                difference = test::indexDifference(source_, kept);
                if (difference.empty()) difference = test::viewDifference(*view_, kept, "ERROR");
                return difference.empty();
            },
            20s);
        if (!difference.empty()) {
            return "with no file at the path: " + difference + " (generation " +
                   std::to_string(generationBefore) + " -> " +
                   std::to_string(source_.generationId()) + ")";
        }
        if (standIn == 1) rmdir(gone.c_str());
        if (standIn == 2) unlink(gone.c_str());
        note("create again");
        test::writeFile(gone, pick(2) ? markedText(anyEncoding()) : text(TextEncoding::UTF8, 300));
        return "";
    }
    // Writes over text in the middle of the file and appends right after, as a redaction tool or
    // dd conv=notrunc does while the service keeps logging: a unit becomes a line feed, or letters
    // replace as many units of a line. Anywhere in a short file; in a longer one within a block
    // the source samples. Now and then within a block that the growth drops from the sample, as
    // it doubles the sample's stride. False when the file is too short to have text away from its
    // ends.
    bool overwriteInsideAndGrow() {
        const TextEncoding now = encoding();
        const uint64_t unit = codeUnitSize(now);
        const uint64_t size = this->size();
        if (size < 2 * kNearAnEnd + 16 * unit) return false;
        uint64_t from = kNearAnEnd;
        uint64_t to = size - kNearAnEnd;
        uint64_t growth = 0;
        const bool beforeADoubling = pick(4) == 0 && blockBeforeADoubling(size, from, to, growth);
        if (!beforeADoubling && size > SparseLineIndex::kWholeTextBytes) {
            const std::vector<uint64_t> ends = SparseLineIndex::sampleEnds(size);
            to = ends[random_() % ends.size()];
            from = to - SparseLineIndex::kDigestBytes;
        }
        const uint64_t at = aligned(from + random_() % (to - from - 8 * unit), now);
        std::string letters;
        if (pick(2) == 0) {
            const std::string bytes = test::readAll(path_);
            for (uint64_t u = at; letters.size() < 8 && u + unit <= to; u += unit) {
                const uint16_t was = codeUnitAt(reinterpret_cast<const uint8_t*>(&bytes[u]), now);
                if (was == kLineFeed || was == kCarriageReturn) break;
                letters += "ERRORXYZ"[letters.size()];
            }
        }
        const std::string ascii = letters.empty() ? "\n" : letters;
        note((letters.empty() ? "a line feed at " : "same-width \"" + letters + "\" at ") +
             std::to_string(at) + ", append" +
             (growth ? " " + std::to_string(growth) + " bytes or more" : ""));
        test::overwriteInPlace(path_, encoded(ascii, now), at);
        std::string more = text(now, 20);
        while (more.size() < growth) more += text(now, 300);
        test::appendTo(path_, more);
        return true;
    }
    // A sampled block of a file of `size` that ends at an odd multiple of the sample's stride,
    // away from the file's last bytes, as [from, to); and the bytes to append for the stride to
    // double, which drops that block from the sample. False when there is none.
    bool blockBeforeADoubling(uint64_t size, uint64_t& from, uint64_t& to, uint64_t& growth) {
        const std::vector<uint64_t> ends = SparseLineIndex::sampleEnds(size);
        if (ends.size() < 2) return false;
        const uint64_t stride = ends[1] - ends[0];
        std::vector<uint64_t> odd;
        for (const uint64_t end : ends) {
            if (end / stride % 2 == 1 && end + kNearAnEnd + SparseLineIndex::kDigestBytes <= size)
                odd.push_back(end);
        }
        if (odd.empty()) return false;
        to = odd[random_() % odd.size()];
        from = to - SparseLineIndex::kDigestBytes;
        growth = (SparseLineIndex::kSampledBlocks + 1) * stride - size;
        return true;
    }
    // `count` lines of ASCII text, every third an error, each with a number of its own.
    std::string errorEveryThirdLine(int count, const std::string& tag) {
        std::string ascii;
        for (int i = 0; i < count; ++i) {
            ascii += (i % 3 ? "INFO " : "ERROR ") + tag + " " + std::to_string(i) + " " +
                     std::to_string(random_() % 1000) + (i % 3 ? " served\n" : " failed\n");
        }
        return ascii;
    }
    // Where in a text of `size` bytes the source compares it: its first and last bytes, or one of
    // the blocks its index samples.
    std::pair<uint64_t, uint64_t> comparedStretch(uint64_t size) {
        const uint64_t edge = std::min(size, SparseLineIndex::kDigestBytes);
        const std::vector<uint64_t> ends = SparseLineIndex::sampleEnds(size);
        const int which = pick(static_cast<int>(ends.size()) + 2);
        if (which == 0) return {0, edge};
        if (which == 1) return {size - edge, size};
        return {ends[which - 2] - SparseLineIndex::kDigestBytes, ends[which - 2]};
    }
    // The offset of the word "ERROR" of an error line starting in [from, to) of `bytes`; the first
    // one after `from` when none starts there.
    static uint64_t errorWordIn(const std::string& bytes, uint64_t from, uint64_t to) {
        size_t at = bytes.rfind("\nERROR ", to > 8 ? to - 8 : 0);
        if (at == std::string::npos || at + 1 < from) at = bytes.find("\nERROR ", from);
        return at == std::string::npos ? bytes.find("ERROR ") : at + 1;
    }
    // A viewer reading the first two lines of `source` over and over on a thread of its own,
    // until it goes away.
    class FirstLinesReader {
      public:
        explicit FirstLinesReader(LocalFileSource& source)
            : thread_([this, &source] {
                  std::string text;
                  while (!stop_.load()) {
                      for (uint64_t line = 0; line < 2; ++line) source.readLine(line, text);
                      std::this_thread::sleep_for(100us);
                  }
              }) {}
        ~FirstLinesReader() {
            stop_ = true;
            thread_.join();
        }

      private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
    // A log of 2,000 lines opened with a filtered view and a search at once, and 0-2 ms later a
    // line feed written into an error line where the source compares the file, and a line
    // appended; followed as the seed's log is. "" or what differed.
    std::string openSearchAndWriteAMomentLater() {
        const std::string path = folder_ + "/" + nextName();
        const std::string text = errorEveryThirdLine(2000, "opened");
        test::writeFile(path, text);
        const auto [from, to] = comparedStretch(text.size());
        const uint64_t at = errorWordIn(text, from, to) + 2 + pick(4);
        const auto pause = std::chrono::microseconds(pick(2001));
        note("open " + std::filesystem::path(path).filename().string() +
             " with a search, a line feed at " + std::to_string(at) + " and an append " +
             std::to_string(pause.count()) + " us later");
        LocalFileSource fresh;
        if (!fresh.open(path)) return "cannot open " + path;
        fresh.setRotationTimingForTest(kSettle, kMostFailures);
        std::string difference;
        {
            LogView view(&fresh);
            SearchEngine search;
            search.setPattern("ERROR");
            FirstLinesReader reader(fresh);
            fresh.startIndexing(nullptr, nullptr);
            view.setFilter(std::make_unique<RegexFilter>("error", true, false));
            search.searchAsync(&fresh, nullptr, nullptr, nullptr);
            if (follow_ == Follow::Watched) fresh.startWatching();
            std::this_thread::sleep_for(pause);
            test::overwriteInPlace(path, "\n", at);
            test::appendTo(path, "INFO appended after the open\n");
            if (follow_ == Follow::Polled) fresh.pollForChanges();
            difference = test::settledDifference(fresh, view, path, "ERROR", 20s);
            if (difference.empty()) difference = searchDifference(search, fresh, path);
            fresh.quiesce();
        }
        fresh.close();
        return difference;
    }
    // "" when `search`, extended over what was appended, holds the lines of the file at `path`
    // that hold "ERROR", else the first difference.
    static std::string searchDifference(SearchEngine& search, LocalFileSource& source,
                                        const std::string& path) {
        search.waitForCompletion();
        std::atomic<bool> extended{false};
        search.searchIncrementalAsync(&source, nullptr,
                                      [&](bool, const char*) { extended = true; });
        if (!test::waitFor([&] { return extended.load(); }, 20s)) return "the search never ended";
        search.waitForCompletion();
        const std::string bytes = test::readAll(path);
        const auto lines = test::linesOfFile(bytes);
        std::vector<uint64_t> expected;
        for (uint64_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.find("ERROR") != std::string::npos) expected.push_back(i);
        }
        const MatchResult found = search.resultCopy();
        if (found.count() != expected.size()) {
            return "matches " + std::to_string(found.count()) + ", file " +
                   std::to_string(expected.size());
        }
        for (uint64_t i = 0; i < expected.size(); ++i) {
            if (found.at(i) != expected[i]) {
                return "match " + std::to_string(i) + " line " + std::to_string(found.at(i)) +
                       ", file line " + std::to_string(expected[i]);
            }
        }
        return "";
    }
    // Once the file settled: truncates the log and refills it with 50,000 lines of other text;
    // during the filter pass that follows, an error line written over where the source compares
    // the file, and a line appended. "" or what differed.
    std::string refillAndWriteDuringThePass() {
        std::string difference = settle();
        if (!difference.empty()) return "before the refill: " + difference;
        const std::string refill = errorEveryThirdLine(50000, "refilled");
        const auto [from, to] = comparedStretch(refill.size());
        const uint64_t at = errorWordIn(refill, from, to);
        note("truncate, refill, write over the error at " + std::to_string(at) +
             " during the pass, append");
        FirstLinesReader reader(source_);
        const uint64_t generation = source_.generationId();
        // Emptied, and refilled a moment later: a look may find the file empty in between.
        if (truncate(path_.c_str(), 0) != 0) return "cannot truncate";
        if (follow_ == Follow::Polled && pick(2)) source_.pollForChanges();
        std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
        test::appendTo(path_, refill);
        if (follow_ == Follow::Polled) source_.pollForChanges();
        // The pass that follows the new generation: the write lands while it runs, or right
        // after it.
        test::waitFor([&] { return source_.generationId() > generation && view_->isFiltering(); },
                      2s);
        std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
        test::overwriteInPlace(path_, "INFO  ", at);
        test::appendTo(path_, "INFO appended after the refill\n");
        return "";
    }
    static std::string encoded(const std::string& ascii, TextEncoding encoding) {
        if (encoding == TextEncoding::UTF8) return ascii;
        return test::encodeWithMark(ascii, encoding).substr(2);
    }
    std::string markedText(TextEncoding encoding) {
        const std::string mark = encoding == TextEncoding::UTF8
                                     ? std::string("\xEF\xBB\xBF")
                                     : test::encodeWithMark("", encoding);
        return mark + text(encoding, mostLines());
    }
    void note(const std::string& what) { log_ += (log_.empty() ? "" : ", ") + what; }

    // Brings the source to look at the file the way it follows it, once, then waits.
    std::string settle() {
        if (follow_ == Follow::Polled) {
            source_.pollForChanges();
        } else if (!source_.isWatching()) {
            source_.startWatching();
        }
        return test::settledDifference(source_, *view_, path_, "ERROR", 20s);
    }

    std::mt19937 random_;
    const Follow follow_;
    test::TempDir dir_;
    std::string folder_;  // where the logs are made, as the path reaches it
    int releases_ = 0;    // release folders made, when the logs are reached through one
    int foldersMoved_ = 0;
    std::string path_;  // the log's own name, or the first link of a chain that ends there
    std::vector<std::string> chain_;  // the links from path_ on, the last naming the file
    int files_ = 0;
    std::string log_;
    LocalFileSource source_;
    std::unique_ptr<LogView> view_;  // destroyed before the source is closed
};

void runSeeds(Follow follow) {
    const int first = environmentNumber("OMBRIX_FILE_OPS_FIRST_SEED", 1);
    const int seeds = environmentNumber("OMBRIX_FILE_OPS_SEEDS", kDefaultSeeds);
    for (int seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FileOperations operations(static_cast<uint32_t>(seed), follow);
        const std::string difference = operations.run();
        ASSERT_EQ(difference, "");
    }
}

TEST(LocalFileOperations, AWatchedFileShowsWhatItHolds) {
    runSeeds(Follow::Watched);
}

TEST(LocalFileOperations, APolledFileShowsWhatItHolds) {
    runSeeds(Follow::Polled);
}

}  // namespace
}  // namespace ombrix
