// The board layer's platform hooks on the simulated board.
#include <cstdint>

#include "hal/vexo_hal_board.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_memory.h"

namespace {

// Backup SRAM stands in here until the board has its model: it is zero at power-on.
alignas(8) uint8_t backup_sram[2048];

}  // namespace

extern "C" {

void* vexo_hal_board_heap_start(void) { return sim_memory_get_region(0).start; }
size_t vexo_hal_board_heap_size(void) { return sim_memory_get_region(0).size; }
void* vexo_hal_board_retained_area(void) { return backup_sram; }
uint8_t vexo_hal_board_hw_target(void) { return KESTRUM_BOARD_HW_TARGET; }
void vexo_hal_board_halt(const char* message) { sim_cpu_halt(message); }
void vexo_hal_board_reset(void) { sim_cpu_reset_request(); }
void vexo_hal_board_console_write(const uint8_t* data, size_t size) { sim_console_write(data, size); }

}  // extern "C"
