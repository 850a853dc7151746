/* The file API: every file-system operation of the system goes through these calls.
 *
 * The client is thin: each call packs its arguments into a request, posts it to the
 * storage thread and waits until that thread has executed it. Any thread may call it.
 * Paths begin with "/ext" (the external volume) or "/bkp" (the backup volume); "/data"
 * and "/assets" are rewritten per application by the service. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/vexo_pubsub.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the service's record in the record registry. */
#define RECORD_STORAGE "storage"

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error_Values;
typedef uint8_t FS_Error;

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode_Values;
typedef uint8_t FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode_Values;
typedef uint8_t FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType_Values;
typedef uint8_t FileType;

typedef struct Storage Storage;

typedef struct {
    uint32_t file_id;          /* identity of the service's registry entry */
    FileType type;
    FS_Error error_id;         /* result of the last operation */
    int32_t internal_error_id; /* the backend's own code of the last operation */
    Storage* storage;
} File;

#define FSF_DIRECTORY 1U

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/* --- handles (no request) ------------------------------------------------------- */
File* storage_file_alloc(Storage* storage);
/* Closes an open handle first. */
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_error_get_desc(FS_Error error);
VexoPubSub* storage_get_pubsub(Storage* storage);
/* True when the record carries the directory bit; fatal for none. */
bool file_info_is_dir(const FileInfo* info);

/* --- files ------------------------------------------------------------------------ */
/* Waits while another handle holds the same path open. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* Leaves the handle closed whatever the result. */
bool storage_file_close(File* file);
/* Any size: sent in pieces of at most 65535 bytes. */
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
/* `from_start` false: forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/* Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
/* Gives an empty file `size` bytes at once, its clusters in one run, so that its data
 * goes to the card in long writes; false (the file unchanged) where the card has no free
 * run that long or the file is not empty: plain writes still work then. */
bool storage_file_expand(File* file, uint64_t size);
bool storage_file_eof(File* file);

/* --- directories ------------------------------------------------------------------- */
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/* False at the end of the directory. `fileinfo` and `name` may be none. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* --- paths ---------------------------------------------------------------------------- */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/* Renames or moves within one volume; `new_path` must not exist (FSE_EXIST). */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
/* Rewrites "/data" and "/assets" for the calling application, creating its data folder. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexoString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);

/* --- the card ----------------------------------------------------------------------------- */
FS_Error storage_sd_format(Storage* storage, const char* path);
/* Repartitions the whole card; `path` must be "/". */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);

/* --- built on the calls above ------------------------------------------------------------- */
bool storage_file_exists(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
/* A free name in `dirname`: `filename`, else `filename` with the first free number. */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexoString* nextfilename, uint8_t max_len);

/* The storage thread's entry (service table). */
int32_t storage_srv(void* arg);

#ifdef __cplusplus
}
#endif

#endif
