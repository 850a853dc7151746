/* A 1024-byte window of a stream: data read ahead from it, or data to be written to it. */
#ifndef KESTRUM_LIB_TOOLBOX_STREAM_STREAM_CACHE_H
#define KESTRUM_LIB_TOOLBOX_STREAM_STREAM_CACHE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024U

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
/* Empties the cache. */
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
/* Valid bytes, and the cursor among them. */
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
/* Refills from `stream`; the count read. */
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
/* Writes all valid bytes to `stream` and empties the cache; true when all were written. */
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
/* Moves the cursor by `offset` as far as the cache allows; the distance moved. */
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif

#endif
