#include "engine/search/whole_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine/file/line_block_reader.h"
#include "engine/file/line_index.h"
#include "engine/file/local_file_source.h"
#include "engine/file/text_conversion.h"

namespace ombrix {
namespace {

constexpr size_t kSearchBlock = 64 << 10;

class Descriptor {
  public:
    // Owns `fd`, a private duplicate, so that the source's reader may close or reopen its own
    // meanwhile.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

uint64_t liveSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// pread of [start, end) into `bytes`; fewer bytes when the file ends first.
void readBytes(int fd, uint64_t start, uint64_t end, std::string& bytes) {
    bytes.resize(end - start);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
}

// Where the text of a line ends: its first CR or LF unit at or after `from` (a terminator, or a
// final CR that may still become one), else the end of the file. `from` lies on a unit.
uint64_t findTextEnd(int fd, TextEncoding encoding, uint64_t from) {
    std::vector<uint8_t> block(kSearchBlock);
    const size_t unit = codeUnitSize(encoding);
    for (uint64_t at = from;;) {
        const ssize_t n = pread(fd, block.data(), block.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return at;
        const size_t got = static_cast<size_t>(n);
        const size_t found = lineEndOffset(block.data(), got, encoding);
        if (found != std::string_view::npos) return at + found;
        // A trailing partial unit is read again with the next block.
        const size_t whole = got - got % unit;
        if (whole == 0) return at + got;
        at += whole;
    }
}

}  // namespace

bool testFileLine(int fd, TextEncoding encoding, uint64_t start, uint64_t end, std::string& scratch,
                  const LineTest& test) {
    if (end <= start) return test(std::string_view());
    static const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t mapStart = start - start % kPage;
    const std::shared_ptr<MMapWindow> window = MMapWindow::map(fd, mapStart, end - mapStart);
    if (!window) {
        // No room to map it: a copy still gives the right verdict.
        std::string bytes;
        readBytes(fd, start, end, bytes);
        return test(lineTextAsUtf8(bytes, encoding, scratch));
    }
    std::string_view bytes(reinterpret_cast<const char*>(window->data + (start - mapStart)),
                           end - start);
    const bool verdict = test(lineTextAsUtf8(bytes, encoding, scratch));
    if (!window->faulted()) return verdict;
    const uint64_t live = liveSize(fd);
    bytes = bytes.substr(0, live > start ? live - start : 0);
    return test(lineTextAsUtf8(bytes, encoding, scratch));
}

bool testSourceLine(ILogSource& source, uint64_t line, const LineSlice& head, std::string& scratch,
                    const LineTest& test) {
    auto* file = dynamic_cast<LocalFileSource*>(&source);
    const TextEncoding encoding = file ? file->encoding() : TextEncoding::UTF8;
    const auto index = file && head.text.size() >= kMaxLineLength ? file->index() : nullptr;
    const Descriptor fd(index ? file->reader().duplicateDescriptor() : -1);
    if (fd.get() < 0) return test(lineTextAsUtf8(head.text, encoding, scratch));
    // The head holds no line end: the text goes on past it.
    const uint64_t start = index->offsetOfLine(line);
    const uint64_t end = findTextEnd(fd.get(), encoding, start + head.text.size());
    return testFileLine(fd.get(), encoding, start, end, scratch, test);
}

}  // namespace ombrix
