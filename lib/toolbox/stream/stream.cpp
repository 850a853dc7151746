/*
 * Generic stream operations that dispatch through the table at the head of every Stream. Line
 * reading, character seeking and copying are built only from those dispatched calls, so they work
 * on any implementation. The scanning helpers read small stack blocks and then seek back over what
 * they read too far, so they rely on both relative and absolute seeks. Absolute positions are
 * handed to seek as int32_t.
 */
#include "lib/toolbox/stream/stream.h"

#include <stdlib.h>

#include <algorithm>

#include "core/check.h"
#include "lib/toolbox/stream/stream_i.h"

namespace {

// Lines and characters are looked for in small blocks: most lines are short and a
// stream read costs a storage request only when the buffered stream runs dry.
constexpr size_t kScanBlock = 32;
// stream_copy moves data through one heap buffer of this size.
constexpr size_t kCopyBlock = 512;

// Every public wrapper goes through here, so a null stream fails the check before the table is
// read.
const StreamVTable* table(Stream* stream) {
    vexo_check(stream);
    return stream->vtable;
}

// Scans from the byte after the cursor. On a hit the read has run got - i bytes past the match:
// with got 32 and a match at i 5 it seeks back 27, leaving the cursor on the matched byte. A short
// block means the end was reached, and the cursor returns to start.
bool seek_to_char_forward(Stream* stream, uint8_t c) {
    const size_t start = stream_tell(stream);
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t block[kScanBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, sizeof block);
        for (size_t i = 0; i < got; ++i) {
            if (block[i] == c) return stream_seek(stream, -static_cast<int32_t>(got - i), StreamOffsetFromCurrent);
        }
        if (got < sizeof block) break;
    }
    stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return false;
}

// Reads the bytes before the cursor in blocks of up to 32, walking toward 0, and scans each block
// from its end so the nearest match wins. From start 40 it reads [8,40) and then [0,8).
bool seek_to_char_backward(Stream* stream, uint8_t c) {
    const size_t start = stream_tell(stream);
    size_t block_start = start;
    uint8_t block[kScanBlock];
    while (block_start > 0) {
        const size_t length = std::min(block_start, sizeof block);
        block_start -= length;
        vexo_check(stream_seek(stream, static_cast<int32_t>(block_start), StreamOffsetFromStart));
        const size_t got = stream_read(stream, block, length);
        for (size_t i = got; i-- > 0;) {
            if (block[i] == c) {
                vexo_check(stream_seek(stream, static_cast<int32_t>(block_start + i), StreamOffsetFromStart));
                return true;
            }
        }
        if (got < sizeof block) break;
    }
    stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return false;
}

}  // namespace

void stream_free(Stream* stream) {
    table(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    table(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return table(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return table(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return table(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return table(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    return table(stream)->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, VexoString* result) {
    vexo_check(stream);
    vexo_check(result);
    // Emptied first, so a call that returns false leaves result empty.
    vexo_string_reset(result);
    uint8_t block[kScanBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, sizeof block);
        // A last line without a line feed still counts: true when any byte was gathered.
        if (got == 0) return !vexo_string_empty(result);
        for (size_t i = 0; i < got; ++i) {
            // A carriage return anywhere in the line is dropped, not only one before the line
            // feed.
            if (block[i] == '\r') continue;
            if (block[i] == '\n') {
                // Give back what was read beyond the line for the next call.
                if (!stream_seek(stream, -static_cast<int32_t>(got - i - 1), StreamOffsetFromCurrent)) {
                    return !vexo_string_empty(result);
                }
                vexo_string_push_back(result, '\n');
                return true;
            }
            vexo_string_push_back(result, static_cast<char>(block[i]));
        }
    }
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    vexo_check(stream);
    switch (direction) {
        case StreamDirectionForward:
            return seek_to_char_forward(stream, static_cast<uint8_t>(c));
        case StreamDirectionBackward:
            return seek_to_char_backward(stream, static_cast<uint8_t>(c));
    }
    return false;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    vexo_check(stream_from);
    vexo_check(stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBlock));
    size_t copied = 0;
    while (copied < size) {
        const size_t chunk = std::min(size - copied, kCopyBlock);
        // A chunk counts only when both its read and its write are full. The first short one ends
        // the copy without adding its bytes, though they were already consumed from stream_from.
        // For 1300 bytes the chunks are 512, 512 and 276.
        if (stream_read(stream_from, buffer, chunk) != chunk) break;
        if (stream_write(stream_to, buffer, chunk) != chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}
