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

/* Opens a local regular file and starts indexing it. `path` is the file's name as the file
 * system has it, UTF-8 or not. Null when the file cannot be opened or stat'ed, or is a
 * directory, FIFO or device (refused at once, never blocking). */
ox_source* ox_open(const char* path);

/* Stops the source's background work, closes it and frees the handle. Every view of the source
 * must be destroyed first. A search handle may outlive the source: a run still reading it then
 * reads a closed source, which stays in memory until that search handle lets go of it. A pod
 * stream's kubectl is asked to stop and the call returns without waiting for it to end: an engine
 * thread finishes closing the stream (the process group is killed when it has not ended after a
 * short wait), and the process waits for that thread when it exits. */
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

/* How many lines have left the front of a pod stream's buffer since it was opened: the oldest
 * lines whenever its buffer was halved, and every line when kubectl was started again and the
 * buffer emptied. Line n of the stream now is line n + that count of all it ever buffered, so a
 * holder of line numbers of an earlier generation knows which of its lines are still there, and
 * under which numbers. Stores the generation the count belongs to, read together with it, in
 * `*generation` when that is not null. 0 for a file source, whose new generations renumber its
 * lines without dropping any from the front (its generation is still stored), and for null
 * (generation 0). */
uint64_t ox_source_lines_dropped(ox_source* src, uint64_t* generation);

/* The file's inode number, the same for two handles on one file; 0 for a pod stream. */
uint64_t ox_source_file_id(ox_source* src);

/* Indexing progress in [0, 1]: 1.0 once complete, for a pod stream and for null. */
float ox_source_index_progress(ox_source* src);

/* ---- Watching --------------------------------------------------------------------------------
 * A watched file source follows its file: appended lines are indexed and reported through the
 * new-lines callback of its views; a file that shrinks, or no longer holds the text its index
 * describes (written over in place, emptied and written again), is indexed afresh, its encoding
 * and byte-order mark found again, and a file deleted or moved to another name is followed to
 * the new file that appears under the same path (retried about every 200 ms for about 30 s);
 * both raise the generation. A file written over only between its first and last few KiB is
 * told by its modification time at an unchanged size, and read afresh about 200 ms after a look
 * first saw it, however often the file is polled. Pod streams ignore these calls.
 */

/* Starts watching a file source's file and looks at it at once, in the background: what it went
 * through while it was not watched (lines appended, a rewrite, another file put under its path)
 * is taken up without waiting for its next change. */
void ox_source_start_watching(ox_source* src);

/* Stops watching it; a replacement already being looked for is still taken up, but not
 * watched. */
void ox_source_stop_watching(ox_source* src);

/* 1 while a file source's file is watched; for a pod stream, 1 while it streams. */
int ox_source_is_watching(ox_source* src);

/* Stops watching and looking for a replacement until the source is closed: when it returns, no
 * such work runs any more. Call it first when tearing a source down. */
void ox_source_quiesce(ox_source* src);

/* Looks at an unwatched file source's file now instead of waiting for events: lines appended
 * since the last look are indexed before the call returns and reported to the views as a watched
 * append is; a file that shrank or was written over is indexed afresh under a new generation,
 * and another file found under the path (moved away and created again, renamed over) is opened
 * in its place under a new generation before the call returns. Growth during the first index
 * build is taken up when that build ends. Nothing for a watched file, a pod stream or null. */
void ox_source_poll(ox_source* src);

/* ---- Compressed files ------------------------------------------------------------------------
 * A log is read straight from disk, so a compressed one would read as lines of binary noise: the
 * application and the server refuse it, recognised by its first bytes alone (its name plays no
 * part), and show the command that unpacks it. Formats: 0 none, 1 gzip, 2 zstd, 3 xz, 4 bzip2,
 * 5 zip.
 */

