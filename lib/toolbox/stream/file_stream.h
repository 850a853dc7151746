/* A stream over one storage file: every operation is a storage request. */
#ifndef KESTRUM_LIB_TOOLBOX_STREAM_FILE_STREAM_H
#define KESTRUM_LIB_TOOLBOX_STREAM_FILE_STREAM_H

#include "applications/services/storage/storage.h"
#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A closed file stream; free it with stream_free. */
Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
/* The error of the stream's last file operation. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif

#endif
