/* Positioned byte streams behind a table of operations, so that text and record
 * readers work on any byte source; and the routines that work on any stream. */
#ifndef KESTRUM_LIB_TOOLBOX_STREAM_STREAM_H
#define KESTRUM_LIB_TOOLBOX_STREAM_STREAM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

/* Writes into `stream`; false aborts the operation that called it. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/* Closes and releases the stream. */
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/* Empties the stream: position 0, size 0. */
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/* Deletes up to `delete_size` bytes at the position and inserts what `write_callback`
 * writes (none: nothing); the position ends after the inserted bytes. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx);

bool stream_rewind(Stream* stream);
/* One line into `result`, with its line feed and without carriage returns; false when
 * nothing was left to read. */
bool stream_read_line(Stream* stream, VexoString* result);
/* To the next (forward) or previous (backward) byte `c`, never the one under the
 * cursor; false, with the position kept, when there is none. */
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
/* Up to `size` bytes; the count of whole 512-byte (or last) pieces copied. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif

#endif