/* The compressed format of the regular file at `path` (its name as the file system has it, UTF-8
 * or not), from its first 6 bytes at most; 0 for a file that is not compressed, cannot be opened
 * or is not a regular file (a FIFO or device is never read, so this never blocks). */
int ox_compressed_format(const char* path);

/* The format's name: "gzip", "zstd", "xz", "bzip2" or "zip"; -1 for 0 or an unknown number. */
int64_t ox_compressed_format_name(int format, char* buf, size_t buf_len);

/* The shell command that unpacks the file named `file_name` (its last path component as the file
 * system has it, UTF-8 or not) in its own folder, and no other file, whatever the name holds; as
 * ox_shell_command quotes it. -1 for 0 or an unknown format. */
int64_t ox_unpack_command(int format, const char* file_name, char* buf, size_t buf_len);

/* `program`, a space and `file_name` quoted so that bash, zsh and ksh read it back as exactly its
 * bytes, never as an option (a leading "-" gets "./" before it). A name holding a control, a line
 * or paragraph separator, a bidirectional control or a byte that is not UTF-8 is written as
 * $'...' with those as escapes, so the command stays on one line, shows what it names, and is
 * valid UTF-8 when `program` is. */
int64_t ox_shell_command(const char* program, const char* file_name, char* buf, size_t buf_len);

/* ---- Names shown -----------------------------------------------------------------------------
 * A name (of a file, a pod, a container, a namespace; a path or pattern echoed in an answer)
 * reads the same in the application, the server and an alert: the characters below are written
 * as escapes, and each byte that is not UTF-8 as its own escape, by whoever shows it.
 */

/* 1 when code point `code_point` is shown as an escape in a name: the C0 and C1 controls and DEL,
 * the line and paragraph separators (U+2028, U+2029) and the bidirectional controls (U+061C,
 * U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069); else 0. Cheap enough for a call per
 * character. */
int ox_is_shown_escaped(uint32_t code_point);

/* ---- Comparisons -----------------------------------------------------------------------------
 * A comparison reads two files whole into memory and aligns their lines side by side: row r
 * shows a left side beside a right side. Row kinds: 0 unchanged, 1 added, 2 removed, 3 modified;
 * both sides of a row carry the same kind, and the side of an added or removed row that has no
 * line has empty text and line number UINT64_MAX. Lines end where a source's lines end (LF, CR
 * LF or a lone CR), so a side's line number is the one ox_get_line and the views use; texts are
 * the lines' bytes without their line ends (a byte-order mark at the start of line 0 stays); a
 * UTF-16 file's lines are converted to UTF-8, its mark included. Lines are compared whole; a
 * side's text is handed out cut to its first 1 MiB. Word-change spans are byte offsets and
 * lengths into that text. A finished comparison never changes: any number of threads may read
 * one handle at once, but none while it is destroyed.
 * Reading both files needs memory: callers compare ox_diff_estimated_memory_mb with
 * ox_diff_memory_budget_mb first and refuse a comparison whose estimate is above the budget, then
 * compare with ox_diff_files_within, which holds the budget while the files are read: an estimate
 * from samples can be steered by a file built for it.
 */
typedef struct ox_diff ox_diff;

/* Reads and compares two regular files synchronously on the calling thread, without normalising
 * whitespace, case or blank lines; may take long. Null when either path is null, either file
 * cannot be opened or read (or memory runs out), or the two hold more than 2^31 - 1 lines in all.
 * Free with ox_diff_destroy. */
ox_diff* ox_diff_files(const char* left_path, const char* right_path);

/* Reads and compares two files as ox_diff_files does, holding the comparison to `budget_mb` MiB
 * of memory while it runs: the files' text and line ends are counted as they are read, and the
 * moment what the comparison needs for them passes the budget (measured as
 * ox_diff_estimated_memory_mb measures), the reading stops, what was read is freed and the result
 * is null. Files read whole are measured exactly once more before they are compared. On such a
 * refusal `needed_mb` (when not null) receives about the memory the comparison would need, in
 * MiB, judged from what was read: always above `budget_mb`. It receives 0 whenever the result is
 * not that refusal (a comparison, or null for any reason ox_diff_files gives null). */
