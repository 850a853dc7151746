// Execution of one request on the storage thread: path rules, application aliases,
// the open-file registry, read-only storages, change timestamps and close events.
#include <cstring>
#include <initializer_list>

#include "applications/services/storage/storage_i.h"
#include "applications/services/storage/storages/storage_ext.h"
#include "core/check.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_thread.h"


namespace {

// process_alias rewrites "/data" to "/ext/apps_data/<appid>" and "/assets" to
// "/ext/apps_assets/<appid>".
constexpr const char* kDataAlias = "/data";
constexpr const char* kAssetsAlias = "/assets";
constexpr const char* kAppsData = "/ext/apps_data";
constexpr const char* kAppsAssets = "/ext/apps_assets";

void stamp(StorageData* storage) { storage_data_timestamp(storage); }

// A path longer than four characters must have '/' fifth, so "/extra" is rejected. Shorter paths
// compare their terminator too: "/ex" compares "/ex\0" with "/ext" and fails, while "/ext" exactly
// gives ST_EXT. "/" gives ST_MAX.
StorageType type_by_path(const char* path) {
    if (strlen(path) > 4 && path[4] != '/') return ST_MAX;
    if (memcmp(path, "/ext", strlen(path) < 4 ? strlen(path) + 1 : 4) == 0) return ST_EXT;
    if (memcmp(path, "/bkp", strlen(path) < 4 ? strlen(path) + 1 : 4) == 0) return ST_BKP;
    return ST_MAX;
}

// A path stays inside its volume: no "." or ".." component (either separator
// FatFs knows), which the volume could otherwise resolve somewhere else.
bool climbs_out(const char* path) {
    // Splits at '/', '\\' and the end, testing each component. "/ext/a/../b" returns true, while
    // "/ext/..x" (component length 3) and empty components from "//" pass.
    const char* part = path;
    for (const char* at = path;; ++at) {
        if (*at == '/' || *at == '\\' || *at == '\0') {
            const size_t length = static_cast<size_t>(at - part);
            if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) return true;
            if (*at == '\0') return false;
            part = at + 1;
        }
    }
}

// Rejects unknown storages and climbing paths first, then any storage whose status is not OK.
// *storage is written only on success.
FS_Error get_data(Storage* app, const char* path, StorageData** storage) {
    const StorageType type = type_by_path(path);
    if (type >= ST_MAX || climbs_out(path)) return FSE_INVALID_NAME;
    if (app->storage[type].status != StorageStatusOK) return FSE_NOT_READY;
    *storage = &app->storage[type];
    return FSE_OK;
}

// The volume path: the backend's prefix, then the API path without its storage name.
void volume_path(StorageData* storage, const char* path, VexoString* out) {
    // With a prefix P, "/ext/foo" becomes P + "/foo", and "/ext" becomes P alone.
    if (storage == nullptr) vexo_crash("Invalid storage type");
    vexo_string_set_str(out, storage->fs_api->storage.prefix(storage));
    vexo_string_cat_str(out, strlen(path) > 4 ? path + 4 : "");
}

// Work the service does for itself (alias folders, start-up checks): same rules as a
// request, its own strings so the request being served keeps its own.
FS_Error internal_stat(Storage* app, const char* path) {
    StorageData* storage = nullptr;
    FS_Error error = get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    VexoString* vpath = vexo_string_alloc();
    volume_path(storage, path, vpath);
    // A null fileinfo asks the backend only whether the path exists.
    error = storage->fs_api->common.stat(storage, vexo_string_get_cstr(vpath), nullptr);
    vexo_string_free(vpath);
    return error;
}

// Keeps the same read-only refusal and stamp-before-change order as common_mkdir.
FS_Error internal_mkdir(Storage* app, const char* path) {
    StorageData* storage = nullptr;
    FS_Error error = get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    if (storage->read_only) return FSE_DENIED;
    stamp(storage);
    VexoString* vpath = vexo_string_alloc();
    volume_path(storage, path, vpath);
    error = storage->fs_api->common.mkdir(storage, vexo_string_get_cstr(vpath));
    vexo_string_free(vpath);
    return error;
}

