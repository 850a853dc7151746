/*
 * A fixed 1024-byte buffer with a cursor and a count of valid bytes, kept as position <= data_size
 * <= STREAM_CACHE_SIZE. Read and seek move only within the valid bytes, while write may extend
 * them up to the capacity. Fill and flush are the calls that touch the stream, and both leave the
 * cursor at 0.
 */
#include "lib/toolbox/stream/stream_cache.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/check.h"

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

namespace {

// Each call but alloc asserts the invariant here before using the fields.
StreamCache* checked(StreamCache* cache) {
    vexo_check(cache);
    vexo_assert(cache->position <= cache->data_size && cache->data_size <= STREAM_CACHE_SIZE);
    return cache;
}

}  // namespace

StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(malloc(sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    free(checked(cache));
}

void stream_cache_drop(StreamCache* cache) {
    checked(cache)->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    return checked(cache)->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return checked(cache)->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return checked(cache)->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    checked(cache)->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    const size_t size = checked(cache)->data_size;
    // All valid bytes are written wherever the cursor is, and the cache is emptied even when the
    // write falls short.
    const bool written = stream_write(stream, cache->data, size) == size;
    stream_cache_drop(cache);
    return written;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    const size_t count = std::min(size, checked(cache)->data_size - cache->position);
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    // Bounded by capacity, not data_size: from position 1000 a 50-byte write copies 24 and
    // data_size becomes 1024.
    const size_t count = std::min(size, STREAM_CACHE_SIZE - checked(cache)->position);
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    cache->data_size = std::max(cache->data_size, cache->position);
    return count;
}

// Clamped to the valid bytes: at position 10 with 100 valid, offset -20 moves -10 and 200 moves
// 90. Negation goes through int64_t so INT32_MIN does not overflow.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    checked(cache);
    int32_t moved = 0;
    if (offset > 0) {
        moved = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(offset), cache->data_size - cache->position));
    } else if (offset < 0) {
        moved = -static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(-static_cast<int64_t>(offset)), cache->position));
    }
    cache->position = static_cast<size_t>(static_cast<int64_t>(cache->position) + moved);
    return moved;
}