ox_diff* ox_diff_files_within(const char* left_path, const char* right_path, uint64_t budget_mb,
                              uint64_t* needed_mb);

/* Memory a comparison of the two files needs at its peak, in MiB (at least 1): their text and a
 * cost per line, the line count judged from a sample of each file. 0 when either path is null or
 * either file cannot be opened. */
uint64_t ox_diff_estimated_memory_mb(const char* left_path, const char* right_path);

/* Memory a comparison may use, in MiB: a quarter of the machine's physical memory, or 2048 when
 * that cannot be read. */
uint64_t ox_diff_memory_budget_mb(void);

void ox_diff_destroy(ox_diff* d);

/* Number of rows. */
uint64_t ox_diff_row_count(ox_diff* d);

/* One side of row `row` (side 0 the left, any other value the right): returns the row's kind,
 * writes the side's 0-based line number in its file to `line_no` (when not null) and copies at
 * most `buf_len - 1` bytes of its text and a NUL into `buf`. Unlike the text getters it returns
 * the kind, not the length: a longer text is cut silently. -1, writing nothing, for a row that
 * does not exist or `buf_len` 0. */
int32_t ox_diff_row(ox_diff* d, int32_t side, uint64_t row, uint64_t* line_no, char* buf,
                    size_t buf_len);

/* Copies the first min(count, max) changed spans of one side of a modified row into `offsets`
 * and `lengths` and returns how many were copied; 0 for any other row, a row that does not
 * exist, or max < 1. */
int32_t ox_diff_row_word_changes(ox_diff* d, int32_t side, uint64_t row, uint64_t* offsets,
                                 uint64_t* lengths, int32_t max);

/* Number of hunks: maximal runs of rows that are not unchanged. */
uint64_t ox_diff_hunk_count(ox_diff* d);

/* The first row of hunk `i`; 0 when i < 0 or i >= the hunk count. */
uint64_t ox_diff_hunk_start(ox_diff* d, int32_t i);

/* The encoding side `side`'s file was read in (0 UTF-8, 1 UTF-16LE, 2 UTF-16BE; side 0 the left,
 * any other value the right), and through `has_mark` (when not null) 1 when it began with a
 * byte-order mark, else 0; a UTF-16 file always does. -1, writing nothing, for a null handle. */
int32_t ox_diff_encoding(ox_diff* d, int32_t side, int* has_mark);

/* 1 when row `row` is a modified row whose two lines are the same text once the byte-order mark
 * that begins one of them is taken away: the first lines of two files that differ only in that
 * one file begins with a mark. 0 for any other row, or a row that does not exist. */
int ox_diff_row_differs_by_mark(ox_diff* d, uint64_t row);

/* Writes the numbers of added, removed and modified rows (a modified row counts once) through
 * each pointer that is not null. */
void ox_diff_stats(ox_diff* d, uint64_t* added, uint64_t* removed, uint64_t* modified);

/* ---- Kubernetes ------------------------------------------------------------------------------
 * Listings and pod log streams through the `kubectl` tool found on the PATH of /bin/sh. A null or
 * empty kubeconfig path means kubectl's own default. Listings run kubectl synchronously on the
 * caller's thread (call them off the GUI thread), at most 30 s each and reading at most 4 MiB of
 * its output, and report nothing on failure: a kubectl that is missing, refuses, prints nothing,
 * hangs or floods gives 0 or no callbacks (a hung or flooding one is ended, with its whole
 * process group). ox_k8s_last_failure and ox_k8s_last_error then say why. Whatever a kubectl,
 * of a listing or of a stream, leaves in its process group is killed when it ends, whether it
 * exits by itself or is stopped. A kubeconfig path, namespace, pod, workload or container name
 * that begins with "-" would reach kubectl as an option: every call refuses it before anything
 * starts. Resource kinds: 0 pod, 1 deployment, 2 statefulset, 3 daemonset, 4 job, 5 cronjob,
 * 6 service, 7 replicaset.
 */

