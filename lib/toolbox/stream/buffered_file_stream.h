/* A file stream with a 1024-byte cache in front, so that reading a text file a line
 * at a time costs one storage request per kilobyte, not one per line. */
#ifndef KESTRUM_LIB_TOOLBOX_STREAM_BUFFERED_FILE_STREAM_H
#define KESTRUM_LIB_TOOLBOX_STREAM_BUFFERED_FILE_STREAM_H

#include "applications/services/storage/storage.h"
#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A closed buffered stream; free it with stream_free (which writes out pending data). */
Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* Writes out pending data first; false when that fails. */
bool buffered_file_stream_close(Stream* stream);
/* Writes out pending data; true when nothing is pending any more. */
bool buffered_file_stream_sync(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif

#endif
