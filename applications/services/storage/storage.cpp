// The client side of the file API: every call becomes one request to the storage
// thread, posted with its own completion lock, and waits for its reply.
#include "applications/services/storage/storage.h"

#include <algorithm>
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "core/check.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_event_flag.h"
#include "core/vexo_log.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_thread.h"

namespace {

// Prefix for this file's trace log lines.
constexpr const char* kTag = "StorageApi";
// Read and write requests carry a 16-bit count.
constexpr size_t kMaxChunk = 65535;
// Bit set on the open waiter's event flag by `wake_on_close` and awaited in `open_waiting`. Only
// one bit is used, so any close event wakes the waiter.
constexpr uint32_t kCloseEvent = 1;

// Sends one command and blocks until its reply is in. The message, `data` and `reply` all live on
// the caller's stack. They stay valid because this call does not return until the per-call lock is
// released.
SAReturn request(Storage* storage, StorageCommand command, SAData* data) {
    vexo_check(storage != nullptr);
    // Zeroed first, so any reply field the storage thread does not fill reads as 0 or false.
    SAReturn reply;
    std::memset(&reply, 0, sizeof reply);
    StorageMessage message = {vexo_api_lock_alloc(), command, data, &reply};
    // A failed post is fatal. `VexoWaitForever` makes the call block while the queue is full
    // rather than fail.
    vexo_check(vexo_message_queue_put(storage->message_queue, &message, VexoWaitForever) == VexoStatusOk);
    // Waits for the lock to be released, then frees it. Each call allocates its own lock, so
    // concurrent callers never share one.
    vexo_api_lock_wait_unlock_and_free(message.lock);
    return reply;
}

// Every file-level request goes through here, so a null handle, or one never given a storage,
// stops at the check.
Storage* storage_of(File* file) {
    vexo_check(file != nullptr);
    vexo_check(file->storage != nullptr);
    return file->storage;
}

// For commands whose only argument is the handle: tell, truncate, size, sync, eof, rewind and the
// two closes.
SAReturn file_request(File* file, StorageCommand command) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.file.file = file;
    return request(storage_of(file), command, &data);
}

// For path commands whose answer is only an error code. The caller's thread id travels with the
// path.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.path.path = path;
    data.path.thread_id = vexo_thread_get_current_id();
    return request(storage, command, &data).error_value;
}

// Pubsub callback for `open_waiting`. It ignores mount, unmount and mount-error events and sets
// the flag on any file or directory close, whoever closed it.
void wake_on_close(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vexo_event_flag_set(static_cast<VexoEventFlag*>(context), kCloseEvent);
    }
}

// Opens a file or directory; while another thread's handle holds the path, waits for
// the next close anywhere in the system and tries again.
bool open_waiting(File* file, StorageCommand command, SAData* data) {
    // The subscription is made before the first attempt. A close that arrives between a refused
    // attempt and the wait therefore still sets the flag, and the wait returns at once.
    Storage* storage = storage_of(file);
    VexoEventFlag* wake = vexo_event_flag_alloc();
    VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(storage->pubsub, wake_on_close, wake);
    bool result = false;
    for (;;) {
        // The handle is marked as an open file or directory before each attempt, matching the
        // command.
        file->type = command == StorageCommandFileOpen ? FileTypeOpenFile : FileTypeOpenDir;
        result = request(storage, command, data).bool_value;
        // Any error other than `FSE_ALREADY_OPEN` ends the loop with `false`. Only that error
        // leads to another try.
        if (result || file->error_id != FSE_ALREADY_OPEN) break;
        // A handle of this very thread: no close can come while it waits.
        if (file->internal_error_id == STORAGE_HELD_BY_CALLER) break;
        // Any close in the system wakes this, not only one on the same path. A retry can meet
        // `FSE_ALREADY_OPEN` again and come back here.
        vexo_event_flag_wait(wake, kCloseEvent, VexoFlagWaitAny, VexoWaitForever);
    }
    // Unsubscribed before the flag is freed, so the callback cannot set a freed flag afterwards.
    vexo_pubsub_unsubscribe(storage->pubsub, subscription);
    vexo_event_flag_free(wake);
    return result;
}

