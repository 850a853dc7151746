// Memory of the simulated board. Region 0 is the RAM the device leaves to the
// kernel heap, with the device's size, so an image that needs more memory than
// the device has fails here as it would there.
#ifndef KESTRUM_PLATFORM_SIM_SIM_MEMORY_H
#define KESTRUM_PLATFORM_SIM_SIM_MEMORY_H

#include <cstddef>

constexpr size_t kSimMemoryRegion0Size = 2128168;

struct SimMemoryRegion {
  void* start;  // 8-byte aligned
  size_t size;
};

// Region `index` (only 0 exists; others come back empty).
SimMemoryRegion sim_memory_get_region(unsigned index);

#endif
