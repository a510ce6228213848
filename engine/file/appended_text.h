// AppendedText: the text appended to an indexed file, as the index's extension reads it.
//
// Confined to one thread (the one extending the index). Reads with pread, a chunk at a time.
// Each chunk is held with a few KiB before it and the unit after it (which decides a CR at its
// end), so that digests of where the text ends are taken from the very bytes that were counted.
// A read that comes back short is where the file ends now.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/file/line_end_digest.h"
#include "engine/file/line_terminators.h"
#include "engine/file/text_encoding.h"

namespace ombrix {

class MMapReader;

class AppendedText {
  public:
    // Reads [held, from) and the unit after it at once: the end of the text already indexed,
    // to compare with its digests. Chunks then follow from `from` up to `to`, each with the
    // `keep` bytes before it. `reader` must outlive this object.
    AppendedText(MMapReader& reader, uint64_t held, uint64_t from, uint64_t to, uint64_t keep);

    // Whether the file still held all of [held, from).
    bool intact() const { return intact_; }
    // Whether the bytes from `offset` on were read (those of [held, from) among them).
    bool holds(uint64_t offset) const { return offset >= heldBegin_; }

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

    // The digest of the held bytes [begin, end).
    LineEndDigest digest(uint64_t begin, uint64_t end) const;
    // The digest of the `keep` bytes before `end`, a line start in the current chunk.
    LineEndDigest digestBefore(uint64_t end) const;
    // The digest of the text's first bytes up to `end`, at most `keep` of them; none when the
    // reads did not start at the text's start.
    std::optional<LineEndDigest> leadingDigest(uint64_t end) const;

  private:
    MMapReader& reader_;
    const TextEncoding encoding_;
    const uint64_t unit_;
    const uint64_t first_;  // where the text starts, after a byte-order mark
    const uint64_t keep_;
    std::vector<uint8_t> bytes_;  // the file's bytes from heldBegin_
    std::vector<uint8_t> head_;   // the text's first bytes, when the reads began there
    uint64_t heldBegin_;
    uint64_t chunkBegin_;
    uint64_t chunkEnd_;
    uint64_t end_;
    bool intact_ = false;
};

}  // namespace ombrix
