/*
 * engine_bridge.h: the flat C interface of the Ombrix engine, the only way the application and
 * the server reach it. Compiles as C and as C++.
 *
 * Conventions, stated once for every call below:
 *  (1) Handles are opaque struct pointers. The caller owns each handle from the call that makes
 *      it until the matching close or destroy call, and must not use it afterwards.
 *  (2) Strings are NUL-terminated UTF-8, owned by the caller; the engine copies what it keeps.
 *  (3) Text getters copy at most `buf_len - 1` bytes and a NUL into the caller's buffer and return
 *      the full length in bytes, so a result >= buf_len means the text was cut. They return -1,
 *      leaving the buffer untouched, when there is no such text or `buf_len` is 0. Buffer lengths
 *      are size_t.
 *  (4) Booleans are int: 1 true, 0 false.
 *  (5) Line numbers are 0-based uint64_t; all bits set (UINT64_MAX) means no line.
 *  (6) A null handle, string or buffer gives the call's neutral result: 0, -1, nothing, or what
 *      the call states.
 *  (7) Callbacks are a function pointer plus a `void* user` handed back as the first argument;
 *      each call says on which thread its callbacks run. Strings given to a callback are valid
 *      only during the call.
 *  (8) No C++ exception leaves a call; a call that fails gives its neutral result.
 */
#ifndef OMBRIX_ENGINE_BRIDGE_H
#define OMBRIX_ENGINE_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sources ---------------------------------------------------------------------------------
 * A source is an opened log: a memory-mapped local file or a followed pod log stream. A file's
 * lines are indexed on an engine thread of its own; the line count stays 0 until that first
 * index is complete. Encodings: 0 UTF-8 (also without a byte-order mark), 1 UTF-16LE,
 * 2 UTF-16BE. Generations start at 1 and rise whenever line numbers held so far become void.
 */
typedef struct ox_source ox_source;

/* Opens a local regular file and starts indexing it. Null when the file cannot be opened or
 * stat'ed, or is a directory, FIFO or device (refused at once, never blocking). */
ox_source* ox_open(const char* path);

/* Stops the source's background work, closes it and frees the handle. Every view of the source
 * must be destroyed and every search on it stopped first. */
void ox_close(ox_source* src);

/* 1 for a pod log stream, 0 for a file. */
int ox_source_is_k8s(ox_source* src);

/* Lines of a file's completed index (0 until the first build completes), or a pod stream's
 * buffered lines. */
uint64_t ox_line_count(ox_source* src);

/* 1 once the line index is complete; always 1 for a pod stream. */
int ox_index_complete(ox_source* src);

/* Copies line `line`'s raw bytes in the source's encoding, without terminator (UTF-16 bytes may
 * include NULs, all counted); line 0 starts after a byte-order mark; lines are cut at 1 MiB.
 * Returns the full length, or -1 for a line that does not exist. */
int64_t ox_get_line(ox_source* src, uint64_t line, char* buf, size_t buf_len);

/* A file's mapped size in bytes as last read; a pod stream's number of buffered lines. */
uint64_t ox_file_size(ox_source* src);

/* The file's encoding; 0 for a pod stream. */
int ox_source_encoding(ox_source* src);

/* The source's generation. */
uint64_t ox_source_generation(ox_source* src);

/* The file's inode number, the same for two handles on one file; 0 for a pod stream. */
uint64_t ox_source_file_id(ox_source* src);

/* Indexing progress in [0, 1]: 1.0 once complete, for a pod stream and for null. */
float ox_source_index_progress(ox_source* src);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_ENGINE_BRIDGE_H */