// Shared loop for read and write. It splits `total_size` into requests of at most `kMaxChunk`
// bytes and sums what each one moved. For example, 150000 bytes go as 65535, 65535 and 18930. A
// size of 0 sends no request and returns 0.
template <typename Buffer, StorageCommand command>
size_t transfer(File* file, Buffer buff, size_t total_size) {
    size_t total = 0;
    while (total < total_size) {
        // `kMaxChunk` is 65535, so the cast to the 16-bit count never truncates.
        const uint16_t chunk = static_cast<uint16_t>(std::min(total_size - total, kMaxChunk));
        SAData data;
        std::memset(&data, 0, sizeof data);
        if constexpr (command == StorageCommandFileRead) {
            // Each piece starts `total` bytes into the caller's buffer.
            data.fread = {file, static_cast<uint8_t*>(buff) + total, chunk};
        } else {
            data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, chunk};
        }
        const uint16_t done = request(storage_of(file), command, &data).uint16_value;
        total += done;
        // Stops after an error or a short piece, such as the end of the file. The return value
        // then counts only the bytes actually moved, so callers compare it with the size they
        // asked for.
        if (file->error_id != FSE_OK || done < chunk) break;
    }
    return total;
}

}  // namespace

extern "C" {

// Only `type` and `storage` are set here. `file_id` and both error fields stay unset until a
// request fills them.
File* storage_file_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    File* file = static_cast<File*>(malloc(sizeof(File)));
    // Starting closed lets `storage_file_free` skip the close request for a handle that was never
    // opened.
    file->type = FileTypeClosed;
    file->storage = storage;
    VEXO_LOG_T(kTag, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

// Picks the close command from the handle's type. A directory handle is never sent a file close.
void storage_file_free(File* file) {
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    VEXO_LOG_T(kTag, "File/Dir %p free", static_cast<void*>(file));
    free(file);
}

bool storage_file_is_open(File* file) {
    vexo_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vexo_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

// Returns the result stored by the last request on this handle, not a fresh query.
FS_Error storage_file_get_error(File* file) {
    vexo_check(file != nullptr);
    return file->error_id;
}

const char* storage_error_get_desc(FS_Error error) {
    // `FS_Error` is a `uint8_t`, so values outside the enum reach the default text instead of
    // failing.
    switch (error) {
        case FSE_OK: return "OK";
        case FSE_NOT_READY: return "filesystem not ready";
        case FSE_EXIST: return "file/dir already exist";
        case FSE_NOT_EXIST: return "file/dir not exist";
        case FSE_INVALID_PARAMETER: return "invalid parameter";
        case FSE_DENIED: return "access denied";
        case FSE_INVALID_NAME: return "invalid name/path";
        case FSE_INTERNAL: return "internal error";
        case FSE_NOT_IMPLEMENTED: return "function not implemented";
        case FSE_ALREADY_OPEN: return "file is already open";
        default: return "unknown error";
    }
}

VexoPubSub* storage_get_pubsub(Storage* storage) {
    vexo_check(storage != nullptr);
    return storage->pubsub;
}

bool file_info_is_dir(const FileInfo* info) {
    vexo_check(info != nullptr);
    return (info->flags & FSF_DIRECTORY) != 0;
}

// The access and open modes go to the storage thread unchanged, together with the caller's thread
// id. Waiting for a busy path happens in `open_waiting`.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.fopen = {file, path, access_mode, open_mode, vexo_thread_get_current_id()};
    const bool result = open_waiting(file, StorageCommandFileOpen, &data);
    // `file_id` is logged even when the open failed.
    VEXO_LOG_T(kTag, "File %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)), path);
    return result;
}

bool storage_file_close(File* file) {
    const bool result = file_request(file, StorageCommandFileClose).bool_value;
    VEXO_LOG_T(kTag, "File %p - %p closed", static_cast<void*>(file),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    // The handle is reset to closed after the request whatever its result, so it can be opened or
    // freed again.
    file->type = FileTypeClosed;
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    return transfer<void*, StorageCommandFileRead>(file, buff, to_read);
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    return transfer<const void*, StorageCommandFileWrite>(file, buff, to_write);
}

// The offset is 32-bit, so one seek moves at most 4 GiB minus one byte from its base.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.fseek = {file, offset, from_start};
    return request(storage_of(file), StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) { return file_request(file, StorageCommandFileTell).uint64_value; }
bool storage_file_truncate(File* file) { return file_request(file, StorageCommandFileTruncate).bool_value; }
uint64_t storage_file_size(File* file) { return file_request(file, StorageCommandFileSize).uint64_value; }
bool storage_file_sync(File* file) { return file_request(file, StorageCommandFileSync).bool_value; }

// Uses its own request data because it carries a 64-bit size beside the handle.
bool storage_file_expand(File* file, uint64_t size) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.fexpand = {file, size};
    return request(storage_of(file), StorageCommandFileExpand, &data).bool_value;
}
bool storage_file_eof(File* file) { return file_request(file, StorageCommandFileEof).bool_value; }

// Same waiting behaviour as `storage_file_open`, with the directory command.
bool storage_dir_open(File* file, const char* path) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.dopen = {file, path, vexo_thread_get_current_id()};
    const bool result = open_waiting(file, StorageCommandDirOpen, &data);
    VEXO_LOG_T(kTag, "Dir %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)), path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = file_request(file, StorageCommandDirClose).bool_value;
    VEXO_LOG_T(kTag, "Dir %p - %p closed", static_cast<void*>(file),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    // Same reset as `storage_file_close`: closed whatever the reply.
    file->type = FileTypeClosed;
    return result;
}

// `name_length` bounds what the storage thread may write into `name`.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.dread = {file, fileinfo, name, name_length};
    return request(storage_of(file), StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) { return file_request(file, StorageCommandDirRewind).bool_value; }

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    // The answer goes into `timestamp`, and only the error code comes back.
    data.ctimestamp = {path, timestamp, vexo_thread_get_current_id()};
    return request(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.cstat = {path, fileinfo, vexo_thread_get_current_id()};
    return request(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

// Both paths go in one request, so the storage thread sees the rename as one step.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.crename = {old_path, new_path, vexo_thread_get_current_id()};
    return request(storage, StorageCommandCommonRename, &data).error_value;
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, vexo_thread_get_current_id()};
    return request(storage, StorageCommandCommonFSInfo, &data).error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexoString* path) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.cresolvepath = {path, vexo_thread_get_current_id()};
    // The reply is discarded. The result is `path` itself, rewritten in place.
    request(storage, StorageCommandCommonResolvePath, &data);
}

// One command serves both checks. `check_subdir` selects a containment test instead of equality.
static bool equivalent_request(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.cequivpath = {path1, path2, check_subdir, vexo_thread_get_current_id()};
    return request(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return equivalent_request(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return equivalent_request(storage, parent, child, true);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.sdinfo = {path, info, vexo_thread_get_current_id()};
    return request(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

// No result is returned. The call still blocks until the storage thread has handled it.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    data.readonly.readonly = readonly;
    request(storage, StorageCommandBackupReadOnly, &data);
}

// False for directories and for any stat error, not only `FSE_NOT_EXIST`.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    // An existing entry at the path also counts as success.
    const FS_Error result = storage_common_mkdir(storage, path);
    return result == FSE_OK || result == FSE_EXIST;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexoString* nextfilename, uint8_t max_len) {
    // Tries the bare name first, then the numbers 1, 2 and so on, until stat finds no entry. For
    // example, with "log.txt" and "log1.txt" present, the loop stops at 2.
    VexoString* candidate = vexo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t num = 0;
    // Any stat result other than `FSE_OK`, not only "not found", ends the search.
    while (storage_common_stat(storage, vexo_string_get_cstr(candidate), nullptr) == FSE_OK) {
        num++;
        vexo_string_printf(candidate, "%s/%s%d%s", dirname, filename, num, fileextension);
    }
    // The number is appended only when the bare name was taken and `max_len` exceeds the base
    // name's length. Otherwise `nextfilename` gets the bare name, without its extension in either
    // case.
    if (num != 0 && max_len > strlen(filename)) {
        vexo_string_printf(nextfilename, "%s%d", filename, num);
    } else {
        vexo_string_set_str(nextfilename, filename);
    }
    vexo_string_free(candidate);
}

}  // extern "C"