/* Called synchronously on the caller's thread once per listed item, in kubectl's order. */
typedef void (*ox_list_callback)(void* user, const char* name, const char* detail);

/* 1 when `kubectl version --client` answers. */
int ox_k8s_available(const char* kubeconfig);

/* One callback per namespace: its name, detail "". Nothing for a null callback. */
void ox_k8s_list_namespaces(const char* kubeconfig, ox_list_callback cb, void* user);

/* One callback per object of `kind` in namespace `ns`: its name and its status column (a pod's
 * phase; "2/3 ready"; a job's "Completed", "Failed" or "Running"; a cron job's schedule; a
 * service's type; an em dash when kubectl had no value). Nothing for a null `ns` or callback or a
 * kind outside 0 to 7 (no process is started). */
void ox_k8s_list_resources(const char* kubeconfig, int32_t kind, const char* ns,
                           ox_list_callback cb, void* user);

/* One callback per container of the first pod named `pod` in `ns`: its containers, then its init
 * containers with detail "init" (others ""). Nothing for a null argument or no such pod. */
void ox_k8s_list_containers(const char* kubeconfig, const char* ns, const char* pod,
                            ox_list_callback cb, void* user);

/* Starts following the log of `name` of `kind` in `ns` (`kubectl logs -f`; `container` only for
 * a pod, null for the default; `all_replicas` non-zero streams every pod of a workload, each line
 * prefixed with its pod). Null for a null `ns` or `name`, a refused name, or when the shell
 * cannot be started. Close with ox_close. Lines are buffered in memory (at most 1,000,000 lines
 * and 256 MiB of text; the line that reaches the line limit drops the older half of the lines,
 * and the line that passes the byte budget drops the oldest lines down to half of it, both under
 * a new generation; the newest line always stays). kubectl's own messages arrive as lines. A
 * kubectl that fails is started again 3 s later with an emptied buffer under a new generation;
 * one that ends cleanly leaves its lines readable. New lines are reported on the stream's own
 * threads. */
ox_source* ox_k8s_open(const char* ns, int32_t kind, const char* name, const char* container,
                       int32_t all_replicas, const char* kubeconfig);

/* Why the calling thread's last ox_k8s_* call above came to nothing: 0 it did not fail;
 * 1 kubectl was not found on the PATH; 2 kubectl failed (it ended with another status than 0 or
 * by a signal, or the version check got no client version); 3 it did not answer within 30 s;
 * 4 it printed more than 4 MiB; 5 the listing was cancelled (ox_k8s_cancel_listings, or the
 * process is exiting); 6 a name beginning with "-" was refused; 7 no process could be started.
 * After 1 and 2 the listing still reported whatever kubectl printed. */
int ox_k8s_last_failure(void);

/* The message of that failure, for people ("kubectl did not answer within 30 s", "kubectl exited
 * with status 1: " and the last line kubectl wrote to standard error that says something, or the
 * line where Go reports a crash ("panic: ..."), however much follows it; a line as a terminal shows
 * it (what follows its last carriage return, as progress rewritten in place leaves it), without
 * terminal escape sequences (7-bit or 8-bit) or the header of its logger, "E1217 08:39:37.831180
 * 3492 memcache.go:265] ", at most 300 bytes and never cut inside a character, ...), copied as
 * text getters do; -1 when the last call did not fail. Always valid UTF-8 holding no NUL: bytes
 * kubectl wrote that are not UTF-8, and NULs, read as U+FFFD. Other control characters kubectl
 * wrote are left in it, for whoever shows it to escape. */
int64_t ox_k8s_last_error(char* buf, size_t buf_len);

