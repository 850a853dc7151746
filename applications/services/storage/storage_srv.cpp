// The storage thread: builds the service, brings the card's volumes up, publishes the
// record and then serves requests one at a time, in arrival order.
#include <cstdlib>
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "applications/services/storage/storage_posix.h"
#include "applications/services/storage/storages/storage_ext.h"
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"

namespace {

// Tag passed with every log line this service writes.
constexpr const char* kTag = "Storage";
// The request queue holds at most eight StorageMessage entries at a time.
constexpr uint32_t kQueueDepth = 8;
// Both path strings get their capacity up front, before any request is served.
constexpr size_t kPathReserve = 256;
// One byte less than 513 MiB: a larger backup volume comes from an old partition table.
constexpr uint64_t kBackupMaxBytes = 0x200FFFFFULL;

FS_Error mount(StorageData* storage) { return storage->fs_api->storage.mount(storage); }
void unmount(StorageData* storage) { storage->fs_api->storage.unmount(storage); }

// Mounts the backup volume, checks its size, then mounts the external one.
void mount_volumes(Storage* app) {
    // Only these two entries of app->storage are mounted here; each reaches its backend through
    // its own fs_api table.
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];
    // If the card cannot be started, nothing is mounted and both volumes keep the
    // StorageStatusNotReady set in storage_app_alloc.
    const int bsp = storage_ext_init_bsp();
    if (bsp != 0) {
        VEXO_LOG_E(kTag, "Storage bsp init failed: %d", bsp);
        return;
    }
    // Every backup failure returns early, so the external volume is mounted only after the backup
    // volume mounts and passes the size check.
    if (mount(backup) != FSE_OK) {
        VEXO_LOG_E(kTag, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }
    uint64_t total = 0;
    const char* prefix = backup->fs_api->storage.prefix(backup);
    // Only the total size is asked for; common_fs_info skips a null free-space pointer.
    if (backup->fs_api->common.fs_info(backup, prefix, &total, nullptr) != FSE_OK) {
        VEXO_LOG_E(kTag, "Backup check failed: %s", storage_data_status_text(backup));
        unmount(backup);
        return;
    }
    if (total > kBackupMaxBytes) {
        VEXO_LOG_E(kTag, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   static_cast<unsigned long long>(total / 1048576ULL));
        unmount(backup);
        return;
    }
    // Set only after the size check, so a backup volume that stays mounted is read-only, and
    // repairing never writes to it.
    backup->read_only = true;
    // A failed external mount is only logged; the service still starts and the volume keeps a
    // not-ready status.
    if (mount(external) != FSE_OK) {
        VEXO_LOG_E(kTag, "External mount failed: %s", storage_data_status_text(external));
    }
}

Storage* storage_app_alloc() {
    auto* app = static_cast<Storage*>(malloc(sizeof(Storage)));
    app->message_queue = vexo_message_queue_alloc(kQueueDepth, sizeof(StorageMessage));
    app->pubsub = vexo_pubsub_alloc();
    app->path_aliased = vexo_string_alloc();
    app->path_storage = vexo_string_alloc();
    vexo_string_reserve(app->path_aliased, kPathReserve);
    vexo_string_reserve(app->path_storage, kPathReserve);
    // Every volume starts as not ready with no backend data, before its backend is attached.
    for (StorageData& storage : app->storage) {
        storage.data = nullptr;
        storage.status = StorageStatusNotReady;
        storage.files = nullptr;
        storage_data_timestamp(&storage);
    }
    // Call order matters: fatfs_init hands out drive prefixes in order, so the backup volume gets
    // "0:/" and the external one "1:/".
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    // Cleared only after both backends are set up; mount_volumes may then mark the backup volume
    // read-only.
    for (StorageData& storage : app->storage) storage.read_only = false;
    mount_volumes(app);
    storage_posix_alloc(app);
    return app;
}

}  // namespace

extern "C" int32_t storage_srv(void* arg) {
    (void)arg;
    Storage* app = storage_app_alloc();
    // The record is published only after mounting, so its first users see the volumes already
    // mounted or failed.
    vexo_record_create(RECORD_STORAGE, app);
    for (;;) {
        StorageMessage message;
        // A wait that returns without a message is skipped and the loop waits again.
        if (vexo_message_queue_get(app->message_queue, &message, VexoWaitForever) == VexoStatusOk) {
            storage_process_message(app, &message);
        }
    }
    return 0;
}
