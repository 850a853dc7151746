/*
 * Puts a StreamCache between the Stream interface and a file stream, so small reads and writes
 * reach storage a cache at a time. Reads refill the cache from the file; writes collect in it and
 * set sync_pending; unread, flush and settle bring the file back to the logical position before it
 * is used directly, seeked, closed or edited.
 */
#include "lib/toolbox/stream/buffered_file_stream.h"

#include <stdlib.h>

#include <algorithm>

#include "core/check.h"
#include "lib/toolbox/stream/file_stream.h"
#include "lib/toolbox/stream/stream_cache.h"
#include "lib/toolbox/stream/stream_i.h"

namespace {

// The cache holds either data read ahead from the file (the file stands after it) or,
// with `sync_pending`, data to be written at the file's position. The logical position
// is derived from the file's, never stored.
struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    // True while the cache holds written data the file has not yet received; false means any
    // cached data is read-ahead.
    bool sync_pending;
};

BufferedFileStream* buffered_of(Stream* stream) {
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Read-ahead data goes back: the file steps back to the logical position.
bool unread(BufferedFileStream* self) {
    bool result = true;
    const size_t size = stream_cache_size(self->cache);
    const size_t position = stream_cache_pos(self->cache);
    // E.g. 1024 bytes read ahead with the cursor at 300: the file goes back 724. A cursor already
    // at the end needs no step.
    if (size > 0 && position < size) {
        result = stream_seek(self->file_stream, -static_cast<int32_t>(size - position), StreamOffsetFromCurrent);
    }
    stream_cache_drop(self->cache);
    return result;
}

// Pending data goes to the file, which then stands at the logical position.
bool flush(BufferedFileStream* self) {
    const size_t size = stream_cache_size(self->cache);
    const size_t position = stream_cache_pos(self->cache);
    bool result = stream_cache_flush(self->cache, self->file_stream);
    if (result && size > position) {
        // The flush leaves the file after the whole cache; a cursor moved back inside it by a seek
        // needs the file to step back too.
        result = stream_seek(self->file_stream, -static_cast<int32_t>(size - position), StreamOffsetFromCurrent);
    }
    self->sync_pending = false;
    return result;
}

// Before the file is used directly: it must stand at the logical position.
bool settle(BufferedFileStream* self) {
    return self->sync_pending ? flush(self) : unread(self);
}

void buffered_free(Stream* stream) {
    BufferedFileStream* self = buffered_of(stream);
    if (self->sync_pending) flush(self);
    stream_free(self->file_stream);
    stream_cache_free(self->cache);
    free(self);
}

size_t buffered_tell(Stream* stream) {
    BufferedFileStream* self = buffered_of(stream);
    const size_t file_position = stream_tell(self->file_stream);
    const size_t position = stream_cache_pos(self->cache);
    // Pending: file at 500, cursor 30 gives 530. Read-ahead: file at 2048 after a 1024-byte cache,
    // cursor 100 gives 1124.
    return self->sync_pending ? file_position + position : file_position - stream_cache_size(self->cache) + position;
}

size_t buffered_size(Stream* stream) {
    BufferedFileStream* self = buffered_of(stream);
    const size_t size = stream_size(self->file_stream);
    if (!self->sync_pending) return size;
    // Pending data can extend the file: 100 bytes, file at 90 and 20 cached give 110.
    return std::max(size, stream_tell(self->file_stream) + stream_cache_size(self->cache));
}

bool buffered_eof(Stream* stream) {
    BufferedFileStream* self = buffered_of(stream);
    // When reading, the end means the cache is used up and the file itself stands at its end.
    if (!self->sync_pending) return stream_cache_at_end(self->cache) && stream_eof(self->file_stream);
    return buffered_tell(stream) == buffered_size(stream);
}

void buffered_clean(Stream* stream) {
    BufferedFileStream* self = buffered_of(stream);
    self->sync_pending = false;
    // Pending data is dropped unwritten, since the file is being emptied.
    stream_cache_drop(self->cache);
    stream_clean(self->file_stream);
}

bool buffered_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* self = buffered_of(stream);
    if (offset_type == StreamOffsetFromCurrent) {
        // Short hops stay inside the cache and cost no storage request.
        offset -= stream_cache_seek(self->cache, offset);
        if (offset == 0) return true;
        if (self->sync_pending) {
            if (!flush(self)) return false;
        } else {
            // The cursor now stands at one end of the cache; the file after its end.
            if (offset < 0) offset -= static_cast<int32_t>(stream_cache_size(self->cache));
            stream_cache_drop(self->cache);
        }
    } else if (self->sync_pending) {
        if (!flush(self)) return false;
    } else {
        stream_cache_drop(self->cache);
    }
    return stream_seek(self->file_stream, offset, offset_type);
}

size_t buffered_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* self = buffered_of(stream);
    size_t done = 0;
    for (;;) {
        done += stream_cache_read(self->cache, data + done, size - done);
        if (done == size) break;
        // Pending data must leave the cache before it can be refilled with read-ahead; a fill of 0
        // (end of file or failure) ends the read short.
        if (self->sync_pending && !flush(self)) break;
        if (stream_cache_fill(self->cache, self->file_stream) == 0) break;
    }
    return done;
}

size_t buffered_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* self = buffered_of(stream);
    // Read-ahead goes back first, because pending data is written at the file's position.
    if (!self->sync_pending && !unread(self)) return 0;
    size_t done = 0;
    for (;;) {
        self->sync_pending = true;
        done += stream_cache_write(self->cache, data + done, size - done);
        if (done == size) break;
        self->sync_pending = false;
        // A full cache is written to the file and writing continues into it; a failed write
        // returns the count accepted so far.
        if (!stream_cache_flush(self->cache, self->file_stream)) break;
    }
    return done;
}

bool buffered_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB callback, const void* ctx) {
    BufferedFileStream* self = buffered_of(stream);
    // The file does the edit itself, so it must first stand at the logical position.
    return settle(self) && stream_delete_and_insert(self->file_stream, delete_size, callback, ctx);
}

// Entries are positional and must follow the field order of StreamVTable.
const StreamVTable buffered_file_stream_vtable = {
    buffered_free, buffered_eof,  buffered_clean, buffered_seek,
    buffered_tell, buffered_size, buffered_write, buffered_read,
    buffered_delete_and_insert,
};

BufferedFileStream* checked(Stream* stream) {
    // Public calls take any Stream; the vtable check rejects other kinds.
    vexo_check(stream && stream->vtable == &buffered_file_stream_vtable);
    return buffered_of(stream);
}

}  // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* self = static_cast<BufferedFileStream*>(malloc(sizeof(BufferedFileStream)));
    self->stream_base.vtable = &buffered_file_stream_vtable;
    self->file_stream = file_stream_alloc(storage);
    self->cache = stream_cache_alloc();
    self->sync_pending = false;
    return &self->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* self = checked(stream);
    self->sync_pending = false;
    // Pending data from before is discarded, not written.
    stream_cache_drop(self->cache);
    return file_stream_open(self->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* self = checked(stream);
    if (!settle(self)) return false;
    return file_stream_close(self->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* self = checked(stream);
    // Read-ahead needs no work, so only pending data is flushed.
    return !self->sync_pending || flush(self);
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(checked(stream)->file_stream);
}
