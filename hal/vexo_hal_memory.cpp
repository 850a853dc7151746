/*
 * Reports the board's heap as memory region 0 and offers no separate pool and no heap tracking.
 */
#include "hal/vexo_hal_memory.h"

#include "core/check.h"
#include "hal/vexo_hal_board.h"

extern "C" {

const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint8_t index) {
    static VexoHalMemoryRegion heap_region;
    vexo_check(index == 0);
    // Refilled from the board's values on every call. Every caller gets a pointer to the same
    // static struct.
    heap_region = {vexo_hal_board_heap_start(), vexo_hal_board_heap_size()};
    return &heap_region;
}

void* vexo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void) {
    return VexoHalMemoryHeapTrackModeNone;
}

}  // extern "C"