// Only a leading match is replaced: strlen(alias) characters give way to the app folder, so
// "/data/cfg.txt" for app "x" becomes "/ext/apps_data/x/cfg.txt".
void process_alias(Storage* app, VexoString* path, VexoThreadId thread_id, bool create_folders) {
    const char* appid = vexo_thread_get_appid(thread_id);
    if (vexo_string_start_with_str(path, kDataAlias)) {
        VexoString* folder = vexo_string_alloc_printf("%s/%s", kAppsData, appid);
        vexo_string_replace_at(path, 0, strlen(kDataAlias), vexo_string_get_cstr(folder));
        // The folder is created only when its stat fails. The parent is made first so the app
        // folder has a place to go, and both results are dropped, so an existing parent does no
        // harm. Assets get no folder creation.
        if (create_folders && internal_stat(app, vexo_string_get_cstr(folder)) != FSE_OK) {
            internal_mkdir(app, kAppsData);
            internal_mkdir(app, vexo_string_get_cstr(folder));
        }
        vexo_string_free(folder);
    } else if (vexo_string_start_with_str(path, kAssetsAlias)) {
        VexoString* folder = vexo_string_alloc_printf("%s/%s", kAppsAssets, appid);
        vexo_string_replace_at(path, 0, strlen(kAssetsAlias), vexo_string_get_cstr(folder));
        vexo_string_free(folder);
    }
}

// The storage whose registry holds the handle; the last match wins.
StorageData* storage_by_file(Storage* app, File* file) {
    // Searches both storages and returns nullptr when neither registry holds the handle.
    StorageData* found = nullptr;
    for (StorageData& storage : app->storage) {
        if (storage_file_registry_find(&storage, file) != nullptr) found = &storage;
    }
    return found;
}

// Built once per message. Every path method writes the shared app_->path_aliased and
// app_->path_storage, which storage_process_message empties afterwards.
class Processor {
   public:
    Processor(Storage* app, StorageMessage* message)
        : app_(app), data_(message->data), reply_(message->return_data) {}

    // Commands outside the switch leave the reply untouched.
    void run(StorageCommand command) {
        switch (command) {
            case StorageCommandFileOpen: file_open(); break;
            case StorageCommandFileClose: handle_close(false); break;
            case StorageCommandFileRead: file_read(); break;
            case StorageCommandFileWrite: file_write(); break;
            case StorageCommandFileSeek: file_seek(); break;
            case StorageCommandFileTell: file_u64(&FS_File_Api::tell); break;
            case StorageCommandFileTruncate: file_modify(&FS_File_Api::truncate); break;
            case StorageCommandFileSize: file_u64(&FS_File_Api::size); break;
            case StorageCommandFileSync: file_modify(&FS_File_Api::sync); break;
            case StorageCommandFileEof: file_eof(); break;
            case StorageCommandDirOpen: dir_open(); break;
            case StorageCommandDirClose: handle_close(true); break;
            case StorageCommandDirRead: dir_read(); break;
            case StorageCommandDirRewind: dir_rewind(); break;
            case StorageCommandCommonTimestamp: common_timestamp(); break;
            case StorageCommandCommonStat: common_stat(); break;
            case StorageCommandCommonRemove: common_remove(); break;
            case StorageCommandCommonMkDir: common_mkdir(); break;
            case StorageCommandCommonFSInfo: common_fs_info(); break;
            case StorageCommandSDFormat: sd_storage_op(&FS_Storage_Api::format); break;
            case StorageCommandSDMakePartitions: sd_make_partitions(); break;
            case StorageCommandSDUnmount: sd_storage_op(&FS_Storage_Api::unmount); break;
            case StorageCommandSDInfo: sd_info(); break;
            case StorageCommandSDStatus: sd_status(); break;
            case StorageCommandCommonResolvePath:
                // Rewrites the client's string in place and creates the app data folder if needed.
                // No reply value is written.
                process_alias(app_, data_->cresolvepath.path, data_->cresolvepath.thread_id, true);
                break;
            case StorageCommandSDMount: sd_storage_op(&FS_Storage_Api::mount); break;
            case StorageCommandCommonEquivalentPath: equivalent_path(); break;
            case StorageCommandCommonRename: common_rename(); break;
            case StorageCommandFileExpand: file_expand(); break;
            case StorageCommandBackupReadOnly:
                // Only the backup storage has a switchable read-only flag here. Later modifying
                // requests on it are answered with FSE_DENIED.
                app_->storage[ST_BKP].read_only = data_->readonly.readonly;
                reply_->bool_value = true;
                break;
            default: break;
        }
    }

