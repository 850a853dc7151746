// The board layer's platform hooks on the simulated board.
#include <cstdint>
#include <cstdio>

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_board.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/chip/sim_usart.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_memory.h"

extern "C" {

void* vexo_hal_board_heap_start(void) { return sim_memory_get_region(0).start; }
size_t vexo_hal_board_heap_size(void) { return sim_memory_get_region(0).size; }
uint32_t vexo_hal_board_bus_address(const void* ram) { return sim_memory_bus_address(ram, 1); }
// Backup SRAM of the board's model: it survives a reset with the rest of the backup domain.
void* vexo_hal_board_retained_area(void) { return sim_BKPSRAM; }
uint8_t vexo_hal_board_hw_target(void) {
    const int target = sim_board_hw_target();
    return static_cast<uint8_t>(target < 0 ? KESTRUM_BOARD_HW_TARGET : target);
}
void vexo_hal_board_halt(const char* message, const uint32_t*) {
    // The core stops; the ports still send what their FIFOs hold, the crash report's end.
    sim_usart_drain();
    sim_cpu_halt(message);
}
void vexo_hal_board_reset(void) { sim_cpu_reset_request(); }
void vexo_hal_board_jump(uint32_t base) {
    char message[48];
    std::snprintf(message, sizeof message, "jump to the image at 0x%08X", static_cast<unsigned>(base));
    sim_cpu_halt(message);
}

}  // extern "C"
