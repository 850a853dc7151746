// The SD-card volumes on FatFs: the backend tables of both storages, formatting,
// volume information and the card's partitioning.
#include "applications/services/storage/storages/storage_ext.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applications/services/storage/storages/contiguous_io.h"
#include "applications/services/storage/storages/sd_diskio.h"
#include "applications/services/storage/storages/storage_ext_repair.h"
#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_sd.h"

extern "C" {
#include "ff.h"
#include "diskio.h"
}

namespace {

constexpr const char* kTag = "StorageExt";
// Work buffer size, in bytes, for f_mkfs and f_fdisk; make_fs and storage_ext_mk_partititons each
// allocate one and free it after the call.
constexpr UINT kWorkSize = 512;
// With a prefix such as "0:", this gives 13 characters including the terminator, which fits the
// 16-byte buffer in storage_format.
constexpr const char* kLabel = "Kestrum SD";

// Backend state of one volume, allocated by storage_ext_init and kept in StorageData::data.
struct SDData {
    // FatFs work area, registered for path by storage_mount.
    FATFS* fs;
    // Four-byte drive prefix written by fatfs_init, such as "0:/"; its first character also picks
    // the volume name.
    char* path;
    bool swept;  // the folders were walked for stray entries since power-on
};

SDData* sd_data(StorageContext ctx) { return static_cast<SDData*>(ctx->data); }

// FR_NO_FILESYSTEM counts as missing, and every code not listed here, such as FR_DISK_ERR or
// FR_INT_ERR, becomes FSE_INTERNAL.
FS_Error parse_error(FRESULT result) {
    switch (result) {
        case FR_OK: return FSE_OK;
        case FR_NOT_READY: return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
        case FR_INVALID_NAME: return FSE_INVALID_NAME;
        case FR_DENIED: return FSE_DENIED;
        case FR_EXIST: return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
        default: return FSE_INTERNAL;
    }
}

// A power cut while FatFs wrote a directory entry set leaves a set that FatFs refuses
// (FR_INT_ERR) for the whole folder: the volume's directories are repaired and the call
// is made once more.
const char* volume_name(StorageContext ctx) { return sd_data(ctx)->path[0] == '1' ? "/ext" : "/bkp"; }

// Runs call at most twice: a second run happens only after an FR_INT_ERR, on a writable volume,
// when the repair returns a positive count. Any other result is returned as it is.
template <typename Call>
FRESULT repairing(StorageContext ctx, Call call) {
    FRESULT result = call();
    if (result != FR_INT_ERR) return result;
    const char* volume = volume_name(ctx);
    // A read-only volume is never written, not even to mend it: the request fails.
    if (ctx->read_only) {
        VEXO_LOG_E(kTag, "%s: damaged directory entries, left as they are on a read-only volume", volume);
        return result;
    }
    // Marked before the repair, so a later failed removal does not walk the folders a second time.
    sd_data(ctx)->swept = true;
    if (storage_ext_repair_directories(sd_data(ctx)->fs, volume) > 0) result = call();
    if (result == FR_INT_ERR) VEXO_LOG_E(kTag, "%s: the file system is damaged beyond repair here", volume);
    return result;
}

// Records a FatFs result on the handle; true when it maps to success.
bool set_result(File* file, FRESULT result) {
    // The raw FRESULT stays available next to its mapped FS_Error.
    file->internal_error_id = result;
    file->error_id = parse_error(result);
    return file->error_id == FSE_OK;
}

// Each flag maps on its own; which combinations are valid is left to f_open.
BYTE open_mode(FS_AccessMode access_mode, FS_OpenMode mode) {
    BYTE bits = 0;
    if (access_mode & FSAM_READ) bits |= FA_READ;
    if (access_mode & FSAM_WRITE) bits |= FA_WRITE;
    if (mode & FSOM_OPEN_ALWAYS) bits |= FA_OPEN_ALWAYS;
    if (mode & FSOM_OPEN_APPEND) bits |= FA_OPEN_APPEND;
    if (mode & FSOM_CREATE_NEW) bits |= FA_CREATE_NEW;
    if (mode & FSOM_CREATE_ALWAYS) bits |= FA_CREATE_ALWAYS;
    return bits;
}

template <typename Object>
Object* handle_object(StorageContext ctx, File* file) {
    return static_cast<Object*>(storage_get_storage_file_data(file, ctx));
}

// Only the directory flag and size are copied; a null info is skipped.
void fill_info(FileInfo* info, const FILINFO& fno) {
    if (info == nullptr) return;
    info->flags = (fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    info->size = fno.fsize;
}

// --- files ---------------------------------------------------------------------------

bool file_open(StorageContext ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode mode) {
    // The FIL is attached before f_open runs, so the handle holds it whether or not the open
    // succeeds; file_close is where it is freed.
    FIL* fil = static_cast<FIL*>(malloc(sizeof(FIL)));
    storage_set_storage_file_data(file, fil, ctx);
    return set_result(file, repairing(ctx, [&] { return f_open(fil, path, open_mode(access_mode, mode)); }));
}

bool file_close(StorageContext ctx, File* file) {
    FIL* fil = handle_object<FIL>(ctx, file);
    // The FIL is freed and detached even when f_close reports an error.
    const bool result = set_result(file, f_close(fil));
    free(fil);
    storage_set_storage_file_data(file, nullptr, ctx);
    return result;
}

uint32_t file_read(StorageContext ctx, File* file, void* buff, uint32_t count) {
    FIL* fil = handle_object<FIL>(ctx, file);
    BYTE* data = static_cast<BYTE*>(buff);
    UINT done = 0;
    // The single long transfer goes first and f_read moves the rest. With 512-byte sectors, a
    // 10000-byte read of a run file moves 19 sectors (9728 bytes) here and 272 bytes through
    // f_read.
    FRESULT result = contiguous_read(fil, data, count, &done);
    // After a disk error in contiguous_read, f_read is not tried and the error is recorded.
    if (result == FR_OK && done < count) {
        UINT rest = 0;
        result = f_read(fil, data + done, count - done, &rest);
        done += rest;
    }
    set_result(file, result);
    // Returns the bytes actually moved, even on failure; the error goes on the handle.
    return done;
}

uint32_t file_write(StorageContext ctx, File* file, const void* buff, uint32_t count) {
    FIL* fil = handle_object<FIL>(ctx, file);
    const BYTE* data = static_cast<const BYTE*>(buff);
    UINT done = 0;
    // Same split as file_read; contiguous_write also takes the file's last part-sector,
    // zero-padded, when the data ends the file.
    FRESULT result = contiguous_write(fil, data, count, &done);
    if (result == FR_OK && done < count) {
        UINT rest = 0;
        result = f_write(fil, data + done, count - done, &rest);
        done += rest;
    }
    set_result(file, result);
    return done;
}

bool file_expand(StorageContext ctx, File* file, uint64_t size) {
    // The last argument 1 allocates the space now as one run of clusters, which is the layout
    // contiguous_read and contiguous_write need.
    return set_result(file, f_expand(handle_object<FIL>(ctx, file), size, 1));
}

bool file_seek(StorageContext ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = handle_object<FIL>(ctx, file);
    // The offset is unsigned, so a relative seek can only move forward from the current position.
    const FSIZE_t position = from_start ? FSIZE_t{offset} : f_tell(fil) + offset;
    return set_result(file, f_lseek(fil, position));
}

uint64_t file_tell(StorageContext ctx, File* file) {
    // Only the mapped error is reset here; internal_error_id keeps its last value.
    file->error_id = FSE_OK;
    return f_tell(handle_object<FIL>(ctx, file));
}

bool file_truncate(StorageContext ctx, File* file) {
    return set_result(file, f_truncate(handle_object<FIL>(ctx, file)));
}

uint64_t file_size(StorageContext ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(handle_object<FIL>(ctx, file));
}

bool file_sync(StorageContext ctx, File* file) { return set_result(file, f_sync(handle_object<FIL>(ctx, file))); }

// Clears both error fields and reports end of file when the position equals the size.
bool file_eof(StorageContext ctx, File* file) {
    FIL* fil = handle_object<FIL>(ctx, file);
    file->internal_error_id = 0;
    file->error_id = FSE_OK;
    return f_tell(fil) == f_size(fil);
}

// --- directories -------------------------------------------------------------------------
bool dir_open(StorageContext ctx, File* file, const char* path) {
    // Same ownership as file_open: the DIR belongs to the handle until dir_close frees it.
    DIR* dir = static_cast<DIR*>(malloc(sizeof(DIR)));
    storage_set_storage_file_data(file, dir, ctx);
    return set_result(file, repairing(ctx, [&] { return f_opendir(dir, path); }));
}

bool dir_close(StorageContext ctx, File* file) {
    DIR* dir = handle_object<DIR>(ctx, file);
    const bool result = set_result(file, f_closedir(dir));
    free(dir);
    storage_set_storage_file_data(file, nullptr, ctx);
    return result;
}

bool dir_read(StorageContext ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO fno;
    DIR* dir = handle_object<DIR>(ctx, file);
    // At the end of a folder, f_readdir returns FR_OK with an empty name; the check below turns
    // that into FSE_NOT_EXIST and false.
    if (!set_result(file, repairing(ctx, [&] { return f_readdir(dir, &fno); }))) return false;
    fill_info(fileinfo, fno);
    // snprintf truncates the name to name_length - 1 characters and always terminates it.
    if (name != nullptr) snprintf(name, name_length, "%s", fno.fname);
    if (fno.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

bool dir_rewind(StorageContext ctx, File* file) {
    // In FatFs, a null FILINFO rewinds the directory; this call does not go through repairing.
    return set_result(file, f_readdir(handle_object<DIR>(ctx, file), nullptr));
}

// --- paths ---------------------------------------------------------------------------------
FS_Error common_stat(StorageContext ctx, const char* path, FileInfo* fileinfo) {
    FILINFO fno;
    const FRESULT result = repairing(ctx, [&] { return f_stat(path, &fno); });
    // fileinfo is filled only on success, so it keeps its old contents after an error.
    if (result == FR_OK) fill_info(fileinfo, fno);
    return parse_error(result);
}

FS_Error common_remove(StorageContext ctx, const char* path) {
    const FRESULT result = repairing(ctx, [&] { return f_unlink(path); });
    // Removing what is gone already is how a removal cut by a power loss is taken up
    // again; if that cut fell between the two sectors of an entry set, its name entry
    // stays in use with nothing pointing to it. FatFs never refuses that, so the
    // folders are walked for it here, once after power-on.
    if ((result == FR_NO_FILE || result == FR_NO_PATH) && !sd_data(ctx)->swept && !ctx->read_only) {
        sd_data(ctx)->swept = true;
        storage_ext_repair_directories(sd_data(ctx)->fs, volume_name(ctx));
    }
    return parse_error(result);
}

FS_Error common_mkdir(StorageContext ctx, const char* path) {
    return parse_error(repairing(ctx, [&] { return f_mkdir(path); }));
}

FS_Error common_rename(StorageContext ctx, const char* old_path, const char* new_path) {
    return parse_error(repairing(ctx, [&] { return f_rename(old_path, new_path); }));
}

// fs_path is not used; the volume's own prefix picks the drive.
FS_Error common_fs_info(StorageContext ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)fs_path;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(sd_data(ctx)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // FAT entries 0 and 1 are not clusters, hence the minus 2. With n_fatent 1002, csize 64
        // and 512-byte sectors: 1000 × 64 × 512 = 32768000 bytes.
        if (total_space != nullptr) *total_space = uint64_t{fs->n_fatent - 2} * fs->csize * FF_MIN_SS;
        if (free_space != nullptr) *free_space = uint64_t{free_clusters} * fs->csize * FF_MIN_SS;
    }
    return parse_error(result);
}

// Case-insensitive, since FAT and exFAT names do not depend on case.
bool common_equivalent_path(const char* path1, const char* path2) { return strcasecmp(path1, path2) == 0; }

// --- volumes ---------------------------------------------------------------------------------
FS_Error storage_mount(StorageContext ctx) {
    SDData* data = sd_data(ctx);
    // Option 1 mounts at once, so a missing or damaged file system is reported here; status
    // changes only on success.
    const FRESULT result = f_mount(data->fs, data->path, 1);
    if (result == FR_OK) ctx->status = StorageStatusOK;
    return parse_error(result);
}

FS_Error storage_unmount(StorageContext ctx) {
    // A null work area unregisters the drive.
    const FRESULT result = f_mount(nullptr, sd_data(ctx)->path, 0);
    if (result == FR_OK) ctx->status = StorageStatusNotReady;
    return parse_error(result);
}

FRESULT make_fs(const char* path, BYTE format) {
    void* work = malloc(kWorkSize);
    // The zeros leave FAT count, alignment, root entries and cluster size to FatFs's defaults.
    const MKFS_PARM parameters = {format, 0, 0, 0, 0};
    const FRESULT result = f_mkfs(path, &parameters, work, kWorkSize);
    free(work);
    return result;
}

FS_Error storage_format(StorageContext ctx) {
    SDData* data = sd_data(ctx);
    FRESULT result = make_fs(data->path, FM_ANY);
    // Status moves up one step per stage passed: NotAccessible, then NoFS, then NotMounted, then
    // OK. A failure leaves the status of the last stage reached.
    ctx->status = StorageStatusNotAccessible;
    if (result != FR_OK) return parse_error(result);
    ctx->status = StorageStatusNoFS;
    char label[16];
    // The label call takes the drive prefix without the separator: "0:Kestrum SD".
    snprintf(label, sizeof label, "%c:%s", data->path[0], kLabel);
    result = f_setlabel(label);
    if (result != FR_OK) return parse_error(result);
    ctx->status = StorageStatusNotMounted;
    result = f_mount(data->fs, data->path, 1);
    if (result != FR_OK) return parse_error(result);
    ctx->status = StorageStatusOK;
    return FSE_OK;
}

SDFsType fs_type(BYTE type) {
    switch (type) {
        case FS_FAT12: return FST_FAT12;
        case FS_FAT16: return FST_FAT16;
        case FS_FAT32: return FST_FAT32;
        case FS_EXFAT: return FST_EXFAT;
        default: return FST_UNKNOWN;
    }
}

FS_Error storage_info(StorageContext ctx, SDInfo* info) {
    SDData* data = sd_data(ctx);
    // Zeroed first, so any field a failed call leaves unset reads zero.
    memset(info, 0, sizeof *info);
    FRESULT result = f_getlabel(data->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            const uint64_t total_sectors = uint64_t{fs->n_fatent - 2} * fs->csize;
            const uint64_t free_sectors = uint64_t{free_clusters} * fs->csize;
            info->fs_type = fs_type(fs->fs_type);
            // KiB cut down to whole 512 KiB.
            info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = FF_MIN_SS;
        }
    }
    VexoHalSdInfo card;
    // Card identity is filled even when the label or free-space calls failed; the result returned
    // reflects only those file-system calls.
    if (vexo_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof info->oem_id);
        memcpy(info->product_name, card.product_name, sizeof info->product_name);
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return parse_error(result);
}

const char* storage_prefix(StorageContext ctx) { return sd_data(ctx)->path; }

// Both volumes share this one table; they differ only by the SDData in their context.
const FS_Api kFsApi = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size, file_sync,
     file_eof, file_expand},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_rename, common_fs_info, common_equivalent_path},
    {storage_mount, storage_unmount, storage_format, storage_info, storage_prefix},
};

}  // namespace