   private:
    // Resolves the request path into path_aliased and looks its storage up.
    FS_Error resolve(const char* path, VexoThreadId thread_id, bool create_folders, StorageData** storage) {
        // Aliases are applied before the storage is chosen, so "/data/..." lands on ext.
        // path_storage is written only on success.
        vexo_string_set_str(app_->path_aliased, path);
        process_alias(app_, app_->path_aliased, thread_id, create_folders);
        const FS_Error error = get_data(app_, aliased(), storage);
        if (error == FSE_OK) volume_path(*storage, aliased(), app_->path_storage);
        return error;
    }
    // Valid until the next resolve overwrites it, which is why common_rename copies the first
    // result.
    const char* aliased() const { return vexo_string_get_cstr(app_->path_aliased); }
    const char* vpath() const { return vexo_string_get_cstr(app_->path_storage); }

    // Registers the handle, then opens it in the backend; the entry stays after a
    // failed open until the client closes the handle.
    template <typename Open>
    void open_handle(File* file, const char* path, VexoThreadId thread_id, bool modifying, Open backend_open) {
        // The order is resolve, then exclusivity, then read-only, then register, then backend. Any
        // existing holder of the same folded path, from any thread, refuses the open.
        StorageData* storage = nullptr;
        // Cleared so that a STORAGE_HELD_BY_CALLER marker from an earlier refusal on this handle
        // does not linger.
        file->internal_error_id = 0;
        file->error_id = resolve(path, thread_id, true, &storage);
        if (file->error_id != FSE_OK) {
            reply_->bool_value = false;
            return;
        }
        if (storage_file_registry_has_path(storage, aliased())) {
            file->error_id = FSE_ALREADY_OPEN;
            if (storage_file_registry_held_by(storage, aliased(), thread_id)) {
                file->internal_error_id = STORAGE_HELD_BY_CALLER;
            }
            reply_->bool_value = false;
            return;
        }
        if (modifying) {
            if (storage->read_only) {
                file->error_id = FSE_DENIED;
                reply_->bool_value = false;
                return;
            }
            stamp(storage);
        }
        // Registered before the backend open runs, because storage_set_storage_file_data requires
        // the entry to exist.
        storage_file_registry_add(storage, file, aliased(), thread_id);
        reply_->bool_value = backend_open(storage);
    }

    void file_open() {
        SADataFOpen& a = data_->fopen;
        // Creating or emptying a file changes the volume whatever the access asked for.
        const bool modifying = (a.access_mode & FSAM_WRITE) != 0 ||
                               (a.open_mode & (FSOM_OPEN_ALWAYS | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS)) != 0;
        // For example, read access with FSOM_OPEN_ALWAYS counts as modifying, so it is refused on
        // a read-only storage and stamps the time otherwise.
        open_handle(a.file, a.path, a.thread_id, modifying, [&](StorageData* storage) {
            return storage->fs_api->file.open(storage, a.file, vpath(), a.access_mode, a.open_mode);
        });
    }

    void dir_open() {
        SADataDOpen& a = data_->dopen;
        // Directory opens never modify, so they pass on read-only storages and leave the timestamp
        // alone.
        open_handle(a.file, a.path, a.thread_id, false, [&](StorageData* storage) {
            return storage->fs_api->dir.open(storage, a.file, vpath());
        });
    }

    // The handle's storage, or none with the handle's error set.
    StorageData* handle_storage(File* file) {
        // An unregistered handle, such as one already closed, gets FSE_INVALID_PARAMETER.
        StorageData* storage = storage_by_file(app_, file);
        if (storage == nullptr) file->error_id = FSE_INVALID_PARAMETER;
        return storage;
    }

