/* The retained boot area (NvmData) at the start of backup SRAM, kept across resets. */
#ifndef KESTRUM_HAL_VEXO_HAL_NVM_H
#define KESTRUM_HAL_VEXO_HAL_NVM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An area missing this magic or this version is reset to defaults at early init, so changing
   either value discards what was kept. */
#define VEXO_HAL_NVM_MAGIC 0xB00B0005U
#define VEXO_HAL_NVM_VERSION 1U

typedef enum {
    VexoHalNvmBootModeNormal = 0,
    VexoHalNvmBootModeUpdate = 1,
} VexoHalNvmBootMode;

typedef enum {
    VexoHalNvmFlagDebug = 0,
    VexoHalNvmFlagDetailedFilename = 1,
    VexoHalNvmFlagStorageFormatInternal = 2,
} VexoHalNvmFlag;

/* This is the stored layout. Changing a field's size or position without raising the version would
   read old data through the new layout. */
typedef struct {
    uint32_t magic;
    uint32_t version;
    /* Bit n holds the VexoHalNvmFlag whose value is n; for example, bit 0 is the debug flag. */
    uint32_t flags;
    uint8_t boot_mode; /* VexoHalNvmBootMode */
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

void vexo_hal_nvm_init_early(void);
void vexo_hal_nvm_init(void);
bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag);
VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void);

#ifdef __cplusplus
}
#endif

#endif
