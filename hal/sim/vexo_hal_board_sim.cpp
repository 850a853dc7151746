// The board layer's platform hooks on the simulated board.
#include <cstdint>
#include <cstdio>

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_board.h"
#include "platform/sim/models/sim_board.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_memory.h"

extern "C" {

void* vexo_hal_board_heap_start(void) { return sim_memory_get_region(0).start; }
size_t vexo_hal_board_heap_size(void) { return sim_memory_get_region(0).size; }
uint32_t vexo_hal_board_bus_address(const void* ram) {
    // The device's SRAM ends at 0x20280000 and its heap runs up to that end. Host memory
    // outside the heap (host-side test data) keeps the low half of its address.
    constexpr uint32_t kSramEnd = 0x20280000;
    const SimMemoryRegion heap = sim_memory_get_region(0);
    const uintptr_t address = reinterpret_cast<uintptr_t>(ram);
    const uintptr_t start = reinterpret_cast<uintptr_t>(heap.start);
    if(address < start || address - start > heap.size) return static_cast<uint32_t>(address);
    return kSramEnd - static_cast<uint32_t>(heap.size) + static_cast<uint32_t>(address - start);
}
// Backup SRAM of the board's model: it survives a reset with the rest of the backup domain.
void* vexo_hal_board_retained_area(void) { return sim_BKPSRAM; }
uint8_t vexo_hal_board_hw_target(void) {
    const int target = sim_board_hw_target();
    return static_cast<uint8_t>(target < 0 ? KESTRUM_BOARD_HW_TARGET : target);
}
void vexo_hal_board_halt(const char* message) { sim_cpu_halt(message); }
void vexo_hal_board_reset(void) { sim_cpu_reset_request(); }
void vexo_hal_board_jump(uint32_t base) {
    char message[48];
    std::snprintf(message, sizeof message, "jump to the image at 0x%08X", static_cast<unsigned>(base));
    sim_cpu_halt(message);
}
void vexo_hal_board_console_write(const uint8_t* data, size_t size) { sim_console_write(data, size); }

}  // extern "C"
