/* The image's version record and hardware target, as the board sees them. */
#ifndef KESTRUM_HAL_VEXO_HAL_VERSION_H
#define KESTRUM_HAL_VEXO_HAL_VERSION_H

#include <stdbool.h>
#include <stdint.h>

#include "startup/version.h"

#ifdef __cplusplus
extern "C" {
#endif

const Version* vexo_hal_version_get_firmware_version(void);
uint8_t vexo_hal_version_get_hw_target(void);
/* True when the image was built for this board variant. */
bool vexo_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif

#endif
