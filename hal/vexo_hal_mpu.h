/* Memory protection: the null page and the running thread's stack guard. */
#ifndef KESTRUM_HAL_VEXO_HAL_MPU_H
#define KESTRUM_HAL_VEXO_HAL_MPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalMpuRegionNULL = 0,
    VexoHalMpuRegionStack = 1,
} VexoHalMpuRegion;

void vexo_hal_mpu_init(void);
/* The 32 bytes from the first 64-byte boundary at or above `stack` become read-only;
 * the scheduler calls it with the bottom of each thread's stack as it switches in. */
void vexo_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif

#endif
