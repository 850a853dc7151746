/*
 * Keeps a singly linked list of file-system drivers, each known by one drive letter, and routes
 * file and directory calls on paths of the form "X:rest" to that driver's callbacks. The open
 * calls resolve the letter, strip "X:" and store the driver's handle together with the driver in
 * the caller's file or directory struct. Read, write, seek, tell and close then go through that
 * stored driver, and close clears it. A struct whose driver is null counts as not open, so each of
 * these calls on it returns LV_FS_RES_INV_PARAM, and a missing callback gives LV_FS_RES_NOT_IMP.
 */
#include "lv_fs.h"

#include <string.h>

namespace {

// Head of the driver list; registration pushes at the front and lookup walks from the head, so the
// latest driver with a given letter is the one found.
lv_fs_drv_t* g_drivers = nullptr;

// The driver of "X:..." and the path after the colon.
lv_fs_drv_t* resolve(const char* path, const char** rest) {
    // Only one letter followed by a colon is accepted: "C:/img.bin" gives letter 'C' and rest
    // "/img.bin", while "C" or "/img" return null and leave *rest untouched.
    if (path == nullptr || path[0] == '\0' || path[1] != ':') return nullptr;
    *rest = path + 2;
    return lv_fs_get_drv(path[0]);
}

}  // namespace

void _lv_fs_init(void) { g_drivers = nullptr; }

// Zeroing leaves every callback null, which the calls below report as not implemented, and a null
// ready_cb counts as always ready.
void lv_fs_drv_init(lv_fs_drv_t* drv) { memset(drv, 0, sizeof(*drv)); }

// The struct itself is linked in, not copied, so it must stay alive while registered.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    drv->next = g_drivers;
    g_drivers = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for (lv_fs_drv_t* drv = g_drivers; drv != nullptr; drv = drv->next) {
        if (drv->letter == letter) return drv;
    }
    return nullptr;
}

// A letter with no driver is not ready; a driver without ready_cb is.
bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    return drv != nullptr && (drv->ready_cb == nullptr || drv->ready_cb(drv));
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared first so a failed open leaves the struct in the not-open state that the other calls
    // reject.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    const char* rest = nullptr;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    // A driver that reports itself not ready fails as a hardware error before open_cb is tried.
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* file = drv->open_cb(drv, rest, mode);
    // The driver signals failure only through a null handle, so the cause is reported as unknown.
    if (file == nullptr) return LV_FS_RES_UNKNOWN;
    file_p->file_d = file;
    file_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    // The result is the callback's, but the struct is reset either way, so a second close returns
    // LV_FS_RES_INV_PARAM.
    const lv_fs_res_t res =
        file_p->drv->close_cb != nullptr ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    // The count is zeroed before any check, so callers see 0 on every early failure; br may be
    // null.
    if (br != nullptr) *br = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    uint32_t read = 0;
    // Reading into a local means a null br is never handed to the driver.
    const lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &read);
    if (br != nullptr) *br = read;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    if (bw != nullptr) *bw = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    uint32_t written = 0;
    const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &written);
    if (bw != nullptr) *bw = written;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

// Unlike read and write, pos is written unconditionally and must not be null; it holds 0 if the
// call fails before reaching the driver.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    const char* rest = nullptr;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* dir = drv->dir_open_cb(drv, rest);
    if (dir == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = dir;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    // The name buffer is emptied first so an early failure leaves an empty string; with fn_len 0
    // nothing is written.
    if (fn_len > 0) fn[0] = '\0';
    if (rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    const lv_fs_res_t res = rddir_p->drv->dir_close_cb != nullptr
                                ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                                : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}
