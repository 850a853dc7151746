/*
 * Replaces the image's allocation functions with host calloc blocks that each carry a size header
 * in front, so realloc knows how many bytes to keep. Every request, including one that then
 * crashes, adds to a counter that tests read through test_heap_request_count. test_heap_set_limit
 * makes any larger request crash as out of memory. A zero-size request and exhausted memory both
 * end in the crash routine, so callers never get null back.
 */
#include "tests/support/test_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/check.h"

namespace {

// Each block carries its size in front, so that realloc knows what to keep.
struct alignas(std::max_align_t) Header {
    size_t size;
};

size_t request_count = 0;
size_t size_limit = SIZE_MAX;

// Steps back over the Header, so it is valid only for pointers that allocate returned.
Header* header_of(void* pointer) {
    return static_cast<Header*>(pointer) - 1;
}

void* allocate(size_t size) {
    ++request_count;
    if(size == 0) __vexo_crash_implementation("malloc(0)");
    // The second test keeps sizeof(Header) + size from wrapping; with a limit of 1000, a 1001-byte
    // request crashes while one of 1000 bytes succeeds.
    if(size > size_limit || size > SIZE_MAX - sizeof(Header)) __vexo_crash_implementation("out of memory");
    auto* header = static_cast<Header*>(calloc(1, sizeof(Header) + size));
    if(header == nullptr) __vexo_crash_implementation("out of memory");
    header->size = size;
    return header + 1;
}

} // namespace

size_t test_heap_request_count() {
    return request_count;
}

void test_heap_set_limit(size_t bytes) {
    size_limit = bytes;
}

extern "C" {

void* kestrum_image_malloc(size_t size) {
    return allocate(size);
}

void kestrum_image_free(void* pointer) {
    if(pointer != nullptr) free(header_of(pointer));
}

void* kestrum_image_calloc(size_t count, size_t size) {
    // The overflow check runs before multiplying. A zero count or zero size still reaches
    // allocate(0) and crashes there as malloc(0).
    if(size != 0 && count > SIZE_MAX / size) __vexo_crash_implementation("out of memory");
    return allocate(count * size);
}

void* kestrum_image_realloc(void* pointer, size_t size) {
    // Size zero frees the block and returns null without reaching allocate, which would crash on
    // zero.
    if(size == 0) {
        kestrum_image_free(pointer);
        return nullptr;
    }
    void* block = allocate(size);
    if(pointer != nullptr) {
        size_t old_size = header_of(pointer)->size;
        // Copies the smaller of the two sizes. When the block grows, its tail stays zero-filled
        // from calloc.
        memcpy(block, pointer, old_size < size ? old_size : size);
        kestrum_image_free(pointer);
    }
    return block;
}

char* kestrum_image_strdup(const char* text) {
    vexo_check(text != nullptr);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(size));
    memcpy(copy, text, size);
    return copy;
}

} // extern "C"
