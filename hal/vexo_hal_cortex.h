/* Core services of the Cortex-M33: cycle-counter delays and timers, reset, halting. */
#ifndef KESTRUM_HAL_VEXO_HAL_CORTEX_H
#define KESTRUM_HAL_VEXO_HAL_CORTEX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VEXO_HAL_NORETURN [[noreturn]]
#else
#define VEXO_HAL_NORETURN _Noreturn
#endif

typedef struct {
    uint32_t start;  /* cycle count at the start */
    uint32_t value;  /* length in cycles */
} VexoHalCortexTimer;

void vexo_hal_cortex_init_early(void);
/* Busy-waits on the cycle counter. */
void vexo_hal_cortex_delay_us(uint32_t microseconds);
VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us);
bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer timer);
VEXO_HAL_NORETURN void vexo_hal_cortex_system_reset(void);

typedef enum {
    VexoHalCortexJumpSystemBoot = 0, /* boot memory at 0x0BF90000 */
    VexoHalCortexJumpRam = 1,        /* 0x20000000 */
    VexoHalCortexJumpFlash = 2,      /* 0x08000000 */
} VexoHalCortexJumpType;
/* Hands the processor to the image of `type` through its reset vector. */
VEXO_HAL_NORETURN void vexo_hal_cortex_jump(uint8_t type);

/* The registers the crash report prints: r0 to r11 and lr. */
void vexo_hal_cortex_capture_registers(uint32_t registers[13]);
/* Stops the processor for good with interrupts disabled, waiting for a debugger. */
VEXO_HAL_NORETURN void vexo_hal_cortex_halt(const char* message, const uint32_t registers[13]);

void vexo_hal_debug_enable(void);
void vexo_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif

#endif
