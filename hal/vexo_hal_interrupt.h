/* The interrupt registry and the names of exceptions for crash reports. */
#ifndef KESTRUM_HAL_VEXO_HAL_INTERRUPT_H
#define KESTRUM_HAL_VEXO_HAL_INTERRUPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name of an active exception, or none (the crash report then prints the number). */
const char* vexo_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif

#endif
