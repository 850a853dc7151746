/* Long card transfers for an exFAT file whose clusters are one run (NoFatChain, as
 * f_expand makes them): FatFs ends every direct transfer at a cluster's end, so a file of
 * N clusters costs N card commands; here its whole sectors go in one. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_CONTIGUOUS_IO_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_CONTIGUOUS_IO_H

extern "C" {
#include "ff.h"
}

/* Each moves what it can at the file's position in one transfer and leaves the rest
 * (`*done` < `count`, possibly 0) to f_read / f_write, with the file object as FatFs
 * would have left it. */
FRESULT contiguous_read(FIL* fil, BYTE* data, UINT count, UINT* done);
/* When the data ends the file inside a sector, that last part-sector goes in the same
 * write, padded with zeros. */
FRESULT contiguous_write(FIL* fil, const BYTE* data, UINT count, UINT* done);

#endif
