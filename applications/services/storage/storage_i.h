/* Inside the storage service: the service record, the per-storage data, the open-file
 * registry and the interface a volume backend implements. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_I_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_I_H

#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_message.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_pubsub.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus_Values;
typedef uint8_t StorageStatus;

/* Registry entry of one open handle. */
typedef struct StorageFile {
    uint32_t id;     /* the handle's file_id while the entry lives */
    File* file;
    void* file_data; /* the backend's per-handle object */
    VexoString* path; /* resolved path the handle was opened under */
    VexoThreadId thread_id; /* the thread that opened it */
    struct StorageFile* next;
} StorageFile;

typedef struct StorageData StorageData;
typedef StorageData* StorageContext;

typedef struct {
    bool (*const open)(StorageContext ctx, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(StorageContext ctx, File* file);
    uint32_t (*const read)(StorageContext ctx, File* file, void* buff, uint32_t count);
    uint32_t (*const write)(StorageContext ctx, File* file, const void* buff, uint32_t count);
    bool (*const seek)(StorageContext ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageContext ctx, File* file);
    bool (*const truncate)(StorageContext ctx, File* file);
    uint64_t (*const size)(StorageContext ctx, File* file);
    bool (*const sync)(StorageContext ctx, File* file);
    bool (*const eof)(StorageContext ctx, File* file);
    bool (*const expand)(StorageContext ctx, File* file, uint64_t size);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageContext ctx, File* file, const char* path);
    bool (*const close)(StorageContext ctx, File* file);
    bool (*const read)(StorageContext ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageContext ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageContext ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageContext ctx, const char* path);
    FS_Error (*const mkdir)(StorageContext ctx, const char* path);
    FS_Error (*const rename)(StorageContext ctx, const char* old_path, const char* new_path);
    FS_Error (*const fs_info)(StorageContext ctx, const char* fs_path, uint64_t* total_space,
                              uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageContext ctx);
    FS_Error (*const unmount)(StorageContext ctx);
    FS_Error (*const format)(StorageContext ctx);
    FS_Error (*const info)(StorageContext ctx, SDInfo* info);
    const char* (*const prefix)(StorageContext ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    VexoMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    VexoPubSub* pubsub;
    VexoString* path_aliased;
    VexoString* path_storage;
};

const char* storage_data_status_text(StorageData* storage);
/* Records a change now (RTC seconds). */
void storage_data_timestamp(StorageData* storage);

/* Open-file registry of one storage. */
StorageFile* storage_file_registry_add(StorageData* storage, File* file, const char* path, VexoThreadId thread_id);
StorageFile* storage_file_registry_find(StorageData* storage, const File* file);
bool storage_file_registry_remove(StorageData* storage, const File* file);
/* Paths compare as the volume compares names: without regard to letter case, folded as
 * the card's code page folds them. */
bool storage_file_registry_has_path(StorageData* storage, const char* path);
/* Whether `thread_id` itself holds a handle on `path`: waiting for its close would wait
 * forever. */
bool storage_file_registry_held_by(StorageData* storage, const char* path, VexoThreadId thread_id);
/* internal_error_id of an open refused with FSE_ALREADY_OPEN because the caller holds
 * the path itself. */
#define STORAGE_HELD_BY_CALLER (-1)
/* The backend's per-handle object of a registered handle. */
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

/* Executes one request and releases its waiting client. */
void storage_process_message(Storage* app, StorageMessage* message);

#ifdef __cplusplus
}
#endif

#endif