/* Ends every listing running in the process at the time of the call, on whatever thread it runs:
 * each returns with nothing listed and failure 5, its kubectl processes ended. Listings started
 * afterwards run as usual. Returns at once. When the process exits, listings still running are
 * ended the same way. */
void ox_k8s_cancel_listings(void);

/* ---- Levels and pattern checks ---------------------------------------------------------------
 * Levels: 0 TRACE, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 FATAL, 6 no level. A level mask has bit n
 * set to show level n; 127 (0x7f) shows every line.
 */

/* The level of a line's text: its first level word (TRACE, DEBUG, INFO, WARN or WARNING, ERROR,
 * FATAL, in any case) that starts after no ASCII letter or digit and ends within the first 100
 * bytes; 6 when there is none or `text` is null. */
int ox_detect_level(const char* text);

/* 1 when `pattern` compiles as a filter compiles it (RE2 syntax, case-insensitive), else 0; a
 * null or empty pattern is valid. When `err` is not null and `err_len` not 0, err[0] is set to NUL
 * first, and an invalid pattern's error text is copied there, cut to err_len - 1 bytes and
 * NUL-terminated. */
int ox_regex_is_valid(const char* pattern, char* err, size_t err_len);

/* ox_regex_is_valid for a pattern of `pattern_len` bytes, which may hold NUL bytes. */
int ox_regex_is_valid_n(const char* pattern, size_t pattern_len, char* err, size_t err_len);

/* ---- Views -----------------------------------------------------------------------------------
 * A view is what a window or the server reads instead of the raw source: rows that each show one
 * source line. Without a filter row i is line i. With one, the rows are the lines the filter
 * keeps plus one optional context block, computed by a filter pass on an engine thread of the
 * view's own; the calls below never wait for it and see the partial result published last. A
 * view follows its source's appends, truncation and rotation. Destroy every view of a source
 * before closing the source.
 */
typedef struct ox_view ox_view;

/* Called on the source's notifying thread with the number of source lines appended (also when
 * the filter hides them all). It must not destroy the view, close the source or replace the
 * callback from inside the call. */
typedef void (*ox_new_lines_callback)(void* user, uint64_t count);

/* A view of `src`, unfiltered; null for a null source. */
ox_view* ox_view_create(ox_source* src);

/* Stops and joins the view's filter passes and frees it. */
void ox_view_destroy(ox_view* v);

/* The number of rows. */
uint64_t ox_view_line_count(ox_view* v);

/* Copies the raw bytes of the source line shown at `row` (the rules of ox_get_line); -1 when
 * there is no such row or `buf_len` is 0. */
int64_t ox_view_get_line(ox_view* v, uint64_t row, char* buf, size_t buf_len);

/* The source line shown at `row`, or -1. */
int64_t ox_view_source_line(ox_view* v, uint64_t row);

/* The row that shows source line `line`, or -1 when the filter hides it; without a filter `line`
 * itself, also past the end. 0 for a null view. */
int64_t ox_view_index_for_source(ox_view* v, uint64_t line);

/* Sets the view's filter: the levels of `level_mask` (bits above 6 ignored) and, when `text` is
 * neither null nor empty, the lines in which that regular expression matches (case-insensitive;
 * validate it first with ox_regex_is_valid). A mask of 0x7f and no text removes the filter.
 * Returns at once; a filter pass runs on an engine thread. */
void ox_view_set_filters(ox_view* v, unsigned level_mask, const char* text);

/* ox_view_set_filters with a pattern of `text_len` bytes, which may hold NUL bytes; a length of 0
 * means no pattern. */
void ox_view_set_filters_n(ox_view* v, unsigned level_mask, const char* text, size_t text_len);