    bool refused_read_only(StorageData* storage, File* file) {
        if (!storage->read_only) return false;
        file->error_id = FSE_DENIED;
        return true;
    }

    void handle_close(bool dir) {
        File* file = data_->file.file;
        StorageData* storage = handle_storage(file);
        reply_->bool_value = false;
        if (storage == nullptr) return;
        // The backend closes before the entry is removed, so it can still fetch its file_data
        // during close.
        reply_->bool_value = dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
        // The entry is removed and the event published whatever the backend close returned.
        storage_file_registry_remove(storage, file);
        StorageEvent event = {dir ? StorageEventTypeDirClose : StorageEventTypeFileClose};
        vexo_pubsub_publish(app_->pubsub, &event);
    }

    void file_read() {
        SADataFRead& a = data_->fread;
        StorageData* storage = handle_storage(a.file);
        // Zero first, so an unknown handle reads 0 bytes. The count was a uint16_t, so a result up
        // to it fits the narrowing cast.
        reply_->uint16_value = 0;
        if (storage == nullptr) return;
        reply_->uint16_value = static_cast<uint16_t>(storage->fs_api->file.read(storage, a.file, a.buff, a.bytes_to_read));
    }

    void file_write() {
        SADataFWrite& a = data_->fwrite;
        StorageData* storage = handle_storage(a.file);
        reply_->uint16_value = 0;
        if (storage == nullptr || refused_read_only(storage, a.file)) return;
        // Stamped before the backend call, so a failed write still moves the storage timestamp.
        stamp(storage);
        reply_->uint16_value = static_cast<uint16_t>(storage->fs_api->file.write(storage, a.file, a.buff, a.bytes_to_write));
    }

    void file_seek() {
        SADataFSeek& a = data_->fseek;
        StorageData* storage = handle_storage(a.file);
        // Seeking neither changes the volume nor checks read-only. An unknown handle answers
        // false.
        reply_->bool_value = storage != nullptr && storage->fs_api->file.seek(storage, a.file, a.offset, a.from_start);
    }

    void file_expand() {
        SADataFExpand& a = data_->fexpand;
        StorageData* storage = handle_storage(a.file);
        reply_->bool_value = false;
        if (storage == nullptr || refused_read_only(storage, a.file)) return;
        stamp(storage);
        reply_->bool_value = storage->fs_api->file.expand(storage, a.file, a.size);
    }

    // Serves tell and size through a member pointer. An unknown handle answers 0, with
    // file->error_id set to tell it apart.
    void file_u64(uint64_t (*const FS_File_Api::*op)(StorageContext, File*)) {
        File* file = data_->file.file;
        StorageData* storage = handle_storage(file);
        reply_->uint64_value = storage == nullptr ? 0 : (storage->fs_api->file.*op)(storage, file);
    }

    // Serves truncate and sync, so sync is also refused on a read-only storage and stamps the
    // time.
    void file_modify(bool (*const FS_File_Api::*op)(StorageContext, File*)) {
        File* file = data_->file.file;
        StorageData* storage = handle_storage(file);
        reply_->bool_value = false;
        if (storage == nullptr || refused_read_only(storage, file)) return;
        stamp(storage);
        reply_->bool_value = (storage->fs_api->file.*op)(storage, file);
    }

    void file_eof() {
        File* file = data_->file.file;
        StorageData* storage = handle_storage(file);
        reply_->bool_value = storage != nullptr && storage->fs_api->file.eof(storage, file);
    }

    void dir_read() {
        SADataDRead& a = data_->dread;
        StorageData* storage = handle_storage(a.file);
        reply_->bool_value =
            storage != nullptr && storage->fs_api->dir.read(storage, a.file, a.fileinfo, a.name, a.name_length);
    }

    void dir_rewind() {
        File* file = data_->file.file;
        StorageData* storage = handle_storage(file);
        reply_->bool_value = storage != nullptr && storage->fs_api->dir.rewind(storage, file);
    }

