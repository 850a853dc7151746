// The board layer's platform hooks on the device: the link map and the chip itself.
#include <stddef.h>
#include <stdint.h>

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_board.h"

extern "C" {

// From the link map (platform/device/stm32u5_ram.ld).
extern uint8_t __heap_start[];
extern uint8_t __heap_end[];

void* vexo_hal_board_heap_start(void) { return __heap_start; }
size_t vexo_hal_board_heap_size(void) { return static_cast<size_t>(__heap_end - __heap_start); }
uint32_t vexo_hal_board_bus_address(const void* ram) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ram)); }
void* vexo_hal_board_retained_area(void) { return BKPSRAM_BASE; }
uint8_t vexo_hal_board_hw_target(void) { return KESTRUM_BOARD_HW_TARGET; }

// The report is out; stop where a debugger finds us, with interrupts off and r0 to r11
// and lr as the crash routine found them, so that the debugger shows the crash and not
// the report. Only r12 is free from here on: it addresses DHCSR. Without a debugger a
// breakpoint escalates to a HardFault, whose report would bury this one: then sleep
// instead (a debugger that attaches later halts the core itself).
__attribute__((naked)) void vexo_hal_board_halt(const char*, const uint32_t*) {
    __asm volatile(
        "cpsid i\n\t"
        "mov r12, r1\n\t"
        "ldmia r12!, {r0-r11}\n\t"
        "ldr lr, [r12]\n"
        "1:\n\t"
        "ldr r12, =0xE000EDF0\n\t"
        "ldr r12, [r12]\n\t"
        "tst r12, #1\n\t"
        "beq 2f\n\t"
        "bkpt #0\n\t"
        "b 1b\n"
        "2:\n\t"
        "wfi\n\t"
        "b 1b\n\t"
        ".ltorg\n\t");
}

void vexo_hal_board_reset(void) { NVIC_SystemReset(); }

void vexo_hal_board_jump(uint32_t base) {
    // The image's first two words: its initial stack pointer and its reset vector.
    const uint32_t* vectors = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(base));
    __asm volatile(
        "msr msp, %0\n\t"
        "bx %1" ::"r"(vectors[0]),
        "r"(vectors[1]));
    __builtin_unreachable();
}

}  // extern "C"
