/* Resets: of the device and of the 917 co-processor. */
#ifndef KESTRUM_HAL_VEXO_HAL_POWER_H
#define KESTRUM_HAL_VEXO_HAL_POWER_H

#include <stdbool.h>

#include "hal/vexo_hal_cortex.h"

#ifdef __cplusplus
extern "C" {
#endif

VEXO_HAL_NORETURN void vexo_hal_power_reset(void);
/* Pulses the 917's reset line (20 ms); `to_dfu` holds its boot-select line low
 * through the reset and 150 ms after it, which starts its boot loader. */
void vexo_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif

#endif
