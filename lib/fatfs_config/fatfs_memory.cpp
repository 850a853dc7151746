// FatFs's working memory: its long-name buffers and the buffer that clears a new
// directory's cluster come from the kernel heap for the length of one call. The cluster
// buffer lets a directory be cleared in one multi-block write instead of a write (and a
// card programming wait) per sector.
#include <stdlib.h>

extern "C" {
#include "ff.h"

void* ff_memalloc(UINT msize) { return malloc(msize); }

void ff_memfree(void* mblock) { free(mblock); }
}
