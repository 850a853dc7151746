/* Streaming decompression: whole reads of decompressed bytes from a compressed source
 * that is read through a callback. */
#ifndef KESTRUM_LIB_TOOLBOX_COMPRESS_H
#define KESTRUM_LIB_TOOLBOX_COMPRESS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/* Reads up to `size` compressed bytes; 0 or less at the end of the source. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* None when the configuration's window or look-ahead is out of heatshrink's range. */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
/* True when all `size` bytes were delivered. */
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/* Forward only: decompresses and drops bytes up to `position`. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
/* Back to the start; the caller puts the source back to its start too. */
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
