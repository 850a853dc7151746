/*
 * Implements the Stream interface directly on a storage File: most calls pass straight to one
 * storage_file_* call, seek clamps the target to the file, and delete_and_insert rebuilds the file
 * through a scratch file. The public functions check the vtable before touching the File.
 */
#include "lib/toolbox/stream/file_stream.h"

#include <stdlib.h>

#include <algorithm>

#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_string.h"
#include "lib/toolbox/stream/stream_i.h"

namespace {

constexpr const char* kTag = "FileStream";

struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

FileStream* file_stream_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* self = file_stream_of(stream);
    storage_file_free(self->file);
    free(self);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    // Widened to signed 64 bits so a negative offset goes below zero instead of wrapping: position
    // 10 with offset -20 gives -10.
    const int64_t position = static_cast<uint32_t>(storage_file_tell(file));
    const int64_t size = static_cast<uint32_t>(storage_file_size(file));
    int64_t target = -1;
    switch (offset_type) {
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromEnd:
            target = size + offset;
            break;
        case StreamOffsetFromCurrent:
            target = position + offset;
            break;
    }
    // A file stream never stands outside its file.
    if (target < 0) {
        // Below zero: the file rewinds to its start and the seek reports failure.
        storage_file_seek(file, 0, true);
        return false;
    }
    // Past the end, e.g. size 100 with FromEnd +5, the file stands at 100 and false is returned.
    if (target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the current position, so seeking to 0 first empties the file.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rebuilds the file through a scratch copy: head, inserted bytes, tail; then the copy
// goes back over the file.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB callback, const void* ctx) {
    FileStream* self = file_stream_of(stream);
    VexoString* name = vexo_string_alloc();
    // The scratch file is named in /ext with the .pad extension.
    storage_get_next_filename(self->storage, "/ext", ".scratch", ".pad", name, 255);
    VexoString* scratch_path = vexo_string_alloc_printf("/ext/%s.pad", vexo_string_get_cstr(name));
    vexo_string_free(name);

    Stream* scratch = file_stream_alloc(self->storage);
    bool result = file_stream_open(scratch, vexo_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    bool file_changed = false;
    if (result) {
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        // E.g. size 100, position 30: delete_size 50 leaves a tail of 20; delete_size 500 is
        // capped at 70, leaving no tail.
        const size_t to_delete = std::min(delete_size, size - position);
        const size_t after = size - position - to_delete;

        // Head: the bytes before the cursor go into the scratch file.
        result = stream_rewind(stream) && stream_copy(stream, scratch, position) == position;
        // The callback writes the inserted bytes at the scratch file's end; without one the call
        // only deletes.
        if (result && callback) result = callback(scratch, ctx);
        // Where the cursor ends up afterwards: a head of 30 plus 5 inserted bytes gives 35.
        const size_t insert_end = stream_tell(scratch);
        result = result && stream_seek(stream, static_cast<int32_t>(to_delete), StreamOffsetFromCurrent) &&
                 stream_copy(stream, scratch, after) == after;
        result = result && stream_rewind(scratch) && stream_rewind(stream);
        if (result) {
            const size_t total = stream_size(scratch);
            // Set before copying back: from here on the original may be partly overwritten.
            file_changed = true;
            // The truncate cuts what is left past the copied length, e.g. 55 new bytes over an old
            // 100.
            result = stream_copy(scratch, stream, total) == total && storage_file_truncate(self->file) &&
                     stream_seek(stream, static_cast<int32_t>(insert_end), StreamOffsetFromStart);
        }
    }
    stream_free(scratch);
    // The scratch file goes when the rewrite succeeded or the original was never touched.
    if (result || !file_changed) {
        storage_common_remove(self->storage, vexo_string_get_cstr(scratch_path));
    } else {
        // The file is half rewritten: the scratch copy is the only whole one left.
        VEXO_LOG_E(kTag, "Rewrite failed, whole copy kept in '%s'", vexo_string_get_cstr(scratch_path));
    }
    vexo_string_free(scratch_path);
    return result;
}

const StreamVTable file_stream_vtable = {
    file_stream_free, file_stream_eof,   file_stream_clean, file_stream_seek,
    file_stream_tell, file_stream_size,  file_stream_write, file_stream_read,
    file_stream_delete_and_insert,
};

FileStream* checked(Stream* stream) {
    vexo_check(stream && stream->vtable == &file_stream_vtable);
    return file_stream_of(stream);
}

}  // namespace

// The storage is kept for creating the scratch file in delete_and_insert.
Stream* file_stream_alloc(Storage* storage) {
    vexo_check(storage);
    FileStream* self = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    self->stream_base.vtable = &file_stream_vtable;
    self->storage = storage;
    self->file = storage_file_alloc(storage);
    return &self->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(checked(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(checked(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(checked(stream)->file);
}
