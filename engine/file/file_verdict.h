// What happened to the file at a followed path since its source last brought its index in line
// with it, decided from what one look found: the path's identity through its links, the held
// file's size and modification time, and bounded checks of the text already indexed.
//
// FileLook: a value. TextChecks: asked on the looking thread, only as the decision needs them.
// decideFileVerdict: pure; it reads nothing but what it is handed.
#pragma once

#include <cstdint>
#include <string_view>

namespace ombrix {

enum class FileVerdict {
    Nothing,           // the index holds what the file holds
    Append,            // the file grew and still holds the text indexed: index what was added
    Rewrite,           // the file no longer holds the text indexed: read it afresh
    RewriteSuspected,  // a new modification time at the same size: written over in place, or an
                       // append whose new size is yet to show; read afresh a settle time after
                       // the first look that saw it, unless it grows meanwhile and still holds
                       // the text indexed
    Replaced,          // the path names another file: open that one
    Gone,              // the path names no file (nothing, a folder, a FIFO): keep the last lines
    Back,              // the path names the held file, whose watch was lost: watch it again
};

std::string_view nameOf(FileVerdict verdict);

struct FileLook {
    // What the source's path names now, through its links; NotLooked when the look does not ask
    // (the catch-up after a build of a source nobody watches).
    enum class Path { NotLooked, HeldFile, OtherFile, NoFile };
    Path path = Path::NotLooked;
    // Watching was asked for, and the watch is not in place.
    bool watchLost = false;

    // The held file, as one stat found it, and what the index was last brought in line with.
    uint64_t size = 0;
    int64_t modified = 0;
    uint64_t seenSize = 0;
    int64_t seenModified = 0;
    // A build runs: its catch-up looks at the file again when it ends.
    bool building = false;
    // A change could not be taken up (something failed halfway): the index may be wrong.
    bool mustReread = false;
    // A rewrite suspected at this very size and generation waited its settle time.
    bool rewriteDue = false;
};

// The checks of the text already indexed, each at a bounded cost.
class TextChecks {
  public:
    virtual ~TextChecks() = default;
    // Whether the file still holds the text the index describes: all of it while it is short,
    // else its first and last bytes and a sample of blocks between.
    virtual bool holdsIndexedText() = 0;
    // Whether the file's first bytes name the byte-order mark the text was read with. Asked only
    // of a text shorter than the longest mark, which may have been the first bytes of one.
    virtual bool keepsItsMark() = 0;
};

// The one verdict on what `look` found; asks `checks` only what it needs.
FileVerdict decideFileVerdict(const FileLook& look, TextChecks& checks);

}  // namespace ombrix
