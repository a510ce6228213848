// The engine's line-source interface and the records that travel with it.
//
// ILogSource: implemented by the local file source and the pod stream source; each
// implementation states its own thread rule (both are thread-safe). ISourceObserver: called on
// the source's notifying thread with the source's observer lock held, so an observer must not
// subscribe or unsubscribe from inside a notification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/file/mmap_reader.h"

namespace ombrix {

struct AppendEvent {
    uint64_t generation = 0;
    // Ends before and after the append: bytes for a file, lines for a pod stream.
    uint64_t previousEnd = 0;
    uint64_t newEnd = 0;
    // The first line an observer must read (again): a provisional last line is announced anew.
    uint64_t firstNewLine = 0;
};

struct SourceState {
    std::string identity;  // the file path, or a pod stream's identity
    uint64_t id = 0;       // the file's inode number
    uint64_t size = 0;     // mapped bytes
    uint64_t generation = 0;
};

class ISourceObserver {
  public:
    virtual ~ISourceObserver() = default;
    virtual void onAppend(const AppendEvent& event) = 0;
    // The content was replaced from the start: every line number held so far is void.
    virtual void onTruncate(uint64_t newGeneration) = 0;
    // The source now reads a different file or stream: every line number held so far is void.
    virtual void onRotate(uint64_t newGeneration) = 0;
    virtual void onError(const std::string& message) = 0;
};

class ILogSource {
  public:
    virtual ~ILogSource() = default;
    // The line's raw bytes without terminator, at most 1 MiB; owner-less when there is no such
    // line.
    virtual LineSlice getLine(uint64_t line) = 0;
    // Replaces `text` with the line's bytes, or empties it when there is no such line.
    virtual void readLine(uint64_t line, std::string& text) = 0;
    virtual uint64_t estimatedLineCount() const = 0;
    virtual bool isIndexComplete() const = 0;
    // Nanoseconds since the Unix epoch of the line's first recognisable timestamp.
    virtual std::optional<int64_t> getTimestamp(uint64_t line) = 0;
    virtual uint32_t sourceId() const = 0;
    virtual SourceState state() const = 0;
    // Starts at 1; raised whenever held line numbers become void.
    virtual uint64_t generationId() const = 0;
    // Observers are not owned; one subscribed twice is notified twice.
    virtual void subscribe(ISourceObserver* observer) = 0;
    // Removes every occurrence.
    virtual void unsubscribe(ISourceObserver* observer) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace ombrix
