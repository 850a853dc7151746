/* Hardware random numbers. */
#ifndef KESTRUM_HAL_VEXO_HAL_RANDOM_H
#define KESTRUM_HAL_VEXO_HAL_RANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Also seeds the C library's pseudo-random generator. */
void vexo_hal_random_init(void);
uint32_t vexo_hal_random_get(void);

#ifdef __cplusplus
}
#endif

#endif