extern "C" {

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    auto* data = static_cast<SDData*>(malloc(sizeof(SDData)));
    data->fs = static_cast<FATFS*>(malloc(sizeof(FATFS)));
    data->path = static_cast<char*>(malloc(4));
    storage->data = data;
    storage->fs_api = &kFsApi;
    // fatfs_init returns false once both drives are linked, so a third initialisation fails this
    // check.
    vexo_check(fatfs_init(logical_unit_number, data->path));
}

// Returns 0 when the card starts and 1 when it does not.
int storage_ext_init_bsp(void) { return vexo_hal_sdmmc_init_card() ? 0 : 1; }

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    // Drive 0 is the whole card; its two partitions become the volumes through VolToPart.
    const DRESULT disk = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (disk != RES_OK) {
        VEXO_LOG_E(kTag, "disk_ioctl failed: %d", disk);
        return FSE_INTERNAL;
    }
    // A card smaller than the backup partition has no room for the external one.
    if (sectors <= STORAGE_EXT_BACKUP_SECTORS) {
        VEXO_LOG_E(kTag, "f_fdisk failed: %d", FR_INVALID_PARAMETER);
        return FSE_INVALID_PARAMETER;
    }
    // Partition 1 is the fixed-size backup area and partition 2 takes every remaining sector.
    const LBA_t table[4] = {STORAGE_EXT_BACKUP_SECTORS, sectors - STORAGE_EXT_BACKUP_SECTORS, 0, 0};
    void* work = malloc(kWorkSize);
    FRESULT result = f_fdisk(0, table, work);
    free(work);
    if (result != FR_OK) {
        VEXO_LOG_E(kTag, "f_fdisk failed: %d", result);
        return parse_error(result);
    }
    // Both volumes are formatted exFAT, backup ("0:/") first; a failure stops before the external
    // volume is formatted.
    result = make_fs("0:/", FM_EXFAT);
    if (result != FR_OK) {
        VEXO_LOG_E(kTag, "f_mkfs \"0:/\" failed: %d", result);
        return parse_error(result);
    }
    result = make_fs("1:/", FM_EXFAT);
    if (result != FR_OK) {
        VEXO_LOG_E(kTag, "f_mkfs \"1:/\" failed: %d", result);
        return parse_error(result);
    }
    return FSE_OK;
}

}  // extern "C"
