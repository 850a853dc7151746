// Arbitrary bytes as the 917 boot loader's answers to the Kermit sender: before the
// transfer starts and after its send-init packet, the parser must refuse or take them
// without touching memory it does not own, and every packet it builds in reply must be
// one it could send. The first byte picks the image's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "applications/system/updater/worker/kermit.h"

namespace {

struct Source {
    size_t left = 0;
};

int32_t image_read(void* context, uint8_t* buffer, int32_t size) {
    auto* source = static_cast<Source*>(context);
    const size_t n = source->left < static_cast<size_t>(size) ? source->left : static_cast<size_t>(size);
    std::memset(buffer, 0x8D, n);  // a byte that needs a prefix
    source->left -= n;
    return static_cast<int32_t>(n);
}

int32_t discard(void*, const uint8_t* bytes, int32_t length) {
    if(length > 0 && (bytes[0] != 0x01 || bytes[length - 1] != 0x0D)) __builtin_trap();
    return length;
}

const kermit_io_t kIo = {image_read, discard};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    for(const bool started : {false, true}) {
        Source source{static_cast<size_t>(data[0]) * 97U};
        kermit_t* kermit = kermit_alloc(&kIo, &source);
        if(started) kermit_start(kermit, 2);
        for(size_t i = 1; i < size; ++i) {
            if(!kermit_feed_byte(kermit, data[i])) break;
        }
        kermit_free(kermit);
    }
    return 0;
}
