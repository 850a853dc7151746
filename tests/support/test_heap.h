// The test heap: the kernel heap's contract (zero-filled blocks, never none, fatal
// "malloc(0)" and "out of memory") on the host allocator, with a count of requests.
#pragma once

#include <cstddef>

// Number of malloc, calloc, realloc and strdup requests made so far.
size_t test_heap_request_count();

// Requests above this size fail as exhausted memory (default: none do).
void test_heap_set_limit(size_t bytes);
