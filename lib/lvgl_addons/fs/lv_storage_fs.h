/* The graphics library's file-system driver on drive 'C' over the storage API: library
 * paths "C:/ext/..." are storage paths behind the letter. */
#ifndef LV_STORAGE_FS_H
#define LV_STORAGE_FS_H

#include "lib/lvgl_lite/lv_fs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver record; its user data is the storage API handle. */
extern lv_fs_drv_t lv_storage_fs_driver;

/* Opens the record "storage" (waits until the storage service exists) and registers the
 * driver. Once, after lv_init. */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif

#endif
