#include "applications/services/storage/storages/contiguous_io.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include "diskio.h"
}

namespace {

// FatFs's own bits of FIL.flag (private to ff.c, R0.15): the file was changed (its entry
// is written at the sync), and its sector buffer holds data not yet on the card.
constexpr BYTE kFileModified = 0x40;
constexpr BYTE kFileDirty = 0x80;

// Where a run may start: an exFAT file in one run of clusters, at a sector boundary.
bool runs_here(const FIL* fil) {
    const FATFS* fs = fil->obj.fs;
    return fs != nullptr && fs->fs_type == FS_EXFAT && fil->obj.stat == 2 && fil->obj.sclust != 0 && fil->err == 0 &&
           fil->fptr % FF_MIN_SS == 0;
}

FSIZE_t cluster_bytes(const FATFS* fs) { return FSIZE_t{fs->csize} * FF_MIN_SS; }

LBA_t sector_at(const FIL* fil) {
    const FATFS* fs = fil->obj.fs;
    return fs->database + LBA_t{fil->obj.sclust - 2} * fs->csize + static_cast<LBA_t>(fil->fptr / FF_MIN_SS);
}

// The position moved on by `bytes`, with the cluster FatFs expects for it: the one
// holding the byte before the position.
void advance(FIL* fil, FSIZE_t bytes) {
    fil->fptr += bytes;
    fil->clust = static_cast<DWORD>(fil->obj.sclust + (fil->fptr - 1) / cluster_bytes(fil->obj.fs));
}

}  // namespace

FRESULT contiguous_read(FIL* fil, BYTE* data, UINT count, UINT* done) {
    *done = 0;
    if (!runs_here(fil) || !(fil->flag & FA_READ) || fil->fptr >= fil->obj.objsize) return FR_OK;
    FSIZE_t bytes = fil->obj.objsize - fil->fptr;
    if (bytes > count) bytes = count;
    const UINT sectors = static_cast<UINT>(bytes / FF_MIN_SS);
    if (sectors == 0) return FR_OK;
    FATFS* fs = fil->obj.fs;
    const LBA_t first = sector_at(fil);
    if (disk_read(fs->pdrv, data, first, sectors) != RES_OK) return FR_DISK_ERR;
    // A sector FatFs changed but has not written yet is newer than the card's.
    if ((fil->flag & kFileDirty) && fil->sect - first < sectors) {
        memcpy(data + (fil->sect - first) * FF_MIN_SS, fil->buf, FF_MIN_SS);
    }
    advance(fil, FSIZE_t{sectors} * FF_MIN_SS);
    *done = sectors * FF_MIN_SS;
    return FR_OK;
}

FRESULT contiguous_write(FIL* fil, const BYTE* data, UINT count, UINT* done) {
    *done = 0;
    if (!runs_here(fil) || !(fil->flag & FA_WRITE)) return FR_OK;
    FATFS* fs = fil->obj.fs;
    // The clusters the file owns: FatFs adds one only when data reaches past them.
    const FSIZE_t owned = (fil->obj.objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs) * cluster_bytes(fs);
    if (fil->fptr >= owned) return FR_OK;
    const bool ends_file = fil->fptr + count == fil->obj.objsize && count % FF_MIN_SS != 0;
    FSIZE_t bytes = ends_file ? count : count / FF_MIN_SS * FF_MIN_SS;
    if (bytes > owned - fil->fptr) bytes = (owned - fil->fptr) / FF_MIN_SS * FF_MIN_SS;
    const UINT sectors = static_cast<UINT>((bytes + FF_MIN_SS - 1) / FF_MIN_SS);
    if (sectors == 0) return FR_OK;
    // A part-sector FatFs still holds for this file goes first, as f_write would send it.
    if (fil->flag & kFileDirty) {
        if (disk_write(fs->pdrv, fil->buf, fil->sect, 1) != RES_OK) return FR_DISK_ERR;
        fil->flag &= static_cast<BYTE>(~kFileDirty);
    }
    const LBA_t first = sector_at(fil);
    const BYTE* source = data;
    BYTE* padded = nullptr;
    if (bytes % FF_MIN_SS != 0) {
        padded = static_cast<BYTE*>(malloc(sectors * FF_MIN_SS));
        memcpy(padded, data, static_cast<size_t>(bytes));
        memset(padded + bytes, 0, sectors * FF_MIN_SS - static_cast<size_t>(bytes));
        source = padded;
    }
    const DRESULT written = disk_write(fs->pdrv, source, first, sectors);
    if (written == RES_OK) {
        // FatFs keeps the sector of a position inside a sector in its buffer: after a
        // part-sector that is the last one written; otherwise the buffer must not keep
        // what the card no longer holds.
        if (padded != nullptr) fil->sect = first + sectors - 1;
        if (fil->sect - first < sectors) memcpy(fil->buf, source + (fil->sect - first) * FF_MIN_SS, FF_MIN_SS);
    }
    free(padded);
    if (written != RES_OK) return FR_DISK_ERR;
    advance(fil, bytes);
    if (fil->fptr > fil->obj.objsize) fil->obj.objsize = fil->fptr;
    fil->flag |= kFileModified;
    *done = static_cast<UINT>(bytes);
    return FR_OK;
}
