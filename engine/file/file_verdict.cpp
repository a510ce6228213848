#include "engine/file/file_verdict.h"

#include "engine/file/text_encoding.h"

namespace ombrix {
namespace {

// What became of the text of the held file, whatever the path names.
FileVerdict textVerdict(const FileLook& look, TextChecks& checks) {
    // Truncated, or emptied and written again shorter: lines the index counts are gone.
    if (look.size < look.seenSize) return FileVerdict::Rewrite;
    // The build's catch-up looks again when it ends and sees whatever this look would.
    if (look.building) return FileVerdict::Nothing;
    if (look.mustReread) return FileVerdict::Rewrite;
    if (look.size == look.seenSize) {
        // Other bytes, whatever the modification time says: cp -p, rsync --inplace -t and
        // utimensat restore it.
        if (!checks.holdsIndexedText()) return FileVerdict::Rewrite;
        if (look.rewriteDue) return FileVerdict::Rewrite;
        // An empty file holds nothing to write over: its new time is its truncation's, which a
        // look may see after its new size.
        if (look.modified != look.seenModified && look.size > 0) {
            return FileVerdict::RewriteSuspected;
        }
        return FileVerdict::Nothing;
    }
    // Text written into a file shorter than a byte-order mark may begin with one, or have been
    // the first bytes of one: every line then reads otherwise.
    if (look.seenSize < kLongestMark && !checks.keepsItsMark()) return FileVerdict::Rewrite;
    // Size alone cannot tell growth from text written over and then grown, nor does a new time
    // seen at the old size: growth is an append only once the old text is known unchanged.
    if (!checks.holdsIndexedText()) return FileVerdict::Rewrite;
    return FileVerdict::Append;
}

}  // namespace

std::string_view nameOf(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Nothing:
            return "nothing";
        case FileVerdict::Append:
            return "append";
        case FileVerdict::Rewrite:
            return "rewrite";
        case FileVerdict::RewriteSuspected:
            return "rewrite suspected";
        case FileVerdict::Replaced:
            return "replaced";
        case FileVerdict::Gone:
            return "gone";
        case FileVerdict::Back:
            return "back";
    }
    return "?";
}

FileVerdict decideFileVerdict(const FileLook& look, TextChecks& checks) {
    switch (look.path) {
        case FileLook::Path::OtherFile:
            return FileVerdict::Replaced;
        case FileLook::Path::NoFile: {
            // The held file is still read, and followed: a file moved away may still be written
            // until its replacement is there.
            const FileVerdict text = textVerdict(look, checks);
            return text == FileVerdict::Nothing ? FileVerdict::Gone : text;
        }
        case FileLook::Path::HeldFile:
            if (look.watchLost) return FileVerdict::Back;
            return textVerdict(look, checks);
        case FileLook::Path::NotLooked:
            break;
    }
    return textVerdict(look, checks);
}

}  // namespace ombrix
