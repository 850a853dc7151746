/*
 * Decompresses a heatshrink stream pulled through a read callback and hands out decompressed bytes
 * on demand. Each read polls the decoder for output. When output falls short, it refills a staging
 * buffer from the callback and sinks the staged bytes into the decoder. stream_position counts
 * delivered bytes: seek only moves forward, by reading into a scratch buffer and discarding it,
 * and rewind resets the decoder and buffer state to position zero.
 */
#include "lib/toolbox/compress.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

// The library's header declares plain C functions without saying so.
extern "C" {
#include <heatshrink_decoder.h>
}

#include "core/check.h"

struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    size_t stream_position;         // decompressed bytes delivered so far
    // Capacity of decode_buffer, taken from input_buffer_sz; also the largest chunk seek discards
    // in one read.
    size_t decode_buffer_size;
    size_t decode_buffer_position;  // compressed bytes waiting in the buffer
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
    // Set once the callback returns zero or less; after that no more reads are made until rewind
    // clears it.
    bool source_ended;
};

namespace {

// Feeds the waiting compressed bytes into the decoder as far as it takes them.
bool sink_waiting(CompressStreamDecoder* self) {
    size_t taken = 0;
    while (taken < self->decode_buffer_position) {
        size_t sunk = 0;
        const HSD_sink_res result = heatshrink_decoder_sink(self->decoder, self->decode_buffer + taken,
                                                            self->decode_buffer_position - taken, &sunk);
        if (result < 0) return false;
        taken += sunk;
        // HSDR_SINK_FULL means the decoder takes no more input until a poll drains it, and a zero
        // sink would otherwise spin forever; the rest stays buffered.
        if (result == HSDR_SINK_FULL || sunk == 0) break;
    }
    // Shifts the untaken bytes to the front so the next read appends after them, e.g. 10 waiting
    // and 6 taken leaves 4 bytes at offset 0.
    memmove(self->decode_buffer, self->decode_buffer + taken, self->decode_buffer_position - taken);
    self->decode_buffer_position -= taken;
    return true;
}

// Loops until exactly size bytes are in out, polling first so already decoded output is used
// before more input is read; false on a decoder error or a truncated source.
bool compress_decode_stream_chunk(CompressStreamDecoder* self, uint8_t* out, size_t size) {
    size_t done = 0;
    for (;;) {
        size_t produced = 0;
        if (heatshrink_decoder_poll(self->decoder, out + done, size - done, &produced) < 0) return false;
        done += produced;
        if (done == size) return true;
        // Reads only while the buffer has room; a full buffer waits for sink_waiting to drain it.
        if (!self->source_ended && self->decode_buffer_position < self->decode_buffer_size) {
            const int32_t got = self->read_cb(self->read_context, self->decode_buffer + self->decode_buffer_position,
                                              self->decode_buffer_size - self->decode_buffer_position);
            if (got <= 0) {
                self->source_ended = true;
            } else {
                self->decode_buffer_position += static_cast<size_t>(got);
            }
        }
        if (!sink_waiting(self)) return false;
        // A source that ends before the data does: a truncated stream, not a hang.
        if (self->source_ended && self->decode_buffer_position == 0 && produced == 0) return false;
    }
}

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    vexo_check(type == CompressTypeHeatshrink);
    vexo_check(config);
    vexo_check(read_cb);
    const CompressConfigHeatshrink* settings = static_cast<const CompressConfigHeatshrink*>(config);
    // The decoder takes these sizes as uint8_t, so larger values are refused with nullptr rather
    // than truncated.
    if (settings->window_sz2 > UINT8_MAX || settings->lookahead_sz2 > UINT8_MAX) return nullptr;
    heatshrink_decoder* decoder =
        heatshrink_decoder_alloc(settings->input_buffer_sz, static_cast<uint8_t>(settings->window_sz2),
                                 static_cast<uint8_t>(settings->lookahead_sz2));
    if (!decoder) return nullptr;
    CompressStreamDecoder* self = static_cast<CompressStreamDecoder*>(malloc(sizeof(CompressStreamDecoder)));
    self->decoder = decoder;
    self->decode_buffer_size = settings->input_buffer_sz;
    self->decode_buffer = static_cast<uint8_t*>(malloc(self->decode_buffer_size));
    self->read_cb = read_cb;
    self->read_context = read_context;
    return self;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vexo_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vexo_check(decoder);
    if (!compress_decode_stream_chunk(decoder, out, size)) return false;
    // Advances only on success, since a chunk either fills exactly size bytes or fails.
    decoder->stream_position += size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vexo_check(decoder);
    // A backward seek is fatal; going back takes rewind and then a forward seek.
    vexo_check(position >= decoder->stream_position);
    uint8_t* scratch = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    bool result = true;
    while (result && decoder->stream_position < position) {
        // E.g. 100 bytes ahead with a 64-byte buffer is read as 64 bytes, then 36.
        const size_t chunk = std::min(position - decoder->stream_position, decoder->decode_buffer_size);
        result = compress_stream_decoder_read(decoder, scratch, chunk);
    }
    free(scratch);
    return result;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    vexo_check(decoder);
    // Resets only the decoder and buffered state; the read callback's source is not repositioned
    // here.
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->source_ended = false;
    return true;
}