    // The timestamp belongs to the whole storage, so the path only selects ext or bkp. It must
    // still be a valid name on a ready storage.
    void common_timestamp() {
        SADataCTimestamp& a = data_->ctimestamp;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.path, a.thread_id, false, &storage);
        if (reply_->error_value == FSE_OK) *a.timestamp = storage->timestamp;
    }

    void common_stat() {
        SADataCStat& a = data_->cstat;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.path, a.thread_id, false, &storage);
        if (reply_->error_value != FSE_OK) return;
        reply_->error_value = storage->fs_api->common.stat(storage, vpath(), a.fileinfo);
    }

    // An open handle on the path wins over read-only: FSE_ALREADY_OPEN is reported before
    // FSE_DENIED.
    void common_remove() {
        SADataPath& a = data_->path;
        StorageData* storage = nullptr;
        FS_Error& error = reply_->error_value;
        error = resolve(a.path, a.thread_id, false, &storage);
        if (error != FSE_OK) return;
        if (storage_file_registry_has_path(storage, aliased())) {
            error = FSE_ALREADY_OPEN;
        } else if (storage->read_only) {
            error = FSE_DENIED;
        } else {
            stamp(storage);
            error = storage->fs_api->common.remove(storage, vpath());
        }
    }

    void common_mkdir() {
        SADataPath& a = data_->path;
        StorageData* storage = nullptr;
        FS_Error& error = reply_->error_value;
        // create_folders is true, so "/data/x" first makes the app's data folder before x.
        error = resolve(a.path, a.thread_id, true, &storage);
        if (error != FSE_OK) return;
        if (storage->read_only) {
            error = FSE_DENIED;
            return;
        }
        stamp(storage);
        error = storage->fs_api->common.mkdir(storage, vpath());
    }

    // Both paths on one storage, neither held open. The new path's resolved forms are
    // copied out before the old path reuses the request strings.
    void common_rename() {
        SADataCRename& a = data_->crename;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.new_path, a.thread_id, false, &storage);
        if (reply_->error_value != FSE_OK) return;
        VexoString* new_aliased = vexo_string_alloc_set_str(aliased());
        VexoString* new_vpath = vexo_string_alloc_set_str(vpath());
        StorageData* old_storage = nullptr;
        // Resolved second so that aliased() and vpath() hold the old path for rename_on.
        reply_->error_value = resolve(a.old_path, a.thread_id, false, &old_storage);
        if (reply_->error_value == FSE_OK) {
            reply_->error_value = rename_on(storage, old_storage, vexo_string_get_cstr(new_aliased),
                                            vexo_string_get_cstr(new_vpath));
        }
        vexo_string_free(new_aliased);
        vexo_string_free(new_vpath);
    }

    // The old path is the one resolved last (aliased(), vpath()).
    FS_Error rename_on(StorageData* storage, StorageData* old_storage, const char* new_aliased,
                       const char* new_vpath) {
        // Moving between storages, such as "/ext/a" to "/bkp/b", is answered with
        // FSE_INVALID_PARAMETER.
        if (old_storage != storage) return FSE_INVALID_PARAMETER;
        // Both names are checked, so neither the source nor the target may be held open.
        if (storage_file_registry_has_path(storage, aliased()) ||
            storage_file_registry_has_path(storage, new_aliased)) {
            return FSE_ALREADY_OPEN;
        }
        if (storage->read_only) return FSE_DENIED;
        stamp(storage);
        return storage->fs_api->common.rename(storage, vpath(), new_vpath);
    }

    void common_fs_info() {
        SADataCFSInfo& a = data_->cfsinfo;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.fs_path, a.thread_id, false, &storage);
        if (reply_->error_value != FSE_OK) return;
        if (a.is_read_only != nullptr) *a.is_read_only = storage->read_only;
        reply_->error_value = storage->fs_api->common.fs_info(storage, vpath(), a.total_space, a.free_space);
    }

    // Format, mount and unmount: the storage must be ready, and writable.
    void sd_storage_op(FS_Error (*const FS_Storage_Api::*op)(StorageContext)) {
        // resolve requires the storage status to be OK, so format, mount and unmount all answer
        // FSE_NOT_READY otherwise. The stamp follows the backend call even when it fails.
        SADataPath& a = data_->path;
        StorageData* storage = nullptr;
        FS_Error& error = reply_->error_value;
        error = resolve(a.path, a.thread_id, false, &storage);
        if (error != FSE_OK) return;
        if (storage->read_only) {
            error = FSE_DENIED;
            return;
        }
        error = (storage->fs_api->storage.*op)(storage);
        stamp(storage);
    }

    // The path must alias to exactly "/", which names no single storage, so get_data is bypassed
    // and no status is checked. Both storages must be writable, and both are stamped.
    void sd_make_partitions() {
        SADataPath& a = data_->path;
        vexo_string_set_str(app_->path_aliased, a.path);
        process_alias(app_, app_->path_aliased, a.thread_id, false);
        FS_Error& error = reply_->error_value;
        if (vexo_string_cmp_str(app_->path_aliased, "/") != 0) {
            error = FSE_INVALID_NAME;
        } else if (app_->storage[ST_BKP].read_only || app_->storage[ST_EXT].read_only) {
            error = FSE_DENIED;
        } else {
            error = storage_ext_mk_partititons();
            stamp(&app_->storage[ST_BKP]);
            stamp(&app_->storage[ST_EXT]);
        }
    }

    // Stamped after the info call, whatever its result.
    void sd_info() {
        SADataSDInfo& a = data_->sdinfo;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.path, a.thread_id, false, &storage);
        if (reply_->error_value != FSE_OK) return;
        reply_->error_value = storage->fs_api->storage.info(storage, a.info);
        stamp(storage);
    }

    // The reply is resolve's answer: FSE_OK for a known and ready storage, FSE_NOT_READY when not
    // mounted or not OK, and FSE_INVALID_NAME for an unknown name.
    void sd_status() {
        SADataPath& a = data_->path;
        StorageData* storage = nullptr;
        reply_->error_value = resolve(a.path, a.thread_id, false, &storage);
    }

    // Trailing slashes are trimmed before aliasing. With check_subdir, path1 "/ext/a" and path2
    // "/ext/a/b/" become "/ext/a/" and "/ext/a/b/", and path2 is cut to 7 characters, "/ext/a/",
    // which matches. "/ext/ab" becomes "/ext/ab" after the cut and does not match.
    void equivalent_path() {
        SADataCEquivPath& a = data_->cequivpath;
        VexoString* path1 = vexo_string_alloc_set_str(a.path1);
        VexoString* path2 = vexo_string_alloc_set_str(a.path2);
        for (VexoString* path : {path1, path2}) {
            while (vexo_string_end_with_str(path, "/")) vexo_string_left(path, vexo_string_size(path) - 1);
            process_alias(app_, path, a.thread_id, false);
        }
        if (a.check_subdir) {
            vexo_string_push_back(path1, '/');
            vexo_string_push_back(path2, '/');
            if (vexo_string_size(path2) > vexo_string_size(path1)) vexo_string_left(path2, vexo_string_size(path1));
        }
        StorageData* storage = nullptr;
        const char* p1 = vexo_string_get_cstr(path1);
        const char* p2 = vexo_string_get_cstr(path2);
        // Both paths must name the same ready storage. The backend's equivalent_path then decides,
        // for example on letter case.
        if (type_by_path(p1) != type_by_path(p2) || get_data(app_, p1, &storage) != FSE_OK) {
            reply_->bool_value = false;
        } else {
            reply_->bool_value = storage->fs_api->common.equivalent_path(p1, p2);
        }
        vexo_string_free(path1);
        vexo_string_free(path2);
    }

    // Points to the service record, whose two path strings every resolve shares.
    Storage* app_;
    // data_ and reply_ point into the client's message and are valid only until unlock.
    SAData* data_;
    SAReturn* reply_;
};

}  // namespace

// The shared strings are emptied so that no path carries into the next message. Unlock comes last,
// because after it the client may reuse its data and reply.
extern "C" void storage_process_message(Storage* app, StorageMessage* message) {
    Processor(app, message).run(message->command);
    vexo_string_set_str(app->path_aliased, "");
    vexo_string_set_str(app->path_storage, "");
    vexo_api_lock_unlock(message->lock);
}
