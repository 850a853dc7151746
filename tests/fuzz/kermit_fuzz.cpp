// Arbitrary bytes as the 917 boot loader's answers to the Kermit sender: before the
// transfer starts and after its send-init packet, the parser must refuse or take them
// without touching memory it does not own, and every packet it builds in reply must be
// one it could send: printable length and check fields, no longer than the receiver's
// lengths in force. The first byte picks the image's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "applications/system/updater/worker/kermit.h"

namespace {

struct Source {
    size_t left = 0;
    const kermit_t* kermit = nullptr;
};

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

int32_t image_read(void* context, uint8_t* buffer, int32_t size) {
    auto* source = static_cast<Source*>(context);
    const size_t n = source->left < static_cast<size_t>(size) ? source->left : static_cast<size_t>(size);
    std::memset(buffer, 0x8D, n);  // a byte that needs a prefix
    source->left -= n;
    return static_cast<int32_t>(n);
}

int32_t discard(void* context, const uint8_t* bytes, int32_t length) {
    const kermit_t* kermit = static_cast<Source*>(context)->kermit;
    if(length < 6 || bytes[0] != 0x01 || bytes[length - 1] != 0x0D) __builtin_trap();
    if(!printable(bytes[1]) || !printable(bytes[2]) || !printable(bytes[length - 2])) __builtin_trap();
    const uint32_t counted = bytes[1] - 32U;
    if(counted == 0U) {  // extended: LENX counts the data and the check
        if(length < 9 || !printable(bytes[4]) || !printable(bytes[5]) || !printable(bytes[6])) __builtin_trap();
        const uint32_t lenx = (bytes[4] - 32U) * 95U + (bytes[5] - 32U);
        if(lenx != static_cast<uint32_t>(length) - 8U || lenx > kermit->max_ext_packet_length) __builtin_trap();
    } else if(counted != static_cast<uint32_t>(length) - 3U || counted > kermit->max_packet_length) {
        __builtin_trap();
    }
    return length;
}

const kermit_io_t kIo = {image_read, discard};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    for(const bool started : {false, true}) {
        Source source{static_cast<size_t>(data[0]) * 97U};
        kermit_t* kermit = kermit_alloc(&kIo, &source);
        source.kermit = kermit;
        if(started) kermit_start(kermit, 2);
        for(size_t i = 1; i < size; ++i) {
            if(!kermit_feed_byte(kermit, data[i])) break;
        }
        kermit_free(kermit);
    }
    return 0;
}
