/* What a stream implementation provides: its table of operations, and the common
 * record it begins with. */
#ifndef KESTRUM_LIB_TOOLBOX_STREAM_STREAM_I_H
#define KESTRUM_LIB_TOOLBOX_STREAM_STREAM_I_H

#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t size);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB callback, const void* ctx);
} StreamVTable;

/* Concrete streams begin with this record, so their pointer is a Stream pointer. */
struct Stream {
    const StreamVTable* vtable;
};

#ifdef __cplusplus
}
#endif

#endif
