/* What the board layer takes from the platform it runs on: on the device these are
 * addresses and constants of the link map and the board variant; on the simulated
 * board they come from the board's configuration (hal/sim/). */
#ifndef KESTRUM_HAL_VEXO_HAL_BOARD_H
#define KESTRUM_HAL_VEXO_HAL_BOARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Start and size of the RAM handed to the kernel heap. */
void* vexo_hal_board_heap_start(void);
size_t vexo_hal_board_heap_size(void);
/* The address the chip's bus (and so its MPU) sees for a pointer into RAM: the
 * pointer itself on the device; on the simulated board the heap lies where the
 * device has it, at the end of SRAM, and the board's one map (shared with its DMA)
 * places other memory. */
uint32_t vexo_hal_board_bus_address(const void* ram);

/* The retained area at the start of backup SRAM. */
void* vexo_hal_board_retained_area(void);

/* Hardware target number of this board variant. */
uint8_t vexo_hal_board_hw_target(void);

/* The processor stops for good (after a crash report), with r0 to r11 and lr put back
 * from `registers` (as the crash routine captured them) where the chip can. */
__attribute__((noreturn)) void vexo_hal_board_halt(const char* message, const uint32_t registers[13]);
/* Software reset of the microcontroller. */
__attribute__((noreturn)) void vexo_hal_board_reset(void);

/* Starts the image whose vector table is at `base` (the simulated board cannot: it
 * stops there). */
__attribute__((noreturn)) void vexo_hal_board_jump(uint32_t base);

#ifdef __cplusplus
}
#endif

#endif