/* 1 while the rows are still being made: a filter pass runs (already 1 when ox_view_set_filters
 * returns; a pass that read the file while its index was being built runs until that build has
 * ended and its rows are known to describe the text the index counted), or, with a filter, the
 * source holds lines the view has not filtered yet (appended lines are filtered after the source
 * counts them) or has started a generation the rows are not of yet. 0: every line the source
 * holds that the filters keep has its row. */
int ox_view_is_filtering(ox_view* v);

/* Installs the new-lines callback, or removes it when `callback` is null. When this returns the
 * old callback is neither running nor called again. */
void ox_view_set_new_lines_callback(ox_view* v, ox_new_lines_callback callback, void* user);

/* ---- Context blocks --------------------------------------------------------------------------
 * In a filtered view one block of source lines around a line can be shown among the filtered
 * rows; the lines of the block that the filter hides count as context lines.
 */

/* Shows the block line - radius .. line + radius (within the source) around `line`, replacing any
 * earlier block, and returns the row of `line`, or -1 when it has none. Unfiltered views show
 * every line already: the call returns `line` and records no block. */
int64_t ox_view_expand_context(ox_view* v, uint64_t line, uint32_t radius);

/* 1 and the block's first and last line and the line it was opened around; 0 (nothing written)
 * when there is no block or a pointer is null. */
int ox_view_context_block(ox_view* v, uint64_t* first, uint64_t* last, uint64_t* anchor);

/* Removes the block; the rows are the filter's again. */
void ox_view_clear_context(ox_view* v);

/* 1 when `line` is shown only as context. */
int ox_view_is_context_line(ox_view* v, uint64_t line);

/* ---- Search ----------------------------------------------------------------------------------
 * A search handle holds one search of a source, for literal text or an RE2 expression, and its
 * last result: the source lines that contain the pattern, in ascending order (the full result).
 * It may also hold a copy of that result restricted to the lines a view shows (the scoped
 * result); counts, stepping and ordinals read the scoped result while there is one, else the full
 * result. Every call that starts a search or extension drops the scoped result.
 * Threads: the calls that start, cancel or scope a search, and ox_search_destroy, are made from
 * one thread at a time. The queries (counts, match at, next, previous, first, last, ordinal, line
 * matches, line ranges) may be made from any thread at any time, also while a search or
 * extension runs or starts, but not during or after ox_search_destroy.
 */
typedef struct ox_search ox_search;

/* Reports an asynchronous search or extension: the full match count on success; -1 when the call
 * was refused (a null argument, an invalid regular expression) or an extension failed or was
 * cancelled; -2 when a full search failed (an empty literal pattern) or was cancelled. Runs on
 * the search's engine thread, or at once on the caller's thread (before the call returns) when
 * the call is refused or settled without a run; such an immediate callback must not start another
 * search on the same handle. A null callback is allowed: nothing is reported. */
typedef void (*ox_search_callback)(void* user, int64_t result);

/* A new, idle search handle (null only when memory runs out). Free with ox_search_destroy. */
ox_search* ox_search_create(void);

/* Cancels and joins a running search or extension (its callback, -2 or -1, runs on the engine
 * thread before this returns) and frees the handle. The source it searched may be closed already.
 */
void ox_search_destroy(ox_search* s);

/* Searches `src` for `pattern` on the caller's thread (case-sensitive when `case_sensitive` is
 * non-zero; an RE2 expression when `use_regex` is non-zero) and returns the full match count. -1,
 * keeping the previous result, for a null argument, an empty pattern or an invalid expression.
 * Must not overlap an asynchronous run of the same handle. */
int64_t ox_search_run(ox_search* s, ox_source* src, const char* pattern, int case_sensitive,
                      int use_regex);

/* ox_search_run with a pattern of `pattern_len` bytes, which may hold NUL bytes. */
int64_t ox_search_run_n(ox_search* s, ox_source* src, const char* pattern, size_t pattern_len,
                        int case_sensitive, int use_regex);

