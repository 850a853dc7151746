/* The request record the client posts to the storage thread. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_MESSAGE_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_MESSAGE_H

#include "applications/services/storage/storage.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* thread_id selects the application for "/data" and "/assets" aliases and becomes the registry
   entry's owner. */
typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    VexoThreadId thread_id;
} SADataFOpen;

/* bytes_to_read is 16-bit, so one request moves at most 65535 bytes. The count read comes back in
   SAReturn.uint16_value. */
typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

/* As with reads, the count is capped at 65535, and the bytes written are returned in uint16_value. */
typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

/* Opens go through the same registry as files, so a directory handle also blocks other opens of
   its path. */
typedef struct {
    File* file;
    const char* path;
    VexoThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

/* timestamp is an out pointer. It receives the storage's last-change time and is left untouched on
   error. */
typedef struct {
    const char* path;
    uint32_t* timestamp;
    VexoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VexoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    /* is_read_only may be null. When set, it receives the storage's read_only flag. */
    bool* is_read_only;
    VexoThreadId thread_id;
} SADataCFSInfo;

/* path is rewritten in place to its aliased form, and no reply value is set. */
typedef struct {
    VexoString* path;
    VexoThreadId thread_id;
} SADataCResolvePath;

/* With check_subdir, path2 is tested as lying under path1 rather than being equal to it. */
typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    VexoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* old_path;
    const char* new_path;
    VexoThreadId thread_id;
} SADataCRename;

typedef struct {
    File* file;
    uint64_t size;
} SADataFExpand;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    VexoThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    VexoThreadId thread_id;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

typedef struct {
    uint32_t id;
} SADataError;

/* Exactly one member is meaningful per command, and it is chosen by StorageMessage.command. */
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataFExpand fexpand;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataCRename crename;
    SADataFile file;
    SADataPath path;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
    SADataError error;
} SAData;

/* Which member the storage thread writes depends on the command: bool, uint16 count, uint64 size,
   FS_Error or a status string. */
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonRename = 28,
    StorageCommandFileExpand = 29,
} StorageCommand_Values;
/* Stored in one byte, which holds all 30 values of StorageCommand_Values. */
typedef uint8_t StorageCommand;

/* data and return_data are used in place by the storage thread. The client waits on lock, which
   storage_process_message unlocks only after the reply is written. */
typedef struct {
    VexoApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif

#endif
