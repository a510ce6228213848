// AppendedText: the text appended to an indexed file, as the index's extension reads it.
//
// Confined to one thread (the one extending the index). Reads with pread, a chunk at a time.
// Each chunk is held with a few KiB before it and the unit after it (which decides a CR at its
// end), so that the digest of where the text ends is taken from the very bytes that were
// counted; so are the file's first bytes while the reads began at its start. The bytes before
// the first chunk come in the same read as that chunk. A read that comes back short is where
// the file ends now.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/file/block_digest.h"
#include "engine/file/line_terminators.h"
#include "engine/file/text_encoding.h"

namespace ombrix {

class MMapReader;

class AppendedText {
  public:
    // Reads the `keep` bytes before `from` (fewer at the start of the file) and the first chunk
    // at once; chunks then follow up to `to`. `reader` must outlive this object.
    AppendedText(MMapReader& reader, uint64_t from, uint64_t to, uint64_t keep);

    // Whether the file still reached `from`.
    bool intact() const { return intact_; }

    // Reads the next chunk; false once the text is over.
    bool next();
    uint64_t chunkBegin() const { return chunkBegin_; }
    uint64_t chunkEnd() const { return chunkEnd_; }
    // Where the text ends: `to`, or where a read found the file ending.
    uint64_t end() const { return end_; }
    // The byte at `offset`, one of those held.
    const uint8_t* at(uint64_t offset) const { return bytes_.data() + (offset - heldBegin_); }
    // What follows the current chunk.
    terminators::Follow follow() const;

    // The digest of the `keep` bytes before `end` (fewer at the start of the file); `end` lies
    // in the current chunk or is its end.
    BlockDigest digestBefore(uint64_t end) const;
    // The digest of the file's first bytes up to `end`, at most `keep` of them; none when the
    // reads did not start at the start of the file.
    std::optional<BlockDigest> leadingDigest(uint64_t end) const;

  private:
    // The bytes to read for a chunk starting at `begin`, the unit after it included.
    uint64_t chunkSize(uint64_t begin) const;
    // Takes the chunk starting at `begin` that a read of `asked` bytes gave `got` of.
    void takeChunk(uint64_t begin, uint64_t got, uint64_t asked);

    MMapReader& reader_;
    const TextEncoding encoding_;
    const uint64_t unit_;
    const uint64_t keep_;
    std::vector<uint8_t> bytes_;  // the file's bytes from heldBegin_
    std::vector<uint8_t> head_;   // the file's first bytes, when the reads began there
    uint64_t heldBegin_;
    uint64_t chunkBegin_;
    uint64_t chunkEnd_;
    uint64_t end_;
    bool intact_ = false;
    bool firstRead_ = false;  // the first chunk is held, and next has yet to hand it out
};

}  // namespace ombrix
