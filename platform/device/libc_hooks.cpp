// The C library's hooks on the device: every allocation stays on the kernel heap and
// every failure ends in the crash report.
//
// The image's own malloc, free, calloc and realloc are the kernel heap's (core/memmgr.cpp).
// newlib's internals call the reentrant forms; they are routed to the same heap here, so
// its allocator is never linked. Anything that still reaches for more memory through
// _sbrk is a fault in the build, and says so.
#include <reent.h>
#include <stddef.h>
#include <stdlib.h>

#include "core/check.h"

extern "C" {

void* _malloc_r(struct _reent*, size_t size) { return malloc(size); }
void _free_r(struct _reent*, void* ptr) { free(ptr); }
void* _calloc_r(struct _reent*, size_t count, size_t size) { return calloc(count, size); }
void* _realloc_r(struct _reent*, void* ptr, size_t size) { return realloc(ptr, size); }

void* _sbrk(ptrdiff_t) { __vexo_crash_implementation("_sbrk: C library heap in use"); }

// newlib's stdio has no file or console behind it here. It is linked all the same when
// a math function's error wrapper (powf's, for the LED panel's gamma table) can print,
// or cJSON's number check (sscanf) is linked;
// reaching it is a fault in the build.
int _write(int, const char*, int) { __vexo_crash_implementation("_write: C library stdio in use"); }
int _read(int, char*, int) { __vexo_crash_implementation("_read: C library stdio in use"); }
int _close(int) { __vexo_crash_implementation("_close: C library stdio in use"); }
int _lseek(int, int, int) { __vexo_crash_implementation("_lseek: C library stdio in use"); }

// The C library's own assertions (newlib's, cJSON's) report what failed.
void __assert_func(const char*, int, const char*, const char* expression) {
    __vexo_crash_implementation(expression ? expression : VEXO_CHECK_MESSAGE_ASSERT);
}

}  // extern "C"
