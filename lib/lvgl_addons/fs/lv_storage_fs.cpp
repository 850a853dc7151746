/*
 * Connects the graphics library's file-system callbacks to the storage service. Each open file or
 * directory is a storage File, allocated when it is opened and freed when it is closed. The
 * Storage handle reaches every callback through the driver's user_data. lv_storage_driver_init
 * fills one static driver record, opens the storage record into it and registers it under the
 * letter 'C'. It therefore runs after the library is initialised and before any "C:" path is used.
 */
#include "lib/lvgl_addons/fs/lv_storage_fs.h"

#include "applications/services/storage/storage.h"
#include "core/vexo_record.h"

namespace {

Storage* storage_of(lv_fs_drv_t* drv) { return static_cast<Storage*>(drv->user_data); }

lv_fs_res_t result_of(bool ok) { return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }

// Only a read-only request opens for reading; write and read-write requests both open read-write.
// FSOM_OPEN_EXISTING makes an absent path fail instead of being created. On failure the File is
// freed before null is returned, so a failed open leaves no storage object behind.
void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

// The File is freed whatever the close reported, so the handle is gone even when the result is an
// error.
lv_fs_res_t fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    return result_of(closed);
}

// Always reports success; a count in *br below btr is how a short read shows.
lv_fs_res_t fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

// Builds an absolute position. With SEEK_END, pos counts back from the size: on a 100-byte file,
// pos 10 gives 90, and pos 200 is held at 0 instead of wrapping. With SEEK_CUR, position 42 plus
// pos 5 gives 47.
lv_fs_res_t fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint64_t position = pos;
    if (whence == LV_FS_SEEK_CUR) {
        position = storage_file_tell(file) + pos;
    } else if (whence == LV_FS_SEEK_END) {
        const uint64_t size = storage_file_size(file);
        position = size >= pos ? size - pos : 0;
    }
    // Positions beyond 4 GiB cannot be asked for: the end of what can be reached.
    if (position > UINT32_MAX) position = UINT32_MAX;
    return result_of(storage_file_seek(file, static_cast<uint32_t>(position), true));
}

// The 64-bit position is cut to the 32 bits that the library's callback offers.
lv_fs_res_t fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

// fn_len is capped at 65535 to fit the 16-bit length. Only the name is asked for, with no file
// information. A failed read becomes an error result, which is what ends the library's walk
// through a directory.
lv_fs_res_t fs_dir_read(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return result_of(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t*, void* rddir_p) {
    File* dir = static_cast<File*>(rddir_p);
    const bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(closed);
}

}  // namespace

// The only driver record; the tests compare its user_data with the storage record.
lv_fs_drv_t lv_storage_fs_driver;

void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    // A cache_size of 0 leaves reads unbuffered by the library, and a null ready_cb makes the
    // drive count as always ready.
    drv->cache_size = 0;
    drv->ready_cb = nullptr;
    drv->open_cb = fs_open;
    drv->close_cb = fs_close;
    drv->read_cb = fs_read;
    drv->write_cb = fs_write;
    drv->seek_cb = fs_seek;
    drv->tell_cb = fs_tell;
    drv->dir_open_cb = fs_dir_open;
    drv->dir_read_cb = fs_dir_read;
    drv->dir_close_cb = fs_dir_close;
    // The storage handle is stored before registering, so no callback can see an empty user_data.
    drv->user_data = vexo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(drv);
}
