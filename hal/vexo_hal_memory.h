/* Memory regions of the board: region 0 is the kernel heap. */
#ifndef KESTRUM_HAL_VEXO_HAL_MEMORY_H
#define KESTRUM_HAL_VEXO_HAL_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  void* start;
  size_t size;
} VexoHalMemoryRegion;

typedef enum {
  VexoHalMemoryHeapTrackModeNone = 0,
  VexoHalMemoryHeapTrackModeMain = 1,
  VexoHalMemoryHeapTrackModeTree = 2,
  VexoHalMemoryHeapTrackModeAll = 3,
} VexoHalMemoryHeapTrackMode;

/* Region 0 (the heap region); any other index is fatal. */
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint8_t index);
/* The board's separate pool; this board has none, so always NULL. */
void* vexo_hal_memory_alloc(size_t size);
VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif

#endif