/* Cancels and waits for a running search or extension of this handle (which reports its own
 * result first), then searches `src` for `pattern` on an engine thread, reporting through
 * `callback`. Reported at once: -1 for a null handle, source or pattern and for an empty or
 * invalid expression; -2 for an empty literal pattern. */
void ox_search_run_async(ox_search* s, ox_source* src, const char* pattern, int case_sensitive,
                         int use_regex, ox_search_callback callback, void* user);

/* Extends the full result over the lines appended to `src` since the last search or extension,
 * with the last search's pattern and flags, on an engine thread; the callback gets the new full
 * count, or -1 when the extension is cancelled. When `src` has begun another generation since the
 * result was searched, it is searched afresh instead: no line of the old generation stays. Reported
 * at once: -1 for a null handle or source, no pattern searched yet, or a pattern that no longer
 * compiles; the current full count, starting nothing, while a search or extension is running or
 * when no line was appended. */
void ox_search_extend_async(ox_search* s, ox_source* src, ox_search_callback callback, void* user);

/* Asks a running search or extension to stop, without waiting; it reports -2 (a search) or -1
 * (an extension) on its engine thread. */
void ox_search_cancel(ox_search* s);

/* Replaces the scoped result by the matches that view `v` shows now (context lines count as
 * shown); a null view removes the scoped result. Call it again after the view's filter changed. */
void ox_search_scope_to_view(ox_search* s, ox_view* v);

/* The number of lines in the scoped result; 0 when there is none. */
uint64_t ox_search_scoped_count(ox_search* s);

/* 1 while there is a scoped result. */
int ox_search_is_scoped(ox_search* s);

/* The number of lines in the full result. */
uint64_t ox_search_source_match_count(ox_search* s);

/* The number of lines in the queried result (scoped, else full). */
uint64_t ox_search_match_count(ox_search* s);

/* The line of the match with 0-based ordinal `i` in the queried result; -1 past the last. */
int64_t ox_search_match_at(ox_search* s, uint64_t i);

/* The first match line after `line`, or -1 (also for line -1). */
int64_t ox_search_next_match(ox_search* s, uint64_t line);

/* The last match line before `line`, or -1 (also for line 0). */
int64_t ox_search_prev_match(ox_search* s, uint64_t line);

/* The first or the last match line, or -1 when there is no match. */
int64_t ox_search_first_match(ox_search* s);
int64_t ox_search_last_match(ox_search* s);

/* The 1-based ordinal of `line` in the queried result; 0 when it is no match. */
uint64_t ox_search_ordinal_of(ox_search* s, uint64_t line);

/* 1 when `line` is in the full result. */
int ox_search_line_matches(ox_search* s, uint64_t line);

/* The hits of the last search's pattern in `text` (the UTF-8 text of a line; `line` is not used):
 * writes the byte offset and byte length of the first `max` hits, left to right, to `offsets`
 * and `lengths` (each of at least `max` entries) and returns how many were written; later hits are
 * dropped. Literal hits never overlap; an expression may give empty hits (length 0). 0 for a null
 * handle, text or array, or max < 1. */
int32_t ox_search_line_ranges(ox_search* s, uint64_t line, const char* text, uint64_t* offsets,
                              uint64_t* lengths, int32_t max);

/* ---- JSON ------------------------------------------------------------------------------------
 * The JSON record of a log line: the first "{" or "[" of the text that starts a well-formed
 * object or array (strings, numbers, true, false, null; at most 65 containers deep).
 */

/* 1 when `text` holds such a record, else 0 (also for null). */
int ox_line_has_json(const char* text);

/* Pretty-prints the line's record with two spaces per level, one member or element per line and
 * no final newline, keeping the bytes of strings and numbers as they are; copies it as a text
 * getter does and returns its full length. -1 for a null text or buffer, `buf_len` 0, or a line
 * without a record. */
int64_t ox_format_json(const char* text, char* buf, size_t buf_len);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_ENGINE_BRIDGE_H */
