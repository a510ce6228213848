// LineScanner: walks a byte range of a file line by line, handing out zero-copy views into the
// mapped window and copying only a line that crosses a window edge.
// Confined to one thread; lives for one pass over one range.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/file/mmap_reader.h"

namespace ombrix {

class LineScanner {
  public:
    // Scans the lines starting in [start, min(end, the reader's size now)). `reader` must outlive
    // the scanner; a null reader scans like an empty UTF-8 file.
    LineScanner(MMapReader* reader, uint64_t start, uint64_t end);
    LineScanner(const LineScanner&) = delete;
    LineScanner& operator=(const LineScanner&) = delete;

    // Advances to the next line; false when the scan is over.
    bool next();

    // The current line without its terminator, cut to 1 MiB; valid until the next call of next()
    // (or longer through lineSlice(), which shares the bytes' owner).
    std::string_view line() const { return line_; }
    LineSlice lineSlice() const { return {line_, lineOwner_}; }
    uint64_t lineStart() const { return lineStart_; }
    bool terminated() const { return terminated_; }
    // Where the next line starts.
    uint64_t position() const { return position_; }

  private:
    bool loadChunk();
    bool slowLine();
    void setLine(const uint8_t* from, uint64_t length);
    bool keepWithinLiveSize();

    MMapReader* reader_;
    uint64_t end_;
    uint64_t position_;
    uint64_t fileSize_;
    TextEncoding encoding_;
    uint64_t unit_;

    std::shared_ptr<MMapWindow> chunk_;  // the window holding position_, when mapped
    uint64_t chunkStart_ = 0;            // file offset of the chunk's first byte
    uint64_t chunkEnd_ = 0;              // min(window end, end_)

    std::string_view line_;
    std::shared_ptr<const void> lineOwner_;
    uint64_t lineStart_ = 0;
    bool terminated_ = false;
};

}  // namespace ombrix
